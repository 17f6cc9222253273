/// @file
/// CUDA's half-precision types __half and __half2 (cuda_fp16.h): 16-bit
/// IEEE 754 storage, conversions in every rounding mode, arithmetic,
/// comparisons and the C++ operators.
///
/// Arithmetic is the float operation rounded once more to half, which is the
/// correctly rounded half result for + - * / and the square root (float holds
/// more than twice half's precision); the fused multiply-add rounds the exact
/// value once. The other math functions round the float library's result.
#ifndef QIRCU_HOSTRT_FP16_HPP
#define QIRCU_HOSTRT_FP16_HPP

#include <cmath>

#include "qircu_hostrt_rounding.hpp"
#include "qircu_hostrt_vector_types.h"

///@{
/// The bits of a half and of a pair of halves, without conversions.
struct __half_raw {
    unsigned short x;  ///< the half's bits
};
/// The bits of a pair of halves.
struct __align__(4) __half2_raw {
    unsigned short x;  ///< the low half's bits
    unsigned short y;  ///< the high half's bits
};
///@}

namespace qircu_hostrt {

/// The half bits of (hi + lo) rounded once in `mode`, hi the value rounded to
/// double and lo its exact error (0 for a double or float value); NaN gives
/// the canonical NaN 0x7FFF.
inline unsigned short half_bits(double hi, double lo, rounding mode) {
    if (std::isnan(hi)) return 0x7FFF;
    const bool negative = std::signbit(hi);
    const unsigned int sign = negative ? 0x8000u : 0u;
    const double magnitude = std::fabs(hi);
    if (std::isinf(magnitude)) return static_cast<unsigned short>(sign | 0x7C00u);
    if (magnitude == 0) return static_cast<unsigned short>(sign);
    const double rest = negative ? -lo : lo;  // toward larger magnitude when positive
    int exponent = std::ilogb(magnitude);
    if (exponent < -14) exponent = -14;  // subnormals share the smallest normal's step of 2^-24
    const double steps = std::ldexp(magnitude, 10 - exponent);
    const double whole = std::floor(steps);
    const double fraction = steps - whole;
    // Exponent and significand add up, so one more step carries into the next binade.
    unsigned int bits = (static_cast<unsigned int>(exponent + 14) << 10) + static_cast<unsigned int>(whole);
    const bool away = (mode == rounding::up && !negative) || (mode == rounding::down && negative);
    const bool inward = !away && mode != rounding::nearest;
    if (mode == rounding::nearest) {
        if (fraction > 0.5 || (fraction == 0.5 && (rest > 0 || (rest == 0 && (bits & 1u) != 0)))) ++bits;
    } else if (away) {
        if (fraction > 0 || rest > 0) ++bits;
    } else if (fraction == 0 && rest < 0) {
        --bits;
    }
    if (bits >= 0x7C00u) bits = inward ? 0x7BFFu : 0x7C00u;
    return static_cast<unsigned short>(sign | bits);
}

/// The value of half bits, exact.
inline float half_value(unsigned short h) {
    const float sign = (h & 0x8000u) != 0 ? -1.0f : 1.0f;
    const int exponent = (h >> 10) & 0x1F;
    const int significand = h & 0x3FF;
    if (exponent == 0x1F) return significand != 0 ? std::nanf("") : sign * HUGE_VALF;
    if (exponent == 0) return sign * std::ldexp(static_cast<float>(significand), -24);
    return sign * std::ldexp(static_cast<float>(significand + 1024), exponent - 25);
}

}  // namespace qircu_hostrt

/// A half-precision number: 16 bits of IEEE 754 binary16.
struct __align__(2) __half {
    unsigned short __x;  ///< the bits

