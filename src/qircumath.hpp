/// @file
/// Scalar helpers that behave the same in host and device code.
#ifndef QIRCUMATH_HPP
#define QIRCUMATH_HPP

#include "zarovedo2.hpp"

namespace qircuda {

/// x < 0 ? -x : x, so -0 stays -0 and NaN is returned unchanged.
QIRCU_HD double dabs(double x);
/// x < 0 ? -x : x, so -0 stays -0 and NaN is returned unchanged.
QIRCU_HD float fabs(float x);

///@{
/// Remainder that is non-negative for b > 0: the truncating remainder r, plus b
/// when r < 0 (so mod(-1, -3) is -4). b = 0 or a NaN operand gives NaN.
QIRCU_HD double mod(double a, double b);
QIRCU_HD float mod(float a, float b);
///@}
///@{
/// Integer remainder by the same rule, without undefined behaviour: mod(a, 0) is
/// a and mod(a, -1) is 0; a result that does not fit (r + b below the most
/// negative value) wraps in two's complement.
QIRCU_HD int mod(int a, int b);
QIRCU_HD long mod(long a, long b);
///@}

///@{
/// Floor of a / b, so a == b * truediv(a, b) + mod(a, b) for b > 0.
/// truediv(a, 0) is 0; the most negative value over -1 wraps to itself.
QIRCU_HD int truediv(int a, int b);
QIRCU_HD long truediv(long a, long b);
///@}

/// NaN-aware minimum: a NaN operand yields the other one (b when both are
/// NaN); equal values (also +0 and -0) yield a. Instantiated for double, float.
template <typename T>
QIRCU_HD T min(T a, T b);
/// NaN-aware maximum: a NaN operand yields the other one (b when both are
/// NaN); equal values yield b. Instantiated for double and float.
template <typename T>
QIRCU_HD T max(T a, T b);

/// Polar angle of (x, y) from +x toward +y, in [0, 2*pi] with the library's pi;
/// 0 at the origin or for a NaN operand.
QIRCU_HD double arg(double x, double y);

/// Azimuth (arg(x, y)) and elevation (atan(z / |(x, y)|)) of a direction; both
/// 0 at the origin or for NaN, azimuth 0 and elevation +-pi/2 on the z axis.
/// Both outputs are always written and must be valid pointers.
QIRCU_HD void get_azel(double x, double y, double z, double* az, double* el);

/// Prints "pi = 3.1415926535897936".
void test_qircumath1();

}  // namespace qircuda

#endif
