/// @file
/// CUDA's arithmetic and conversions in a named rounding mode (_rn nearest
/// even, _rz toward zero, _ru up, _rd down), exact in that mode as on a GPU.
///
/// The FPU's mode is never changed: each result is derived from its
/// round-to-nearest value and the exact error of the operation (the error of a
/// sum, product, quotient or square root is itself a floating-point number),
/// then moved one step with nextafter where the mode asks. Double operations
/// scale their operands to the unit range first, so that errors neither
/// underflow nor overflow; float ones compute in double. Conversions to
/// integers saturate to the integer's range and give 0 for NaN.
#ifndef QIRCU_HOSTRT_ROUNDING_HPP
#define QIRCU_HOSTRT_ROUNDING_HPP

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace qircu_hostrt {

/// A rounding direction of IEEE 754.
enum class rounding : int { nearest, toward_zero, up, down };

/// The exact sum hi + lo of a + b, hi the rounded one.
inline void two_sum(double a, double b, double& hi, double& lo) {
    hi = a + b;
    const double b_part = hi - a;
    lo = (a - (hi - b_part)) + (b - b_part);
}

/// The value of magnitude beyond T's largest that `mode` gives; `pulled_back`
/// tells a value exactly halfway to the next power of two that lo pulls back.
template <typename T>
T overflowed(bool negative, bool pulled_back, rounding mode) {
    const T inf = std::numeric_limits<T>::infinity();
    const T largest = std::numeric_limits<T>::max();
    T magnitude = largest;
    switch (mode) {
        case rounding::nearest: magnitude = pulled_back ? largest : inf; break;
        case rounding::toward_zero: magnitude = largest; break;
        case rounding::up: magnitude = negative ? largest : inf; break;
        case rounding::down: magnitude = negative ? inf : largest; break;
    }
    return negative ? -magnitude : magnitude;
}

/// (hi + lo) * 2^scale rounded once to T in `mode`, where hi is that sum
/// rounded to double and lo its exact error, or a number of the error's sign
/// within the same bound. Rounding hi to T can round twice (through a subnormal
/// or through float); lo decides the ties this makes and the directed steps.
template <typename T>
T round_exact(double hi, double lo, int scale, rounding mode) {
    const double scaled = std::ldexp(hi, scale);
    const T t = static_cast<T>(scaled);
    if (std::isinf(t)) {
        // A float can be rounded from exactly halfway past FLT_MAX, where lo decides.
        const double halfway = static_cast<double>(std::numeric_limits<T>::max()) +
                               std::ldexp(1.0, std::numeric_limits<T>::max_exponent - std::numeric_limits<T>::digits - 1);
        const bool pulled_back = sizeof(T) < sizeof(double) && std::fabs(scaled) == halfway && lo != 0 &&
                                 std::signbit(lo) != std::signbit(hi);
        return overflowed<T>(std::signbit(hi), pulled_back, mode);
    }
    const double beyond = hi - std::ldexp(static_cast<double>(t), -scale);
    const double residual = beyond + lo;
    if (residual == 0) return t;
    const T neighbour = std::nextafter(t, residual > 0 ? std::numeric_limits<T>::infinity()
                                                       : -std::numeric_limits<T>::infinity());
    switch (mode) {
        case rounding::nearest: {
            // Rounding hi alone settled every case but a tie that lo breaks outward.
            if (beyond == 0 || std::signbit(lo) != std::signbit(beyond) || lo == 0) return t;
            const double half_gap =
                std::ldexp(std::fabs(static_cast<double>(neighbour) - static_cast<double>(t)), -scale - 1);
            return std::fabs(beyond) == half_gap ? neighbour : t;
        }
        case rounding::toward_zero:
            return (t > 0 && residual < 0) || (t < 0 && residual > 0) ? neighbour : t;
        case rounding::up: return residual > 0 ? neighbour : t;
        case rounding::down: return residual < 0 ? neighbour : t;
    }
    return t;
}

/// An exact zero sum of a and b: +0, or -0 when both are -0 or when rounding down.
template <typename T>
T exact_zero_sum(T a, T b, rounding mode) {
    if (a == 0 && b == 0 && std::signbit(a) == std::signbit(b)) return a;
    return mode == rounding::down ? -T(0) : T(0);
}

///@{
/// Float operations rounded in `mode`: computed in double, where products are
/// exact and sums, quotients and roots have an exact error.
inline float add(float a, float b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b)) return a + b;
    double hi, lo;
    two_sum(a, b, hi, lo);
    if (hi == 0) return exact_zero_sum(a, b, mode);
    return round_exact<float>(hi, lo, 0, mode);
}
inline float multiply(float a, float b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return a * b;
    return round_exact<float>(static_cast<double>(a) * b, 0, 0, mode);
}
inline float divide(float a, float b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return a / b;
    const double q = static_cast<double>(a) / b;
    return round_exact<float>(q, std::fma(-q, b, a) / b, 0, mode);
}
inline float square_root(float a, rounding mode) {
    if (!std::isfinite(a) || a <= 0) return std::sqrt(a);
    const double s = std::sqrt(static_cast<double>(a));
    return round_exact<float>(s, std::fma(-s, s, a) / (2 * s), 0, mode);
}
inline float fused_multiply_add(float a, float b, float c, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return std::fma(a, b, c);
    const double product = static_cast<double>(a) * b;
    if (product == 0) return c == 0 ? exact_zero_sum(a * b, c, mode) : c;
    double hi, lo;
    two_sum(product, c, hi, lo);
    if (hi == 0) return exact_zero_sum(1.0f, -1.0f, mode);
    return round_exact<float>(hi, lo, 0, mode);
}
///@}