    ///@{
    /// Uninitialised, from bits, or from a number rounded to nearest even.
    __half() = default;
    constexpr __half(const __half_raw& raw) : __x(raw.x) {}
    __half(float f) : __x(qircu_hostrt::half_bits(f, 0, qircu_hostrt::rounding::nearest)) {}
    __half(double d) : __x(qircu_hostrt::half_bits(d, 0, qircu_hostrt::rounding::nearest)) {}
    __half(int i) : __half(static_cast<double>(i)) {}
    __half(unsigned int i) : __half(static_cast<double>(i)) {}
    __half(short i) : __half(static_cast<double>(i)) {}
    __half(unsigned short i) : __half(static_cast<double>(i)) {}
    __half(long i) : __half(static_cast<long long>(i)) {}
    __half(unsigned long i) : __half(static_cast<unsigned long long>(i)) {}
    __half(long long i) : __half(qircu_hostrt::from_integer<float>(i, qircu_hostrt::rounding::nearest)) {}
    __half(unsigned long long i) : __half(qircu_hostrt::from_integer<float>(i, qircu_hostrt::rounding::nearest)) {}
    ///@}
    /// Replaces the bits.
    __half& operator=(const __half_raw& raw) {
        __x = raw.x;
        return *this;
    }
    /// The bits.
    operator __half_raw() const { return __half_raw{__x}; }
    /// The value, exact.
    operator float() const { return qircu_hostrt::half_value(__x); }
};

/// Two halves, x in the low 16 bits, aligned to their size as in CUDA.
struct __align__(4) __half2 {
    __half x;  ///< low half
    __half y;  ///< high half
    ///@{
    /// Uninitialised, from two halves, or from bits.
    __half2() = default;
    constexpr __half2(const __half& low, const __half& high) : x(low), y(high) {}
    constexpr __half2(const __half2_raw& raw) : x(__half_raw{raw.x}), y(__half_raw{raw.y}) {}
    ///@}
    /// Replaces the bits.
    __half2& operator=(const __half2_raw& raw) {
        x = __half_raw{raw.x};
        y = __half_raw{raw.y};
        return *this;
    }
    /// The bits.
    operator __half2_raw() const { return __half2_raw{x.__x, y.__x}; }
};

///@{
/// CUDA's short names.
typedef __half half;
typedef __half2 half2;
///@}

namespace qircu_hostrt {

/// The half of bits.
inline __half half_of_bits(unsigned int bits) { return __half(__half_raw{static_cast<unsigned short>(bits)}); }
/// The float result of an operation, rounded to half.
inline __half half_of(float f) { return half_of_bits(half_bits(f, 0, rounding::nearest)); }
/// f clamped to [0, 1]; NaN gives +0.
inline float saturate_unit(float f) { return f >= 1.0f ? 1.0f : (f > 0.0f ? f : 0.0f); }
/// a * b + c of half values, rounded once.
inline __half half_fma(__half a, __half b, __half c, bool saturate) {
    double hi, lo;
    two_sum(static_cast<double>(static_cast<float>(a)) * static_cast<float>(b), static_cast<float>(c), hi, lo);
    if (!std::isfinite(hi)) lo = 0;
    if (saturate) {
        if (std::isnan(hi) || hi <= 0) return half_of_bits(0);
        if (hi >= 1) return half_of_bits(0x3C00);
    }
    return half_of_bits(half_bits(hi, lo, rounding::nearest));
}

}  // namespace qircu_hostrt

///@{
/// Conversions from float and double, rounded to nearest even or in the mode of the suffix.
inline __half __float2half(float f) { return __half(f); }
inline __half __float2half_rn(float f) { return __half(f); }
inline __half __float2half_rz(float f) {
    return qircu_hostrt::half_of_bits(qircu_hostrt::half_bits(f, 0, qircu_hostrt::rounding::toward_zero));
}
inline __half __float2half_ru(float f) {
    return qircu_hostrt::half_of_bits(qircu_hostrt::half_bits(f, 0, qircu_hostrt::rounding::up));
}
inline __half __float2half_rd(float f) {
    return qircu_hostrt::half_of_bits(qircu_hostrt::half_bits(f, 0, qircu_hostrt::rounding::down));
}
inline __half __double2half(double d) { return __half(d); }
inline __half __int2half_rn(int i) { return __half(i); }
inline __half __uint2half_rn(unsigned int i) { return __half(i); }
inline __half __short2half_rn(short i) { return __half(i); }
inline __half __ushort2half_rn(unsigned short i) { return __half(i); }
inline __half2 __float2half2_rn(float f) { return __half2(__half(f), __half(f)); }
inline __half2 __floats2half2_rn(float low, float high) { return __half2(__half(low), __half(high)); }
inline __half2 __float22half2_rn(float2 f) { return __half2(__half(f.x), __half(f.y)); }
///@}

