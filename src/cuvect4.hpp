/// @file
/// 4-D vectors and matrices in double precision. Host and device code.
#ifndef CUVECT4_HPP
#define CUVECT4_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect4 = basic_cuvect4<double>;  ///< a 4-D vector in double precision
using cumat4 = basic_cumat4<double>;  ///< a 4x4 matrix in double precision

/// a.x b.x + a.y b.y + a.z b.z + a.w b.w, left to right.
QIRCU_HD inline double cuvect4_dot(cuvect4 a, cuvect4 b) { return detail::dot<4>(a, b); }
/// sqrt of the sum of squares.
QIRCU_HD inline double cuvect4_norm(cuvect4 a) { return detail::norm<4>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect4 cuvect4_normalize(cuvect4 a) { return detail::normalize<4>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect4 cuvect4_proj(cuvect4 a, cuvect4 b) { return detail::proj<4>(a, b); }
/// The inverse of a, or the zero matrix when det^2 is not above 1e-30.
QIRCU_HD inline cumat4 minverse(cumat4 a) { return detail::minverse(a); }

}  // namespace qircuda

#endif
