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
QIRCU_HD double cuvect2_dot(cuvect2 a, cuvect2 b);
/// The scalar a.x b.y - a.y b.x.
QIRCU_HD double cuvect2_cross(cuvect2 a, cuvect2 b);
/// sqrt of the sum of squares.
QIRCU_HD double cuvect2_norm(cuvect2 a);
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD cuvect2 cuvect2_normalize(cuvect2 a);
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD cuvect2 cuvect2_proj(cuvect2 a, cuvect2 b);
/// Copies src[0..3] to dst[0..3]; no null check.
QIRCU_HD void mat2_copy(double* dst, const double* src);
/// Transposes in place (exchanges m[1] and m[2]).
QIRCU_HD void mat2_transpose(double* m);
/// Inverts in place; no singular guard (infinities or NaNs for d = 0).
QIRCU_HD void mat2_inverse(double* m);
/// Writes [c, s, -s, c]: read row-major it turns vectors by -theta.
QIRCU_HD void mat2_rot_from_angle(double theta, double* m);
/// out = A B (row-major); out may alias a or b; nothing for a null pointer.
QIRCU_HD void mat2_mult(double* a, double* b, double* out);
/// The row-major M v; no null check.
QIRCU_HD cuvect2 mat2_mult(double* m, cuvect2 v);

/// Does nothing.
void test_cuvect2_1();

}  // namespace qircuda

#endif