///@{
/// Conversions to float (exact) and to integers in the mode of the suffix, saturated; NaN gives 0.
inline float __half2float(__half h) { return static_cast<float>(h); }
inline float __low2float(__half2 h) { return static_cast<float>(h.x); }
inline float __high2float(__half2 h) { return static_cast<float>(h.y); }
inline float2 __half22float2(__half2 h) { return float2{static_cast<float>(h.x), static_cast<float>(h.y)}; }
inline int __half2int_rn(__half h) { return qircu_hostrt::to_integer<int>(h, qircu_hostrt::rounding::nearest); }
inline int __half2int_rz(__half h) { return qircu_hostrt::to_integer<int>(h, qircu_hostrt::rounding::toward_zero); }
inline int __half2int_ru(__half h) { return qircu_hostrt::to_integer<int>(h, qircu_hostrt::rounding::up); }
inline int __half2int_rd(__half h) { return qircu_hostrt::to_integer<int>(h, qircu_hostrt::rounding::down); }
inline short __half2short_rz(__half h) {
    return qircu_hostrt::to_integer<short>(h, qircu_hostrt::rounding::toward_zero);
}
inline unsigned int __half2uint_rz(__half h) {
    return qircu_hostrt::to_integer<unsigned int>(h, qircu_hostrt::rounding::toward_zero);
}
///@}

///@{
/// Bits as halves and halves as bits.
inline unsigned short __half_as_ushort(__half h) { return h.__x; }
inline short __half_as_short(__half h) { return static_cast<short>(h.__x); }
inline __half __ushort_as_half(unsigned short bits) { return qircu_hostrt::half_of_bits(bits); }
inline __half __short_as_half(short bits) { return qircu_hostrt::half_of_bits(static_cast<unsigned short>(bits)); }
///@}

///@{
/// Building and taking apart pairs.
inline __half2 __half2half2(__half h) { return __half2(h, h); }
inline __half2 __halves2half2(__half low, __half high) { return __half2(low, high); }
inline __half __low2half(__half2 h) { return h.x; }
inline __half __high2half(__half2 h) { return h.y; }
inline __half2 __low2half2(__half2 h) { return __half2(h.x, h.x); }
inline __half2 __high2half2(__half2 h) { return __half2(h.y, h.y); }
inline __half2 __lows2half2(__half2 a, __half2 b) { return __half2(a.x, b.x); }
inline __half2 __highs2half2(__half2 a, __half2 b) { return __half2(a.y, b.y); }
inline __half2 __lowhigh2highlow(__half2 h) { return __half2(h.y, h.x); }
///@}

///@{
/// Arithmetic, rounded to nearest even; _sat clamps the result to [0, 1].
inline __half __hadd(__half a, __half b) { return qircu_hostrt::half_of(static_cast<float>(a) + static_cast<float>(b)); }
inline __half __hsub(__half a, __half b) { return qircu_hostrt::half_of(static_cast<float>(a) - static_cast<float>(b)); }
inline __half __hmul(__half a, __half b) { return qircu_hostrt::half_of(static_cast<float>(a) * static_cast<float>(b)); }
inline __half __hdiv(__half a, __half b) { return qircu_hostrt::half_of(static_cast<float>(a) / static_cast<float>(b)); }
inline __half __hfma(__half a, __half b, __half c) { return qircu_hostrt::half_fma(a, b, c, false); }
inline __half __hadd_sat(__half a, __half b) {
    return qircu_hostrt::half_of(qircu_hostrt::saturate_unit(static_cast<float>(a) + static_cast<float>(b)));
}
inline __half __hsub_sat(__half a, __half b) {
    return qircu_hostrt::half_of(qircu_hostrt::saturate_unit(static_cast<float>(a) - static_cast<float>(b)));
}
inline __half __hmul_sat(__half a, __half b) {
    return qircu_hostrt::half_of(qircu_hostrt::saturate_unit(static_cast<float>(a) * static_cast<float>(b)));
}
inline __half __hfma_sat(__half a, __half b, __half c) { return qircu_hostrt::half_fma(a, b, c, true); }
inline __half __hneg(__half a) { return qircu_hostrt::half_of_bits(a.__x ^ 0x8000u); }
inline __half __habs(__half a) { return qircu_hostrt::half_of_bits(a.__x & 0x7FFFu); }
///@}