///@{
/// Double operations rounded in `mode`: the operands' significands in [0.5, 1)
/// meet in the unit range, the exponents join the result's scale.
inline double add(double a, double b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b)) return a + b;
    double hi, lo;
    two_sum(a, b, hi, lo);
    if (hi == 0) return exact_zero_sum(a, b, mode);
    return round_exact<double>(hi, lo, 0, mode);
}
inline double multiply(double a, double b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return a * b;
    int ea, eb;
    const double ma = std::frexp(a, &ea), mb = std::frexp(b, &eb);
    const double p = ma * mb;
    return round_exact<double>(p, std::fma(ma, mb, -p), ea + eb, mode);
}
inline double divide(double a, double b, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || a == 0 || b == 0) return a / b;
    int ea, eb;
    const double ma = std::frexp(a, &ea), mb = std::frexp(b, &eb);
    const double q = ma / mb;
    return round_exact<double>(q, std::fma(-q, mb, ma) / mb, ea - eb, mode);
}
inline double square_root(double a, rounding mode) {
    if (!std::isfinite(a) || a <= 0) return std::sqrt(a);
    int e;
    double m = std::frexp(a, &e);
    if (e % 2 != 0) {
        m *= 2;
        e -= 1;
    }
    const double s = std::sqrt(m);
    return round_exact<double>(s, std::fma(-s, s, m) / (2 * s), e / 2, mode);
}
/// a * b + c rounded once: the exact error of the fused operation (Boldo and
/// Muller's ErrFma) on operands scaled so that the larger term is near 1. A term
/// smaller than the other by more than 2^400 only decides by its sign, so it
/// stands in as a tiny number of that sign.
inline double fused_multiply_add(double a, double b, double c, rounding mode) {
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return std::fma(a, b, c);
    if (a == 0 || b == 0) return c == 0 ? exact_zero_sum(a * b, c, mode) : c;
    if (c == 0) return multiply(a, b, mode);
    const int negligible = -400;
    const int ea = std::ilogb(a), eb = std::ilogb(b), ec = std::ilogb(c);
    const int product_exponent = ea + eb;
    const int top = product_exponent > ec ? product_exponent : ec;
    const double x = std::ldexp(a, -ea);
    const double y = product_exponent - top < negligible ? std::copysign(std::ldexp(1.0, negligible), b)
                                                         : std::ldexp(b, -eb + product_exponent - top);
    const double z = ec - top < negligible ? std::copysign(std::ldexp(1.0, negligible), c) : std::ldexp(c, -top);
    const double r1 = std::fma(x, y, z);
    if (r1 == 0) return exact_zero_sum(1.0, -1.0, mode);
    const double u1 = x * y;
    const double u2 = std::fma(x, y, -u1);
    double alpha1, alpha2, beta1, beta2;
    two_sum(z, u2, alpha1, alpha2);
    two_sum(u1, alpha1, beta1, beta2);
    const double gamma = (beta1 - r1) + beta2;
    return round_exact<double>(r1, gamma + alpha2, top, mode);
}
///@}

