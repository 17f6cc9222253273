#include "compile.hpp"

#include "kernel_compiler_options.hpp"
#include "package.hpp"
#include "translate_files.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qircu_hostrt::translation {
namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// Compiler options whose value is the next argument, which is never a source.
bool takes_separate_value(const std::string& option) {
    static const std::set<std::string> options{
        "-o",  "-x",  "-I",      "-iquote",  "-isystem", "-idirafter", "-include", "-imacros",    "-MF",
        "-MT", "-MQ", "-L",      "-l",       "-D",       "-U",         "-Xlinker", "-Xassembler", "-Xpreprocessor",
        "-T",  "-u",  "--param", "-aux-info"};
    return options.count(option) != 0;
}

/// Options that only the C++ front end or the linker takes: not given to the
/// C compiler (clang refuses -std=c++17 for C).
bool cxx_or_link_only(const std::string& option) {
    static const std::set<std::string> exact{"-fno-rtti", "-frtti", "-shared", "-static", "-pie", "-rdynamic"};
    static const std::vector<std::string> prefixes{"-std=c++", "-std=gnu++", "-stdlib=", "-Wl,", "-l", "-L"};
    return exact.count(option) != 0 || std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) {
               return option.compare(0, p.size(), p) == 0;
           });
}

/// The C compiler that goes with a C++ compiler, as nvcc chooses it: CC if
/// set, else the C++ compiler's name with its C++ part replaced (g++-12 gives
/// gcc-12, clang++-19 gives clang-19), else cc.
std::vector<std::string> c_compiler(const std::string& cxx) {
    if (const char* cc = std::getenv("CC"); cc && *cc) {
        std::vector<std::string> words;
        std::istringstream in(cc);
        for (std::string word; in >> word;) words.push_back(word);
        if (!words.empty()) return words;
    }
    static const std::pair<const char*, const char*> names[] = {
        {"clang++", "clang"}, {"g++", "gcc"}, {"c++", "cc"}, {"icpx", "icx"}, {"icpc", "icc"}};
    const fs::path path(cxx);
    std::string name = path.filename().string();
    for (const auto& [from, to] : names) {
        const std::size_t at = name.rfind(from);
        if (at == std::string::npos) continue;
        name.replace(at, std::strlen(from), to);
        return {path.has_parent_path() ? (path.parent_path() / name).string() : name};
    }
    return {"cc"};
}

