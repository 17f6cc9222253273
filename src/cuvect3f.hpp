/// @file
/// 3-D vectors and matrices in single precision. Host and device code.
/// The flat 3x3 arrays of the mat3 functions are column-major, like the class.
#ifndef CUVECT3F_HPP
#define CUVECT3F_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect3f = basic_cuvect3<float>;  ///< a 3-D vector in single precision
using cumat3f = basic_cumat3<float>;  ///< a 3x3 matrix in single precision

/// a.x b.x + a.y b.y + a.z b.z, left to right.
QIRCU_HD inline float cuvect3f_dot(cuvect3f a, cuvect3f b) { return detail::dot<3>(a, b); }
/// The right-handed cross product a x b.
QIRCU_HD inline cuvect3f cuvect3f_cross(cuvect3f a, cuvect3f b) { return detail::cross(a, b); }
/// sqrt of the sum of squares (sqrtf).
QIRCU_HD inline float cuvect3f_norm(cuvect3f a) { return detail::norm<3>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect3f cuvect3f_normalize(cuvect3f a) { return detail::normalize<3>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect3f cuvect3f_proj(cuvect3f a, cuvect3f b) { return detail::proj<3>(a, b); }
/// (-x, -y, -z) by sign flip: -0 and NaN signs flip too.
QIRCU_HD inline cuvect3f operator-(cuvect3f v) { return detail::negated<3>(v); }
/// Copies the nine elements in index order; nothing for a null pointer.
QIRCU_HD inline void mat3f_copy(float* dst, const float* src) { detail::mat3_copy(dst, src); }
/// Transposes in place.
QIRCU_HD inline void mat3f_transpose(float* m) { detail::mat3_transpose(m); }
/// Determinant of the array.
QIRCU_HD inline float mat3f_det(float* m) { return detail::mat3_det(m); }
/// Inverts in place; no singular guard (infinities or NaNs for d = 0).
QIRCU_HD inline void mat3f_inverse(float* m) { detail::mat3_inverse(m); }
/// M v for the column-major array.
QIRCU_HD inline cuvect3f mat3f_mult(float* m, cuvect3f v) { return detail::mat3_mult(m, v); }
/// out = A B; out may alias a or b; no null check.
QIRCU_HD inline void mat3f_mult(float* a, float* b, float* out) { detail::mat3_mult(a, b, out); }
/// The antisymmetric K of v: mat3_mult(K, w) is the cross product w x v.
QIRCU_HD inline void mat3f_hodgedual(cuvect3f v, float* out) { detail::mat3_hodgedual(v, out); }
/// The vector of the antisymmetric part of m, into v.
QIRCU_HD inline void mat3f_hodgedual(float* m, cuvect3f& v) { detail::mat3_hodgedual(m, v); }
/// Rotation about the direction of axis by theta; applied with mult it turns
/// vectors by -theta (right-hand rule). A zero axis gives the identity.
QIRCU_HD inline void mat3f_rot_from_axisangle(cuvect3f axis, float theta, float* out) {
    detail::mat3_rot_from_axisangle(axis, theta, out);
}

/// Prints a random matrix, its inverse and their product, then vector results.
void test_cudavectf_logic1();

}  // namespace qircuda

#endif
