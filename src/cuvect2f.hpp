/// @file
/// 2-D vectors and matrices in single precision. Host and device code.
/// The flat 2x2 arrays of the mat2 functions are row-major ((r, c) at m[2r + c]),
/// unlike the column-major class.
#ifndef CUVECT2F_HPP
#define CUVECT2F_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect2f = basic_cuvect2<float>;  ///< a 2-D vector in single precision
using cumat2f = basic_cumat2<float>;  ///< a 2x2 matrix in single precision

/// a.x b.x + a.y b.y, left to right.
QIRCU_HD inline float cuvect2f_dot(cuvect2f a, cuvect2f b) { return detail::dot<2>(a, b); }
/// The scalar a.x b.y - a.y b.x.
QIRCU_HD inline float cuvect2f_cross(cuvect2f a, cuvect2f b) { return a.x * b.y - a.y * b.x; }
/// sqrt of the sum of squares (sqrtf).
QIRCU_HD inline float cuvect2f_norm(cuvect2f a) { return detail::norm<2>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect2f cuvect2f_normalize(cuvect2f a) { return detail::normalize<2>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect2f cuvect2f_proj(cuvect2f a, cuvect2f b) { return detail::proj<2>(a, b); }
/// (-x, -y) by sign flip: -0 and NaN signs flip too.
QIRCU_HD inline cuvect2f operator-(cuvect2f v) { return detail::negated<2>(v); }
/// Copies src[0..3] to dst[0..3]; no null check.
QIRCU_HD inline void mat2f_copy(float* dst, const float* src) { detail::mat2_copy(dst, src); }
/// Transposes in place (exchanges m[1] and m[2]).
QIRCU_HD inline void mat2f_transpose(float* m) { detail::mat2_transpose(m); }
/// Inverts in place; no singular guard (infinities or NaNs for d = 0).
QIRCU_HD inline void mat2f_inverse(float* m) { detail::mat2_inverse(m); }
/// Writes [c, s, -s, c]: read row-major it turns vectors by -theta.
QIRCU_HD inline void mat2f_rot_from_angle(float theta, float* m) { detail::mat2_rot_from_angle(theta, m); }
/// out = A B (row-major); out may alias a or b; nothing for a null pointer.
QIRCU_HD inline void mat2f_mult(float* a, float* b, float* out) { detail::mat2_mult(a, b, out); }
/// The row-major M v; no null check.
QIRCU_HD inline cuvect2f mat2f_mult(float* m, cuvect2f v) { return detail::mat2_mult(m, v); }

/// Does nothing.
void test_cuvect2f_1();

}  // namespace qircuda

#endif