///@{
/// Comparisons: ordered ones are false where a NaN takes part, the u forms true.
inline bool __heq(__half a, __half b) { return static_cast<float>(a) == static_cast<float>(b); }
inline bool __hne(__half a, __half b) {
    const float x = a, y = b;
    return x < y || x > y;
}
inline bool __hlt(__half a, __half b) { return static_cast<float>(a) < static_cast<float>(b); }
inline bool __hle(__half a, __half b) { return static_cast<float>(a) <= static_cast<float>(b); }
inline bool __hgt(__half a, __half b) { return static_cast<float>(a) > static_cast<float>(b); }
inline bool __hge(__half a, __half b) { return static_cast<float>(a) >= static_cast<float>(b); }
inline bool __hequ(__half a, __half b) { return !__hne(a, b); }
inline bool __hneu(__half a, __half b) { return !__heq(a, b); }
inline bool __hltu(__half a, __half b) { return !__hge(a, b); }
inline bool __hleu(__half a, __half b) { return !__hgt(a, b); }
inline bool __hgtu(__half a, __half b) { return !__hle(a, b); }
inline bool __hgeu(__half a, __half b) { return !__hlt(a, b); }
inline bool __hisnan(__half a) { return (a.__x & 0x7FFFu) > 0x7C00u; }
/// -1 for -infinity, 1 for +infinity, 0 otherwise.
inline int __hisinf(__half a) { return a.__x == 0x7C00u ? 1 : (a.__x == 0xFC00u ? -1 : 0); }
/// The larger and smaller: a NaN gives way to the other operand, +0 is larger than -0.
inline __half __hmax(__half a, __half b) {
    if (__hisnan(a)) return __hisnan(b) ? qircu_hostrt::half_of_bits(0x7FFF) : b;
    if (__hisnan(b) || __hgt(a, b)) return a;
    if (__hlt(a, b)) return b;
    return qircu_hostrt::half_of_bits(a.__x & b.__x);
}
/// See __hmax.
inline __half __hmin(__half a, __half b) {
    if (__hisnan(a)) return __hisnan(b) ? qircu_hostrt::half_of_bits(0x7FFF) : b;
    if (__hisnan(b) || __hlt(a, b)) return a;
    if (__hgt(a, b)) return b;
    return qircu_hostrt::half_of_bits(a.__x | b.__x);
}
///@}

///@{
/// Math functions: the float function's result rounded to half.
inline __half hsqrt(__half a) { return qircu_hostrt::half_of(::sqrtf(a)); }
inline __half hrsqrt(__half a) { return qircu_hostrt::half_of(1.0f / ::sqrtf(a)); }
inline __half hrcp(__half a) { return qircu_hostrt::half_of(1.0f / static_cast<float>(a)); }
inline __half hexp(__half a) { return qircu_hostrt::half_of(::expf(a)); }
inline __half hexp2(__half a) { return qircu_hostrt::half_of(::exp2f(a)); }
inline __half hexp10(__half a) { return qircu_hostrt::half_of(::powf(10.0f, a)); }
inline __half hlog(__half a) { return qircu_hostrt::half_of(::logf(a)); }
inline __half hlog2(__half a) { return qircu_hostrt::half_of(::log2f(a)); }
inline __half hlog10(__half a) { return qircu_hostrt::half_of(::log10f(a)); }
inline __half hsin(__half a) { return qircu_hostrt::half_of(::sinf(a)); }
inline __half hcos(__half a) { return qircu_hostrt::half_of(::cosf(a)); }
inline __half htrunc(__half a) { return qircu_hostrt::half_of(::truncf(a)); }
inline __half hceil(__half a) { return qircu_hostrt::half_of(::ceilf(a)); }
inline __half hfloor(__half a) { return qircu_hostrt::half_of(::floorf(a)); }
inline __half hrint(__half a) {
    return qircu_hostrt::half_of(static_cast<float>(qircu_hostrt::round_integral(a, qircu_hostrt::rounding::nearest)));
}
///@}

