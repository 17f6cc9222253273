#include "translate_files.hpp"

#include "package.hpp"
#include "translate.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace qircu_hostrt::translation {
namespace {

namespace fs = std::filesystem;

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

/// A failure in a file that the main source includes, already as it is printed.
struct included_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A name for a folder of originals: copies from different folders must not
/// meet, as a quoted include searches the includer's folder first.
std::string folder_key(const std::string& folder) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : folder) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    std::ostringstream key;
    key << std::hex << hash;
    return key.str();
}

/// The path as the compiler goes on from it: absolute, but links kept.
fs::path as_included(const fs::path& path) { return fs::absolute(path).lexically_normal(); }

/// The path with its links resolved, to compare folders by.
fs::path resolved(const fs::path& path) {
    std::error_code failed;
    const fs::path canonical = fs::weakly_canonical(path, failed);
    return failed ? as_included(path) : canonical;
}

bool inside(const fs::path& file, const fs::path& folder) {
    const fs::path relative = file.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

/// One translation: the main source and the included files, each translated once.
class tree_translation {
public:
    explicit tree_translation(fs::path copies) : copies_(std::move(copies)) {
        for (const auto& folder : package().own_headers) own_.push_back(resolved(folder));
    }

    /// The translated main source `in`; throws included_error for an included file.
    result main(const std::string& source, const std::string& in) {
        return translate_source(source, in, resolver(as_included(in).parent_path(), fs::path(in).parent_path()));
    }

    const std::vector<std::string>& read() const { return read_; }

private:
    /// Names a quoted include of a file in `folder`, which diagnostics call `shown`.
    include_resolver resolver(fs::path folder, fs::path shown) {
        return [this, folder = std::move(folder), shown = std::move(shown)](const std::string& name) -> std::string {
            if (name.empty() || fs::path(name).is_absolute()) return {};
            const fs::path file = as_included(folder / name);
            std::error_code failed;
            if (!fs::is_regular_file(file, failed)) return {};
            for (const auto& own : own_)
                if (inside(resolved(file), own)) return file.string();
            return copy((shown / name).string(), file);
        };
    }

    /// The translated copy of `file`, translated now if it is not yet.
    std::string copy(const std::string& shown, const fs::path& file) {
        const auto known = copy_of_.find(file.string());
        if (known != copy_of_.end()) return known->second;
        const fs::path folder = copies_ / folder_key(file.parent_path().string());
        const std::string copy = (folder / file.filename()).string();
        copy_of_.emplace(file.string(), copy);  // before its own includes, which may come back to it
        read_.push_back(file.string());
        std::string source;
        if (!read_file(file.string(), source))
            throw included_error("qircu_translate: cannot read " + shown + ": " + std::strerror(errno));
        const auto translated =
            translate_included(source, shown, resolver(file.parent_path(), fs::path(shown).parent_path()));
        if (!translated.translated) throw included_error(translated.error);
        std::error_code failed;
        fs::create_directories(folder, failed);
        if (failed || !write_file(copy, translated.text)) throw included_error("qircu_translate: cannot write " + copy);
        return copy;
    }

    fs::path copies_;
    std::vector<fs::path> own_;
    std::map<std::string, std::string> copy_of_;
    std::vector<std::string> read_;
};

std::string depfile_path(const std::string& path) {
    std::string escaped;
    for (const char c : path) {
        if (c == ' ' || c == '#' || c == '\\') escaped += '\\';
        if (c == '$') escaped += '$';
        escaped += c;
    }
    return escaped;
}

}  // namespace

bool translate_file(const std::string& in, const std::string& out, const std::string& depfile) {
    std::string source;
    if (!read_file(in, source)) {
        std::cerr << "qircu_translate: cannot read " << in << ": " << std::strerror(errno) << "\n";
        return false;
    }
    const fs::path copies = fs::path(out).replace_extension(".included");
    std::error_code failed;
    fs::remove_all(copies, failed);
    tree_translation tree(copies);
    result translated;
    try {
        translated = tree.main(source, in);
    } catch (const included_error& e) {
        std::cerr << e.what() << "\n";
        return false;
    }
    if (!translated.translated) {
        std::cerr << translated.error << "\n";
        return false;
    }
    if (!write_file(out, translated.text)) {
        std::cerr << "qircu_translate: cannot write " << out << "\n";
        return false;
    }
    if (!depfile.empty()) {
        std::string rule = depfile_path(out) + ": " + depfile_path(in);
        for (const auto& file : tree.read()) rule += " \\\n  " + depfile_path(file);
        if (!write_file(depfile, rule + "\n")) {
            std::cerr << "qircu_translate: cannot write " << depfile << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace qircu_hostrt::translation
