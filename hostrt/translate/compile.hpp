/// @file
/// `qircu_translate --compile COMPILER ARGS...`: the compiler wrapper for
/// builds without CMake.
#ifndef QIRCU_TRANSLATE_COMPILE_HPP
#define QIRCU_TRANSLATE_COMPILE_HPP

#include <string>
#include <vector>

namespace qircu_hostrt::translation {

/// Runs the C++ compiler `arguments[0]` with the rest of `arguments`, as nvcc
/// would: each .cu source translated into a temporary .cpp of the same stem
/// (so that the compiler's default object names stay right) and found with
/// -iquote of its folder; each .c source compiled by the matching C compiler
/// (CC if set); the package's include folders after the caller's. Returns the
/// exit status.
int compile(const std::vector<std::string>& arguments);

}  // namespace qircu_hostrt::translation

#endif
