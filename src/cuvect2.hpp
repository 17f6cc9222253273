/// @file
/// 2-D vectors and matrices in double precision. Host and device code.
/// The flat 2x2 arrays of the mat2 functions are row-major ((r, c) at m[2r + c]),
/// unlike the column-major class.
#ifndef CUVECT2_HPP
#define CUVECT2_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect2 = basic_cuvect2<double>;  ///< a 2-D vector in double precision
using cumat2 = basic_cumat2<double>;  ///< a 2x2 matrix in double precision

/// a.x b.x + a.y b.y, left to right.
QIRCU_HD inline double cuvect2_dot(cuvect2 a, cuvect2 b) { return detail::dot<2>(a, b); }
/// The scalar a.x b.y - a.y b.x.
QIRCU_HD inline double cuvect2_cross(cuvect2 a, cuvect2 b) { return a.x * b.y - a.y * b.x; }
/// sqrt of the sum of squares.
QIRCU_HD inline double cuvect2_norm(cuvect2 a) { return detail::norm<2>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect2 cuvect2_normalize(cuvect2 a) { return detail::normalize<2>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b) { return detail::proj<2>(a, b); }
/// Copies src[0..3] to dst[0..3]; no null check.
QIRCU_HD inline void mat2_copy(double* dst, const double* src) { detail::mat2_copy(dst, src); }
/// Transposes in place (exchanges m[1] and m[2]).
QIRCU_HD inline void mat2_transpose(double* m) { detail::mat2_transpose(m); }
/// Inverts in place; no singular guard (infinities or NaNs for d = 0).
QIRCU_HD inline void mat2_inverse(double* m) { detail::mat2_inverse(m); }
/// Writes [c, s, -s, c]: read row-major it turns vectors by -theta.
QIRCU_HD inline void mat2_rot_from_angle(double theta, double* m) { detail::mat2_rot_from_angle(theta, m); }
/// out = A B (row-major); out may alias a or b; nothing for a null pointer.
QIRCU_HD inline void mat2_mult(double* a, double* b, double* out) { detail::mat2_mult(a, b, out); }
/// The row-major M v; no null check.
QIRCU_HD inline cuvect2 mat2_mult(double* m, cuvect2 v) { return detail::mat2_mult(m, v); }

/// Does nothing.
void test_cuvect2_1();

}  // namespace qircuda

#endif
