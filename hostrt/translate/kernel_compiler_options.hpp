/// @file
/// What the compiler wrapper adds for the kernel compiler: clang 19 loads the
/// package's plugin; every clang compiles without contracting a * b + c, as
/// g++ in ISO mode does.
#ifndef QIRCU_TRANSLATE_KERNEL_COMPILER_OPTIONS_HPP
#define QIRCU_TRANSLATE_KERNEL_COMPILER_OPTIONS_HPP

#include <string>
#include <vector>

namespace qircu_hostrt::translation {

/// The options for C++ compiler `cxx`, given the package's plugin (empty when
/// the package has none). Says on standard error why a clang of another
/// version keeps kernels on the fiber path.
std::vector<std::string> kernel_compiler_options(const std::string& cxx, const std::string& plugin);

}  // namespace qircu_hostrt::translation

#endif