/// Runs the command and returns its exit status (128 + the signal that ended it).
int run(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::cerr << "qircu_translate: cannot start " << command[0] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    if (child == 0) {
        execvp(argv[0], argv.data());
        std::cerr << "qircu_translate: cannot run " << command[0] << ": " << std::strerror(errno) << "\n";
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

/// The temporary directory that holds one compile's translations, removed with it.
class scratch_directory {
public:
    scratch_directory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qircu_translate.XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~scratch_directory() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;
    const std::string& path() const { return path_; }

    /// A new empty folder inside.
    fs::path folder() {
        const fs::path folder = fs::path(path_) / std::to_string(folders_++);
        fs::create_directory(folder);
        return folder;
    }

private:
    std::string path_;
    int folders_ = 0;
};

/// One compiler command line taken apart: options with their values, and
/// the inputs that are C sources (by name, without a -x before them).
struct command_line {
    std::vector<std::string> cxx;        ///< everything but the C sources, in order
    std::vector<std::string> c_options;  ///< the options the C compiler gets
    std::vector<std::size_t> c_slots;    ///< where the C sources' objects go in cxx when linking
    std::vector<std::string> c_sources;
    std::vector<std::string> output;  ///< -o and its value, if given
    bool compiles_only = false;       ///< -c, -S, -E or -fsyntax-only: no link
    bool has_cxx_sources = false;
};

// The compiler flags of --check, --check=address and --check=race.
std::vector<std::string> check_flags(const std::string& option) {
    std::vector<std::string> flags{"-g", "-rdynamic"};
    if (option == "--check=address") {
        flags.push_back("-fsanitize=address");
        flags.push_back("-fno-omit-frame-pointer");
    }
    if (option == "--check=race") flags.push_back("-fsanitize=thread");
    return flags;
}

bool is_check_option(const std::string& argument) {
    return argument == "--check" || argument == "--check=address" || argument == "--check=race";
}

class compilation {
public:
    compilation(std::vector<std::string> arguments, std::vector<std::string> checks)
        : arguments_(std::move(arguments)), checks_(std::move(checks)) {}

    int run_all() {
        if (scratch_.path().empty()) {
            std::cerr << "qircu_translate: cannot create a temporary directory: " << std::strerror(errno) << "\n";
            return 1;
        }
        command_line line;
        if (!read(line)) return 1;
        if (!checks_.empty() && checks_.back() == "-fsanitize=thread" && !line.compiles_only) {
            std::cerr << "qircu_translate: --check=race compiles only (-c); link with -lqircu_racecheck\n";
            return 2;
        }
        line.cxx.insert(line.cxx.begin() + 1, checks_.begin(), checks_.end());
        const package_folders folders = package();
        std::vector<std::string> includes;
        for (const auto& folder : folders.include_path) includes.push_back("-I" + folder);
        if (!line.c_sources.empty()) {
            if (const int status = compile_c(line, includes); status != 0) return status;
            if (line.compiles_only && !line.has_cxx_sources) return 0;
        }
        std::vector<std::string> command = line.cxx;
        for (auto directory = quote_directories_.rbegin(); directory != quote_directories_.rend(); ++directory) {
            command.insert(command.begin() + 1, *directory);
            command.insert(command.begin() + 1, "-iquote");
        }
        command.insert(command.end(), includes.begin(), includes.end());
        const std::vector<std::string> kernel_options = kernel_compiler_options(line.cxx[0], folders.kernel_compiler);
        command.insert(command.end(), kernel_options.begin(), kernel_options.end());
        return run(command);
    }

private:
    bool read(command_line& line) {
        line.cxx.push_back(arguments_[0]);
        std::string language;
        for (std::size_t i = 1; i < arguments_.size(); ++i) {
            const std::string& argument = arguments_[i];
            if (argument == "-c" || argument == "-S" || argument == "-E" || argument == "-fsyntax-only")
                line.compiles_only = true;
            if (argument == "-x" && i + 1 < arguments_.size()) language = arguments_[i + 1];
            if (argument.size() > 2 && argument.compare(0, 2, "-x") == 0) language = argument.substr(2);
            if (takes_separate_value(argument) && i + 1 < arguments_.size()) {
                line.cxx.push_back(argument);
                line.cxx.push_back(arguments_[++i]);
                if (argument == "-o")
                    line.output = {argument, arguments_[i]};
                else if (argument != "-x" && argument != "-l" && argument != "-L" && argument != "-Xlinker")
                    line.c_options.insert(line.c_options.end(), {argument, arguments_[i]});
            } else if (argument[0] == '-') {
                line.cxx.push_back(argument);
                if (!cxx_or_link_only(argument) && argument.compare(0, 2, "-x") != 0)
                    line.c_options.push_back(argument);
            } else if (ends_with(argument, ".cu")) {
                line.has_cxx_sources = true;
                const std::string translated = translate(argument);
                if (translated.empty()) return false;
                line.cxx.push_back(translated);
            } else if (ends_with(argument, ".c") && (language.empty() || language == "none")) {
                line.c_sources.push_back(argument);
                line.c_slots.push_back(line.cxx.size());
            } else {
                line.has_cxx_sources |= (!language.empty() && language != "none") || !is_object(argument);
                line.cxx.push_back(argument);
            }
        }
        if (line.compiles_only && !line.output.empty() && line.has_cxx_sources && !line.c_sources.empty()) {
            std::cerr << "qircu_translate: cannot specify -o with -c, -S or -E with C and C++ sources together\n";
            return false;
        }
        return true;
    }

    static bool is_object(const std::string& input) {
        return ends_with(input, ".o") || ends_with(input, ".a") || ends_with(input, ".so") ||
               input.find(".so.") != std::string::npos;
    }

    /// Translates a .cu source into the scratch folder; returns the .cpp, or
    /// empty if it cannot.
    std::string translate(const std::string& source) {
        const fs::path folder = scratch_.folder();
        const fs::path original(source);
        const std::string translated = (folder / original.stem()).string() + ".cpp";
        if (!translate_file(source, translated)) return {};
        const std::string directory = original.has_parent_path() ? original.parent_path().string() : ".";
        if (std::find(quote_directories_.begin(), quote_directories_.end(), directory) == quote_directories_.end())
            quote_directories_.push_back(directory);
        return translated;
    }

    /// Compiles the C sources: all at once when nothing is linked, else each
    /// into an object that takes its place on the C++ compiler's command line.
    int compile_c(command_line& line, const std::vector<std::string>& includes) {
        std::vector<std::string> base = c_compiler(line.cxx[0]);
        base.insert(base.end(), line.c_options.begin(), line.c_options.end());
        base.insert(base.end(), includes.begin(), includes.end());
        if (line.compiles_only) {
            std::vector<std::string> command = base;
            command.insert(command.end(), line.output.begin(), line.output.end());
            command.insert(command.end(), line.c_sources.begin(), line.c_sources.end());
            return run(command);
        }
        std::vector<std::string> objects;
        for (const auto& source : line.c_sources) {
            objects.push_back((scratch_.folder() / (fs::path(source).stem().string() + ".o")).string());
            std::vector<std::string> command = base;
            command.insert(command.end(), {"-c", source, "-o", objects.back()});
            if (const int status = run(command); status != 0) return status;
        }
        // From the last, so that the earlier places stay where they were.
        for (std::size_t k = objects.size(); k-- > 0;)
            line.cxx.insert(line.cxx.begin() + static_cast<std::ptrdiff_t>(line.c_slots[k]), objects[k]);
        return 0;
    }

    std::vector<std::string> arguments_;
    std::vector<std::string> checks_;  // the flags of a --check option
    scratch_directory scratch_;
    std::vector<std::string> quote_directories_;
};

}  // namespace

int compile(const std::vector<std::string>& arguments) {
    const bool checked = !arguments.empty() && is_check_option(arguments[0]);
    const std::vector<std::string> compiler_arguments(arguments.begin() + (checked ? 1 : 0), arguments.end());
    if (compiler_arguments.empty()) {
        std::cerr << "qircu_translate: --compile needs a compiler\n";
        return 2;
    }
    return compilation(compiler_arguments, checked ? check_flags(arguments[0]) : std::vector<std::string>{})
        .run_all();
}

}  // namespace qircu_hostrt::translation
