#include "translate_files.hpp"

#include "translate.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace qircu_hostrt::translation {
namespace {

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

}  // namespace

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

}  // namespace qircu_hostrt::translation