/// Applies a half function to both halves of a pair.
#define QIRCU_HOSTRT_HALF2_UNARY(name2, name)                                       \
    inline __half2 name2(__half2 a) { return __half2(name(a.x), name(a.y)); }
/// Applies a binary half function to the pairs' low and high halves.
#define QIRCU_HOSTRT_HALF2_BINARY(name2, name)                                                     \
    inline __half2 name2(__half2 a, __half2 b) { return __half2(name(a.x, b.x), name(a.y, b.y)); }
/// A lane-wise comparison as 1.0 or 0.0 per lane, and as a bool that holds for both lanes.
#define QIRCU_HOSTRT_HALF2_COMPARE(name2, bool_name2, name)                                              \
    inline __half2 name2(__half2 a, __half2 b) {                                                         \
        return __half2(qircu_hostrt::half_of_bits(name(a.x, b.x) ? 0x3C00u : 0u),                        \
                       qircu_hostrt::half_of_bits(name(a.y, b.y) ? 0x3C00u : 0u));                       \
    }                                                                                                    \
    inline bool bool_name2(__half2 a, __half2 b) { return name(a.x, b.x) && name(a.y, b.y); }

///@{
/// The pair forms, lane by lane.
QIRCU_HOSTRT_HALF2_BINARY(__hadd2, __hadd)
QIRCU_HOSTRT_HALF2_BINARY(__hsub2, __hsub)
QIRCU_HOSTRT_HALF2_BINARY(__hmul2, __hmul)
QIRCU_HOSTRT_HALF2_BINARY(__h2div, __hdiv)
QIRCU_HOSTRT_HALF2_BINARY(__hadd2_sat, __hadd_sat)
QIRCU_HOSTRT_HALF2_BINARY(__hsub2_sat, __hsub_sat)
QIRCU_HOSTRT_HALF2_BINARY(__hmul2_sat, __hmul_sat)
QIRCU_HOSTRT_HALF2_BINARY(__hmax2, __hmax)
QIRCU_HOSTRT_HALF2_BINARY(__hmin2, __hmin)
QIRCU_HOSTRT_HALF2_UNARY(__hneg2, __hneg)
QIRCU_HOSTRT_HALF2_UNARY(__habs2, __habs)
QIRCU_HOSTRT_HALF2_UNARY(h2sqrt, hsqrt)
QIRCU_HOSTRT_HALF2_UNARY(h2rsqrt, hrsqrt)
QIRCU_HOSTRT_HALF2_UNARY(h2rcp, hrcp)
QIRCU_HOSTRT_HALF2_UNARY(h2exp, hexp)
QIRCU_HOSTRT_HALF2_UNARY(h2exp2, hexp2)
QIRCU_HOSTRT_HALF2_UNARY(h2exp10, hexp10)
QIRCU_HOSTRT_HALF2_UNARY(h2log, hlog)
QIRCU_HOSTRT_HALF2_UNARY(h2log2, hlog2)
QIRCU_HOSTRT_HALF2_UNARY(h2log10, hlog10)
QIRCU_HOSTRT_HALF2_UNARY(h2sin, hsin)
QIRCU_HOSTRT_HALF2_UNARY(h2cos, hcos)
QIRCU_HOSTRT_HALF2_UNARY(h2trunc, htrunc)
QIRCU_HOSTRT_HALF2_UNARY(h2ceil, hceil)
QIRCU_HOSTRT_HALF2_UNARY(h2floor, hfloor)
QIRCU_HOSTRT_HALF2_UNARY(h2rint, hrint)
QIRCU_HOSTRT_HALF2_COMPARE(__heq2, __hbeq2, __heq)
QIRCU_HOSTRT_HALF2_COMPARE(__hne2, __hbne2, __hne)
QIRCU_HOSTRT_HALF2_COMPARE(__hlt2, __hblt2, __hlt)
QIRCU_HOSTRT_HALF2_COMPARE(__hle2, __hble2, __hle)
QIRCU_HOSTRT_HALF2_COMPARE(__hgt2, __hbgt2, __hgt)
QIRCU_HOSTRT_HALF2_COMPARE(__hge2, __hbge2, __hge)
inline __half2 __hfma2(__half2 a, __half2 b, __half2 c) { return __half2(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y)); }
inline __half2 __hfma2_sat(__half2 a, __half2 b, __half2 c) {
    return __half2(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));
}
inline __half2 __hisnan2(__half2 a) {
    return __half2(qircu_hostrt::half_of_bits(__hisnan(a.x) ? 0x3C00u : 0u),
                   qircu_hostrt::half_of_bits(__hisnan(a.y) ? 0x3C00u : 0u));
}
///@}

