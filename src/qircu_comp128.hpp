/// @file
/// Double-precision complex numbers cucomp128, their elementary functions and
/// self-test. Host and device code.
#ifndef QIRCU_COMP128_HPP
#define QIRCU_COMP128_HPP

#include "qircu_comp.hpp"

namespace qircuda {
namespace cmp {

/// Two doubles: 128 bits.
using cucomp128 = basic_cucomp<double>;

/// (r, i).
QIRCU_HD inline cucomp128 dtocomp(double r, double i) { return detail::make(r, i); }

/// Prints sizes and the basic operations on (1, 1) and (1, -1).
void test_cucomp128_1();

}  // namespace cmp
}  // namespace qircuda

#endif
