/// @file
/// 4-D vectors and matrices in single precision. Host and device code.
#ifndef CUVECT4F_HPP
#define CUVECT4F_HPP

#include "cuvect_types.hpp"

namespace qircuda {

using cuvect4f = basic_cuvect4<float>;  ///< a 4-D vector in single precision
using cumat4f = basic_cumat4<float>;  ///< a 4x4 matrix in single precision

/// a.x b.x + a.y b.y + a.z b.z + a.w b.w, left to right.
QIRCU_HD inline float cuvect4f_dot(cuvect4f a, cuvect4f b) { return detail::dot<4>(a, b); }
/// sqrt of the sum of squares (sqrtf).
QIRCU_HD inline float cuvect4f_norm(cuvect4f a) { return detail::norm<4>(a); }
/// a divided by its norm; the zero vector for a zero or NaN norm.
QIRCU_HD inline cuvect4f cuvect4f_normalize(cuvect4f a) { return detail::normalize<4>(a); }
/// Projection of a onto the direction of b; the zero vector for a zero b.
QIRCU_HD inline cuvect4f cuvect4f_proj(cuvect4f a, cuvect4f b) { return detail::proj<4>(a, b); }
/// (-x, -y, -z, -w) by sign flip: -0 and NaN signs flip too.
QIRCU_HD inline cuvect4f operator-(cuvect4f v) { return detail::negated<4>(v); }
/// The inverse of a, or the zero matrix when det^2 (in float, widened) is not above 1e-30.
QIRCU_HD inline cumat4f minverse(cumat4f a) { return detail::minverse(a); }

}  // namespace qircuda

#endif
