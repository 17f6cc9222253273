/// @file
/// The header name of a `#include "name"` line, for the translation of the
/// files a translated source includes.
#ifndef QIRCU_TRANSLATE_INCLUDE_DIRECTIVE_HPP
#define QIRCU_TRANSLATE_INCLUDE_DIRECTIVE_HPP

#include <cstddef>
#include <string_view>

namespace qircu_hostrt::translation {

/// Where the quoted name of an include directive is.
struct quoted_include {
    std::size_t begin = 0;  ///< the opening quote, from the start of the directive
    std::size_t end = 0;    ///< past the closing quote
    std::string_view name;  ///< between the quotes
};

/// The quoted name of `directive` (a whole preprocessor line, from its `#`)
/// if it is `#include "name"`; begin == end if it is not (an include with
/// <...>, a macro or a continued line, or another directive).
inline quoted_include find_quoted_include(std::string_view directive) {
    std::size_t k = 1;
    const auto skip_blanks = [&] {
        while (k < directive.size() && (directive[k] == ' ' || directive[k] == '\t')) ++k;
    };
    skip_blanks();
    if (directive.substr(k, 7) != "include") return {};
    k += 7;
    skip_blanks();
    if (k >= directive.size() || directive[k] != '"') return {};
    const std::size_t close = directive.find_first_of("\"\n\\", k + 1);
    if (close == std::string_view::npos || directive[close] != '"') return {};
    return {k, close + 1, directive.substr(k + 1, close - k - 1)};
}

}  // namespace qircu_hostrt::translation

#endif