#undef QIRCU_HOSTRT_HALF2_COMPARE
#undef QIRCU_HOSTRT_HALF2_BINARY
#undef QIRCU_HOSTRT_HALF2_UNARY

///@{
/// C++ operators of __half, as the functions above.
inline __half operator+(const __half& a, const __half& b) { return __hadd(a, b); }
inline __half operator-(const __half& a, const __half& b) { return __hsub(a, b); }
inline __half operator*(const __half& a, const __half& b) { return __hmul(a, b); }
inline __half operator/(const __half& a, const __half& b) { return __hdiv(a, b); }
inline __half operator+(const __half& a) { return a; }
inline __half operator-(const __half& a) { return __hneg(a); }
inline __half& operator+=(__half& a, const __half& b) { return a = __hadd(a, b); }
inline __half& operator-=(__half& a, const __half& b) { return a = __hsub(a, b); }
inline __half& operator*=(__half& a, const __half& b) { return a = __hmul(a, b); }
inline __half& operator/=(__half& a, const __half& b) { return a = __hdiv(a, b); }
inline __half& operator++(__half& a) { return a = __hadd(a, __half(1.0f)); }
inline __half& operator--(__half& a) { return a = __hsub(a, __half(1.0f)); }
inline __half operator++(__half& a, int) {
    const __half old = a;
    ++a;
    return old;
}
inline __half operator--(__half& a, int) {
    const __half old = a;
    --a;
    return old;
}
inline bool operator==(const __half& a, const __half& b) { return __heq(a, b); }
inline bool operator!=(const __half& a, const __half& b) { return __hneu(a, b); }
inline bool operator<(const __half& a, const __half& b) { return __hlt(a, b); }
inline bool operator<=(const __half& a, const __half& b) { return __hle(a, b); }
inline bool operator>(const __half& a, const __half& b) { return __hgt(a, b); }
inline bool operator>=(const __half& a, const __half& b) { return __hge(a, b); }
///@}

///@{
/// C++ operators of __half2, lane by lane; == and != hold for both lanes.
inline __half2 operator+(const __half2& a, const __half2& b) { return __hadd2(a, b); }
inline __half2 operator-(const __half2& a, const __half2& b) { return __hsub2(a, b); }
inline __half2 operator*(const __half2& a, const __half2& b) { return __hmul2(a, b); }
inline __half2 operator/(const __half2& a, const __half2& b) { return __h2div(a, b); }
inline __half2 operator+(const __half2& a) { return a; }
inline __half2 operator-(const __half2& a) { return __hneg2(a); }
inline __half2& operator+=(__half2& a, const __half2& b) { return a = __hadd2(a, b); }
inline __half2& operator-=(__half2& a, const __half2& b) { return a = __hsub2(a, b); }
inline __half2& operator*=(__half2& a, const __half2& b) { return a = __hmul2(a, b); }
inline __half2& operator/=(__half2& a, const __half2& b) { return a = __h2div(a, b); }
inline bool operator==(const __half2& a, const __half2& b) { return __hbeq2(a, b); }
inline bool operator!=(const __half2& a, const __half2& b) { return !__hbeq2(a, b); }
///@}

#endif
