/// @file
/// Single-precision complex numbers cucomp64, their elementary functions and
/// self-test. Host and device code; polar angles are computed in double.
#ifndef QIRCU_COMP64_HPP
#define QIRCU_COMP64_HPP

#include "qircu_comp.hpp"

namespace qircuda {
namespace cmp {

/// Two floats: 64 bits.
using cucomp64 = basic_cucomp<float>;

/// (r, i).
QIRCU_HD inline cucomp64 dtocomp64(float r, float i) { return detail::make(r, i); }

/// Prints sizes and the basic operations on (1, 1) and (1, -1).
void test_cucomp64_1();

}  // namespace cmp
}  // namespace qircuda

#endif