/// x rounded to float in `mode`.
inline float to_float(double x, rounding mode) {
    return std::isfinite(x) ? round_exact<float>(x, 0, 0, mode) : static_cast<float>(x);
}

/// x rounded to an integer in `mode`, as a double.
inline double round_integral(double x, rounding mode) {
    switch (mode) {
        case rounding::toward_zero: return std::trunc(x);
        case rounding::up: return std::ceil(x);
        case rounding::down: return std::floor(x);
        case rounding::nearest: break;
    }
    const double below = std::floor(x);
    const double fraction = x - below;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(below, 2.0) != 0)) return below + 1;
    return below;
}

/// x rounded to an integer of type I in `mode`, saturated to I's range; NaN gives 0.
template <typename I>
I to_integer(double x, rounding mode) {
    if (std::isnan(x)) return 0;
    const double r = round_integral(x, mode);
    // 2^digits is exact as a double; the lowest value of a signed type is its negative.
    const double past_highest = std::ldexp(1.0, std::numeric_limits<I>::digits);
    if (r >= past_highest) return std::numeric_limits<I>::max();
    if (r < static_cast<double>(std::numeric_limits<I>::lowest())) return std::numeric_limits<I>::lowest();
    return static_cast<I>(r);
}

/// x as hi + lo, hi the double nearest to it and lo the exact rest.
template <typename I>
void integer_split(I x, double& hi, double& lo) {
    hi = static_cast<double>(x);
    using Wide = typename std::conditional<std::numeric_limits<I>::is_signed, __int128, unsigned __int128>::type;
    lo = static_cast<double>(static_cast<__int128>(static_cast<Wide>(x)) - static_cast<__int128>(static_cast<Wide>(hi)));
}

/// x rounded to T in `mode`.
template <typename T, typename I>
T from_integer(I x, rounding mode) {
    double hi, lo;
    integer_split(x, hi, lo);
    return round_exact<T>(hi, lo, 0, mode);
}

}  // namespace qircu_hostrt

/// Defines the name with suffixes rn, rz, ru and rd as `body`, with `mode` the named rounding.
#define QIRCU_HOSTRT_ROUNDED(result, name, params, body)                                          \
    inline result name##_rn params {                                                              \
        constexpr qircu_hostrt::rounding mode = qircu_hostrt::rounding::nearest;                  \
        return body;                                                                              \
    }                                                                                             \
    inline result name##_rz params {                                                              \
        constexpr qircu_hostrt::rounding mode = qircu_hostrt::rounding::toward_zero;              \
        return body;                                                                              \
    }                                                                                             \
    inline result name##_ru params {                                                              \
        constexpr qircu_hostrt::rounding mode = qircu_hostrt::rounding::up;                       \
        return body;                                                                              \
    }                                                                                             \
    inline result name##_rd params {                                                              \
        constexpr qircu_hostrt::rounding mode = qircu_hostrt::rounding::down;                     \
        return body;                                                                              \
    }

///@{
/// The forms of one, two and three operands x, y, z of type T.
#define QIRCU_HOSTRT_ROUNDED1(result, name, T, body) QIRCU_HOSTRT_ROUNDED(result, name, (T x), body)
#define QIRCU_HOSTRT_ROUNDED2(result, name, T, body) QIRCU_HOSTRT_ROUNDED(result, name, (T x, T y), body)
#define QIRCU_HOSTRT_ROUNDED3(result, name, T, body) QIRCU_HOSTRT_ROUNDED(result, name, (T x, T y, T z), body)
///@}

///@{
/// Float arithmetic in the rounding mode of the suffix.
QIRCU_HOSTRT_ROUNDED2(float, __fadd, float, qircu_hostrt::add(x, y, mode))
QIRCU_HOSTRT_ROUNDED2(float, __fsub, float, qircu_hostrt::add(x, -y, mode))
QIRCU_HOSTRT_ROUNDED2(float, __fmul, float, qircu_hostrt::multiply(x, y, mode))
QIRCU_HOSTRT_ROUNDED2(float, __fdiv, float, qircu_hostrt::divide(x, y, mode))
QIRCU_HOSTRT_ROUNDED1(float, __frcp, float, qircu_hostrt::divide(1.0f, x, mode))
QIRCU_HOSTRT_ROUNDED1(float, __fsqrt, float, qircu_hostrt::square_root(x, mode))
QIRCU_HOSTRT_ROUNDED3(float, __fmaf, float, qircu_hostrt::fused_multiply_add(x, y, z, mode))
QIRCU_HOSTRT_ROUNDED3(float, __fmaf_ieee, float, qircu_hostrt::fused_multiply_add(x, y, z, mode))
///@}

