/// @file
/// `qircu_translate --compile [--check[=address|=race]] COMPILER ARGS...`: the compiler wrapper for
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
/// exit status. A first argument --check builds for the checks that
/// QIRCU_CHECK turns on: debug lines and exported symbols, so that their
/// reports name functions and lines; --check=address adds AddressSanitizer,
/// which the memory check then reports through; --check=race instruments
/// memory accesses for the race check, in compiles only (-c): the objects link
/// with -lqircu_racecheck before the runtime, not with ThreadSanitizer's runtime.
int compile(const std::vector<std::string>& arguments);

}  // namespace qircu_hostrt::translation

#endif
