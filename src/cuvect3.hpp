/// @file
/// 3-D vectors and matrices in double precision. Host and device code.
/// The flat 3x3 arrays of the mat3 functions are column-major, like the class.
#ifndef CUVECT3_HPP
#define CUVECT3_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect3 = basic_cuvect3<double>;  ///< a 3-D vector in double precision
using cumat3 = basic_cumat3<double>;  ///< a 3x3 matrix in double precision

/// a.x b.x + a.y b.y + a.z b.z, left to right.
QIRCU_HD inline double cuvect3_dot(cuvect3 a, cuvect3 b) { return detail::dot<3>(a, b); }
/// The right-handed cross product a x b.
QIRCU_HD inline cuvect3 cuvect3_cross(cuvect3 a, cuvect3 b) { return detail::cross(a, b); }
/// sqrt of the sum of squares.
QIRCU_HD inline double cuvect3_norm(cuvect3 a) { return detail::norm<3>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect3 cuvect3_normalize(cuvect3 a) { return detail::normalize<3>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect3 cuvect3_proj(cuvect3 a, cuvect3 b) { return detail::proj<3>(a, b); }
/// Copies the nine elements in index order; nothing for a null pointer.
QIRCU_HD inline void mat3_copy(double* dst, const double* src) { detail::mat3_copy(dst, src); }
/// Transposes in place.
QIRCU_HD inline void mat3_transpose(double* m) { detail::mat3_transpose(m); }
/// Determinant of the array.
QIRCU_HD inline double mat3_det(double* m) { return detail::mat3_det(m); }
/// Inverts in place; no singular guard (infinities or NaNs for d = 0).
QIRCU_HD inline void mat3_inverse(double* m) { detail::mat3_inverse(m); }
/// M v for the column-major array.
QIRCU_HD inline cuvect3 mat3_mult(double* m, cuvect3 v) { return detail::mat3_mult(m, v); }
/// out = A B; out may alias a or b; no null check.
QIRCU_HD inline void mat3_mult(double* a, double* b, double* out) { detail::mat3_mult(a, b, out); }
/// The antisymmetric K of v: mat3_mult(K, w) is the cross product w x v.
QIRCU_HD inline void mat3_hodgedual(cuvect3 v, double* out) { detail::mat3_hodgedual(v, out); }
/// The vector of the antisymmetric part of m, into v.
QIRCU_HD inline void mat3_hodgedual(double* m, cuvect3& v) { detail::mat3_hodgedual(m, v); }
/// Rotation about the direction of axis by theta; applied with mult it turns
/// vectors by -theta (right-hand rule). A zero axis gives the identity.
QIRCU_HD inline void mat3_rot_from_axisangle(cuvect3 axis, double theta, double* out) {
    detail::mat3_rot_from_axisangle(axis, theta, out);
}

/// Prints a random matrix, its inverse and their product, then vector results.
void test_cudavect_logic1();

}  // namespace qircuda

#endif