///@{
/// Double arithmetic in the rounding mode of the suffix.
QIRCU_HOSTRT_ROUNDED2(double, __dadd, double, qircu_hostrt::add(x, y, mode))
QIRCU_HOSTRT_ROUNDED2(double, __dsub, double, qircu_hostrt::add(x, -y, mode))
QIRCU_HOSTRT_ROUNDED2(double, __dmul, double, qircu_hostrt::multiply(x, y, mode))
QIRCU_HOSTRT_ROUNDED2(double, __ddiv, double, qircu_hostrt::divide(x, y, mode))
QIRCU_HOSTRT_ROUNDED1(double, __drcp, double, qircu_hostrt::divide(1.0, x, mode))
QIRCU_HOSTRT_ROUNDED1(double, __dsqrt, double, qircu_hostrt::square_root(x, mode))
QIRCU_HOSTRT_ROUNDED3(double, __fma, double, qircu_hostrt::fused_multiply_add(x, y, z, mode))
///@}

///@{
/// Conversions to integers in the rounding mode of the suffix, saturated; NaN gives 0.
QIRCU_HOSTRT_ROUNDED1(int, __float2int, float, qircu_hostrt::to_integer<int>(x, mode))
QIRCU_HOSTRT_ROUNDED1(unsigned int, __float2uint, float, qircu_hostrt::to_integer<unsigned int>(x, mode))
QIRCU_HOSTRT_ROUNDED1(long long, __float2ll, float, qircu_hostrt::to_integer<long long>(x, mode))
QIRCU_HOSTRT_ROUNDED1(unsigned long long, __float2ull, float, qircu_hostrt::to_integer<unsigned long long>(x, mode))
QIRCU_HOSTRT_ROUNDED1(int, __double2int, double, qircu_hostrt::to_integer<int>(x, mode))
QIRCU_HOSTRT_ROUNDED1(unsigned int, __double2uint, double, qircu_hostrt::to_integer<unsigned int>(x, mode))
QIRCU_HOSTRT_ROUNDED1(long long, __double2ll, double, qircu_hostrt::to_integer<long long>(x, mode))
QIRCU_HOSTRT_ROUNDED1(unsigned long long, __double2ull, double, qircu_hostrt::to_integer<unsigned long long>(x, mode))
///@}

///@{
/// Conversions between floating-point types and from integers in the rounding mode of the suffix.
QIRCU_HOSTRT_ROUNDED1(float, __double2float, double, qircu_hostrt::to_float(x, mode))
QIRCU_HOSTRT_ROUNDED1(float, __int2float, int, qircu_hostrt::from_integer<float>(x, mode))
QIRCU_HOSTRT_ROUNDED1(float, __uint2float, unsigned int, qircu_hostrt::from_integer<float>(x, mode))
QIRCU_HOSTRT_ROUNDED1(float, __ll2float, long long, qircu_hostrt::from_integer<float>(x, mode))
QIRCU_HOSTRT_ROUNDED1(float, __ull2float, unsigned long long, qircu_hostrt::from_integer<float>(x, mode))
QIRCU_HOSTRT_ROUNDED1(double, __ll2double, long long, qircu_hostrt::from_integer<double>(x, mode))
QIRCU_HOSTRT_ROUNDED1(double, __ull2double, unsigned long long, qircu_hostrt::from_integer<double>(x, mode))
inline double __int2double_rn(int x) { return x; }
inline double __uint2double_rn(unsigned int x) { return x; }
///@}

#undef QIRCU_HOSTRT_ROUNDED3
#undef QIRCU_HOSTRT_ROUNDED2
#undef QIRCU_HOSTRT_ROUNDED1
#undef QIRCU_HOSTRT_ROUNDED

///@{
/// The high and low 32 bits of a double, and the double of given high and low bits.
inline int __double2hiint(double x) {
    unsigned long long bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int>(static_cast<unsigned int>(bits >> 32));
}
inline int __double2loint(double x) {
    unsigned long long bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int>(static_cast<unsigned int>(bits));
}
inline double __hiloint2double(int hi, int lo) {
    const unsigned long long bits =
        (static_cast<unsigned long long>(static_cast<unsigned int>(hi)) << 32) | static_cast<unsigned int>(lo);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
///@}

#endif
