// What the kernel checks' tests compare their reports with.
#ifndef QIRCU_TEST_CHECK_REPORT_PATTERN_HPP
#define QIRCU_TEST_CHECK_REPORT_PATTERN_HPP

#include <cstdio>
#include <string>
#include <vector>

namespace qircu_test {

/// An address as the reports print it.
inline std::string hex(const void* p) {
    char text[24];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

/// The report's lines as a regular expression, its code sites (function and
/// offsets, written "SITE") as patterns: the tests' own functions are not
/// exported, and link-time optimisation inlines the runtime's calls into them.
inline std::string pattern(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) out += "\n";
        for (char c : line) {
            if (std::string("()[].*+\\").find(c) != std::string::npos) out += '\\';
            out += c;
        }
    }
    const std::string site = "at [^\\n]+\\+0x[0-9a-f]+";
    for (std::size_t at = out.find("SITE"); at != std::string::npos; at = out.find("SITE", at + site.size()))
        out.replace(at, 4, site);
    return out;
}

}  // namespace qircu_test

#endif
