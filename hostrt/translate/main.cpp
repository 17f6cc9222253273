// qircu_translate: translates CUDA sources for the host backend.
//
//   qircu_translate IN.cu -o OUT.cpp
//   qircu_translate --compile [--check | --check=address | --check=race] COMPILER ARGS...
//
// The second form runs COMPILER with ARGS, each .cu source among them
// translated into a temporary .cpp of the same stem (so that the compiler's
// default object names stay right) and found with -iquote of its directory.
// --check builds for the checks that QIRCU_CHECK turns on: debug lines and
// exported symbols, so that their reports name functions and lines;
// --check=address adds AddressSanitizer, which the memory check then reports
// through; --check=race instruments memory accesses for the race check, in
// compiles only (-c): the objects link with -lqircu_racecheck before the
// runtime, not with ThreadSanitizer's runtime.
#include "translate.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qircu_hostrt::translation::translate_source;

bool read_file(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return !in.bad();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

/// Translates `in` into `out`; prints the reason and returns false if it cannot.
bool translate_file(const std::string& in, const std::string& out) {
    std::string source;
    if (!read_file(in, source)) {
        std::cerr << "qircu_translate: cannot read " << in << ": " << std::strerror(errno) << "\n";
        return false;
    }
    const auto translated = translate_source(source, in);
    if (!translated.translated) {
        std::cerr << translated.error << "\n";
        return false;
    }
    if (!write_file(out, translated.text)) {
        std::cerr << "qircu_translate: cannot write " << out << "\n";
        return false;
    }
    return true;
}

bool is_cuda_source(const std::string& argument) {
    return argument.size() > 3 && argument[0] != '-' && argument.compare(argument.size() - 3, 3, ".cu") == 0;
}

/// Compiler options whose value is the next argument, which is never a source.
bool takes_separate_value(const std::string& option) {
    static const std::set<std::string> options{
        "-o", "-x", "-I", "-iquote", "-isystem", "-idirafter", "-include", "-imacros", "-MF", "-MT", "-MQ",
        "-L", "-l", "-D", "-U", "-Xlinker", "-Xassembler", "-Xpreprocessor", "-T", "-u", "--param", "-aux-info"};
    return options.count(option) != 0;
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

private:
    std::string path_;
};

// The compiler flags of --check and --check=address.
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

bool compiles_only(const std::vector<std::string>& arguments) {
    for (const std::string& a : arguments)
        if (a == "-c" || a == "-S" || a == "-E" || a == "-fsyntax-only") return true;
    return false;
}

int compile(std::vector<std::string> arguments) {
    std::vector<std::string> checks;
    if (!arguments.empty() && is_check_option(arguments[0])) {
        if (arguments[0] == "--check=race" && !compiles_only(arguments)) {
            std::cerr << "qircu_translate: --check=race compiles only (-c); link with -lqircu_racecheck\n";
            return 2;
        }
        checks = check_flags(arguments[0]);
        arguments.erase(arguments.begin());
    }
    if (arguments.empty()) {
        std::cerr << "qircu_translate: --compile needs a compiler\n";
        return 2;
    }
    scratch_directory scratch;
    if (scratch.path().empty()) {
        std::cerr << "qircu_translate: cannot create a temporary directory: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::vector<std::string> command{arguments[0]};
    command.insert(command.end(), checks.begin(), checks.end());
    std::vector<std::string> quote_directories;
    int translations = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (takes_separate_value(argument) && i + 1 < arguments.size()) {
            command.push_back(argument);
            command.push_back(arguments[++i]);
        } else if (is_cuda_source(argument)) {
            // One folder per source, so that sources of the same stem do not meet.
            const fs::path folder = fs::path(scratch.path()) / std::to_string(translations++);
            fs::create_directory(folder);
            const fs::path original(argument);
            const std::string translated = (folder / original.stem()).string() + ".cpp";
            if (!translate_file(argument, translated)) return 1;
            const std::string directory = original.has_parent_path() ? original.parent_path().string() : ".";
            if (std::find(quote_directories.begin(), quote_directories.end(), directory) == quote_directories.end())
                quote_directories.push_back(directory);
            command.push_back(translated);
        } else {
            command.push_back(argument);
        }
    }
    for (const auto& directory : quote_directories) {
        command.insert(command.begin() + 1, directory);
        command.insert(command.begin() + 1, "-iquote");
    }
    return run(command);
}

int usage() {
    std::cerr << "usage: qircu_translate IN.cu -o OUT.cpp\n"
                 "       qircu_translate --compile [--check | --check=address | --check=race] COMPILER ARGS...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments[0] == "--compile")
        return compile(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
    if (arguments.size() == 3 && arguments[1] == "-o") return translate_file(arguments[0], arguments[2]) ? 0 : 1;
    if (arguments.size() == 3 && arguments[0] == "-o") return translate_file(arguments[2], arguments[1]) ? 0 : 1;
    return usage();
}
