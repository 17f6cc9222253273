/// @file
/// The source translation that lets CUDA C++ sources compile as C++ against
/// the CPU stand-in: chevron launches, `extern __shared__` arrays and the few
/// attributes C++ spells differently.
#ifndef QIRCU_TRANSLATE_HPP
#define QIRCU_TRANSLATE_HPP

#include <functional>
#include <string>
#include <string_view>

namespace qircu_hostrt::translation {

/// A translated source, or why it could not be translated.
struct result {
    bool translated;    ///< whether text holds the translation
    std::string text;   ///< the C++ source, every original line on its original line
    std::string error;  ///< "FILE:LINE: reason" when not translated
};

/// Translates the text of the CUDA source `file_name`: `#include
/// <cuda_runtime.h>`, `#define __CUDACC__ 1` and a `#line` back to the
/// original, then the source with its launches, `extern __shared__`
/// declarations, `__shared__ alignas(n)` and `__noinline__` rewritten, and
/// `__CUDA_ARCH__` defined in the bodies of device-only functions that name
/// it; everything else is kept byte for byte.
result translate_source(std::string_view source, const std::string& file_name);

/// What a translation does with its `#include "name"` lines: the path that the
/// translated text includes instead, or empty to keep the line as it is.
using include_resolver = std::function<std::string(const std::string& name)>;

/// translate_source, with each quoted include named as `resolve` says.
result translate_source(std::string_view source, const std::string& file_name, const include_resolver& resolve);

/// A file that a translated source includes (a header, an included .cu): the
/// same translation, after only the #line back to the original.
result translate_included(std::string_view source, const std::string& file_name, const include_resolver& resolve);

}  // namespace qircu_hostrt::translation

#endif
