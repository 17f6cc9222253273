/// @file
/// CUDA's bfloat16 types __nv_bfloat16 and __nv_bfloat162 (cuda_bf16.h): the
/// upper 16 bits of an IEEE 754 binary32, conversions in every rounding mode,
/// arithmetic, comparisons and the C++ operators.
///
/// Arithmetic is the float operation rounded once more to bfloat16, which is
/// the correctly rounded result for + - * / and the square root (float holds
/// more than twice bfloat16's precision); the fused multiply-add rounds the
/// exact value once. The other math functions round the float library's result.
#ifndef QIRCU_HOSTRT_BF16_HPP
#define QIRCU_HOSTRT_BF16_HPP

#include <cmath>
#include <cstring>

#include "qircu_hostrt_device.hpp"
#include "qircu_hostrt_fp16.hpp"
#include "qircu_hostrt_rounding.hpp"

///@{
/// The bits of a bfloat16 and of a pair, without conversions.
struct __nv_bfloat16_raw {
    unsigned short x;  ///< the bits
};
/// The bits of a pair of bfloat16s.
struct __align__(4) __nv_bfloat162_raw {
    unsigned short x;  ///< the low one's bits
    unsigned short y;  ///< the high one's bits
};
///@}

namespace qircu_hostrt {

/// The bfloat16 bits of f rounded in `mode`; NaN gives the canonical NaN 0x7FFF.
inline unsigned short bfloat16_bits(float f, rounding mode) {
    unsigned int u;
    std::memcpy(&u, &f, sizeof u);
    if ((u & 0x7FFFFFFFu) > 0x7F800000u) return 0x7FFF;
    const bool negative = (u >> 31) != 0;
    unsigned int high = (u & 0x7FFFFFFFu) >> 16;
    const unsigned int low = u & 0xFFFFu;
    // Exponent and significand add up, so one more step carries into the next binade (or infinity).
    switch (mode) {
        case rounding::nearest: high += low > 0x8000u || (low == 0x8000u && (high & 1u) != 0); break;
        case rounding::toward_zero: break;
        case rounding::up: high += !negative && low != 0; break;
        case rounding::down: high += negative && low != 0; break;
    }
    return static_cast<unsigned short>((negative ? 0x8000u : 0u) | high);
}

/// hi + lo (lo the exact rest of hi) rounded to float toward zero, its last
/// bit set when that was inexact: rounding this once more to bfloat16 in any
/// mode rounds hi + lo once.
inline float odd_float(double hi, double lo) {
    float f = to_float(hi, rounding::toward_zero);
    if (std::isnan(hi) || std::isinf(hi)) return static_cast<float>(hi);
    const bool inexact = f != hi || lo != 0;
    if (f == hi && lo != 0 && (lo < 0) != (hi < 0)) f = std::nextafter(f, 0.0f);
    if (inexact) {
        unsigned int u;
        std::memcpy(&u, &f, sizeof u);
        u |= 1u;
        std::memcpy(&f, &u, sizeof u);
    }
    return f;
}

/// The value of bfloat16 bits, exact.
inline float bfloat16_value(unsigned short b) {
    const unsigned int u = static_cast<unsigned int>(b) << 16;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

}  // namespace qircu_hostrt

/// A bfloat16 number: the sign, 8 exponent bits and 7 significand bits of a float.
struct __align__(2) __nv_bfloat16 {
    unsigned short __x;  ///< the bits

    ///@{
    /// Uninitialised, from bits, or from a number rounded to nearest even.
    __nv_bfloat16() = default;
    constexpr __nv_bfloat16(const __nv_bfloat16_raw& raw) : __x(raw.x) {}
    __nv_bfloat16(float f) : __x(qircu_hostrt::bfloat16_bits(f, qircu_hostrt::rounding::nearest)) {}
    __nv_bfloat16(double d)
        : __x(qircu_hostrt::bfloat16_bits(qircu_hostrt::odd_float(d, 0), qircu_hostrt::rounding::nearest)) {}
    __nv_bfloat16(int i) : __nv_bfloat16(static_cast<double>(i)) {}
    __nv_bfloat16(unsigned int i) : __nv_bfloat16(static_cast<double>(i)) {}
    __nv_bfloat16(short i) : __nv_bfloat16(static_cast<double>(i)) {}
    __nv_bfloat16(unsigned short i) : __nv_bfloat16(static_cast<double>(i)) {}
    __nv_bfloat16(long i) : __nv_bfloat16(static_cast<long long>(i)) {}
    __nv_bfloat16(unsigned long i) : __nv_bfloat16(static_cast<unsigned long long>(i)) {}
    __nv_bfloat16(long long i) { *this = from_integer(i); }
    __nv_bfloat16(unsigned long long i) { *this = from_integer(i); }
    ///@}
    /// Replaces the bits.
    __nv_bfloat16& operator=(const __nv_bfloat16_raw& raw) {
        __x = raw.x;
        return *this;
    }
    /// The bits.
    operator __nv_bfloat16_raw() const { return __nv_bfloat16_raw{__x}; }
    /// The value, exact.
    operator float() const { return qircu_hostrt::bfloat16_value(__x); }

private:
    template <typename I>
    static __nv_bfloat16 from_integer(I i) {
        double hi, lo;
        qircu_hostrt::integer_split(i, hi, lo);
        return __nv_bfloat16_raw{qircu_hostrt::bfloat16_bits(qircu_hostrt::odd_float(hi, lo),
                                                             qircu_hostrt::rounding::nearest)};
    }
};

/// Two bfloat16 numbers, x in the low 16 bits, aligned to their size as in CUDA.
struct __align__(4) __nv_bfloat162 {
    __nv_bfloat16 x;  ///< low
    __nv_bfloat16 y;  ///< high
    ///@{
    /// Uninitialised, from two, or from bits.
    __nv_bfloat162() = default;
    constexpr __nv_bfloat162(const __nv_bfloat16& low, const __nv_bfloat16& high) : x(low), y(high) {}
    constexpr __nv_bfloat162(const __nv_bfloat162_raw& raw)
        : x(__nv_bfloat16_raw{raw.x}), y(__nv_bfloat16_raw{raw.y}) {}
    ///@}
    /// Replaces the bits.
    __nv_bfloat162& operator=(const __nv_bfloat162_raw& raw) {
        x = __nv_bfloat16_raw{raw.x};
        y = __nv_bfloat16_raw{raw.y};
        return *this;
    }
    /// The bits.
    operator __nv_bfloat162_raw() const { return __nv_bfloat162_raw{x.__x, y.__x}; }
};

///@{
/// CUDA's short names.
typedef __nv_bfloat16 nv_bfloat16;
typedef __nv_bfloat162 nv_bfloat162;
///@}

namespace qircu_hostrt {

/// The bfloat16 of bits.
inline __nv_bfloat16 bfloat16_of_bits(unsigned int bits) {
    return __nv_bfloat16(__nv_bfloat16_raw{static_cast<unsigned short>(bits)});
}
/// f rounded to bfloat16 in `mode`.
inline __nv_bfloat16 bfloat16_of(float f, rounding mode = rounding::nearest) {
    return bfloat16_of_bits(bfloat16_bits(f, mode));
}
/// d (or an integer, exactly as a double) rounded to bfloat16 once in `mode`.
inline __nv_bfloat16 bfloat16_of_double(double d, rounding mode) { return bfloat16_of(odd_float(d, 0), mode); }
/// An integer rounded to bfloat16 once in `mode`.
template <typename I>
__nv_bfloat16 bfloat16_of_integer(I i, rounding mode) {
    double hi, lo;
    integer_split(i, hi, lo);
    return bfloat16_of(odd_float(hi, lo), mode);
}
/// a * b + c of bfloat16 values, rounded once; `relu` gives 0 for negative results.
inline __nv_bfloat16 bfloat16_fma(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c, bool saturate, bool relu) {
    double hi, lo;
    two_sum(static_cast<double>(static_cast<float>(a)) * static_cast<float>(b), static_cast<float>(c), hi, lo);
    if (!std::isfinite(hi)) lo = 0;
    if (saturate) {
        if (std::isnan(hi) || hi <= 0) return bfloat16_of_bits(0);
        if (hi >= 1) return bfloat16_of_bits(0x3F80);
    }
    if (relu && !std::isnan(hi) && hi < 0) return bfloat16_of_bits(0);
    return bfloat16_of(odd_float(hi, lo), rounding::nearest);
}

}  // namespace qircu_hostrt

///@{
/// Conversions from float and double, rounded to nearest even or in the mode of the suffix.
inline __nv_bfloat16 __float2bfloat16(float f) { return __nv_bfloat16(f); }
inline __nv_bfloat16 __float2bfloat16_rn(float f) { return __nv_bfloat16(f); }
inline __nv_bfloat16 __float2bfloat16_rz(float f) {
    return qircu_hostrt::bfloat16_of(f, qircu_hostrt::rounding::toward_zero);
}
inline __nv_bfloat16 __float2bfloat16_ru(float f) { return qircu_hostrt::bfloat16_of(f, qircu_hostrt::rounding::up); }
inline __nv_bfloat16 __float2bfloat16_rd(float f) { return qircu_hostrt::bfloat16_of(f, qircu_hostrt::rounding::down); }
inline __nv_bfloat16 __double2bfloat16(double d) { return __nv_bfloat16(d); }
inline __nv_bfloat162 __float2bfloat162_rn(float f) { return __nv_bfloat162(__nv_bfloat16(f), __nv_bfloat16(f)); }
inline __nv_bfloat162 __floats2bfloat162_rn(float low, float high) {
    return __nv_bfloat162(__nv_bfloat16(low), __nv_bfloat16(high));
}
inline __nv_bfloat162 __float22bfloat162_rn(float2 f) { return __floats2bfloat162_rn(f.x, f.y); }
///@}

/// Conversions from the integer types `name` in the modes of the suffixes.
#define QIRCU_HOSTRT_BF16_FROM_INTEGER(name, I)                                                             \
    inline __nv_bfloat16 __##name##2bfloat16_rn(I i) {                                                      \
        return qircu_hostrt::bfloat16_of_integer(i, qircu_hostrt::rounding::nearest);                       \
    }                                                                                                       \
    inline __nv_bfloat16 __##name##2bfloat16_rz(I i) {                                                      \
        return qircu_hostrt::bfloat16_of_integer(i, qircu_hostrt::rounding::toward_zero);                   \
    }                                                                                                       \
    inline __nv_bfloat16 __##name##2bfloat16_ru(I i) {                                                      \
        return qircu_hostrt::bfloat16_of_integer(i, qircu_hostrt::rounding::up);                            \
    }                                                                                                       \
    inline __nv_bfloat16 __##name##2bfloat16_rd(I i) {                                                      \
        return qircu_hostrt::bfloat16_of_integer(i, qircu_hostrt::rounding::down);                          \
    }
/// Conversions to the integer types `name` in the modes of the suffixes, saturated; NaN gives 0.
#define QIRCU_HOSTRT_BF16_TO_INTEGER(name, I)                                                               \
    inline I __bfloat162##name##_rn(__nv_bfloat16 b) {                                                      \
        return qircu_hostrt::to_integer<I>(b, qircu_hostrt::rounding::nearest);                             \
    }                                                                                                       \
    inline I __bfloat162##name##_rz(__nv_bfloat16 b) {                                                      \
        return qircu_hostrt::to_integer<I>(b, qircu_hostrt::rounding::toward_zero);                         \
    }                                                                                                       \
    inline I __bfloat162##name##_ru(__nv_bfloat16 b) {                                                      \
        return qircu_hostrt::to_integer<I>(b, qircu_hostrt::rounding::up);                                  \
    }                                                                                                       \
    inline I __bfloat162##name##_rd(__nv_bfloat16 b) {                                                      \
        return qircu_hostrt::to_integer<I>(b, qircu_hostrt::rounding::down);                                \
    }
///@{
/// Integer conversions.
QIRCU_HOSTRT_BF16_FROM_INTEGER(int, int)
QIRCU_HOSTRT_BF16_FROM_INTEGER(uint, unsigned int)
QIRCU_HOSTRT_BF16_FROM_INTEGER(short, short)
QIRCU_HOSTRT_BF16_FROM_INTEGER(ushort, unsigned short)
QIRCU_HOSTRT_BF16_FROM_INTEGER(ll, long long)
QIRCU_HOSTRT_BF16_FROM_INTEGER(ull, unsigned long long)
QIRCU_HOSTRT_BF16_TO_INTEGER(int, int)
QIRCU_HOSTRT_BF16_TO_INTEGER(uint, unsigned int)
QIRCU_HOSTRT_BF16_TO_INTEGER(short, short)
QIRCU_HOSTRT_BF16_TO_INTEGER(ushort, unsigned short)
QIRCU_HOSTRT_BF16_TO_INTEGER(ll, long long)
QIRCU_HOSTRT_BF16_TO_INTEGER(ull, unsigned long long)
///@}
#undef QIRCU_HOSTRT_BF16_TO_INTEGER
#undef QIRCU_HOSTRT_BF16_FROM_INTEGER

///@{
/// Conversions to float, exact.
inline float __bfloat162float(__nv_bfloat16 b) { return static_cast<float>(b); }
inline float __low2float(__nv_bfloat162 b) { return static_cast<float>(b.x); }
inline float __high2float(__nv_bfloat162 b) { return static_cast<float>(b.y); }
inline float2 __bfloat1622float2(__nv_bfloat162 b) { return float2{static_cast<float>(b.x), static_cast<float>(b.y)}; }
///@}

///@{
/// Bits as bfloat16 and bfloat16 as bits.
inline unsigned short __bfloat16_as_ushort(__nv_bfloat16 b) { return b.__x; }
inline short __bfloat16_as_short(__nv_bfloat16 b) { return static_cast<short>(b.__x); }
inline __nv_bfloat16 __ushort_as_bfloat16(unsigned short bits) { return qircu_hostrt::bfloat16_of_bits(bits); }
inline __nv_bfloat16 __short_as_bfloat16(short bits) {
    return qircu_hostrt::bfloat16_of_bits(static_cast<unsigned short>(bits));
}
///@}

///@{
/// Building and taking apart pairs.
inline __nv_bfloat162 __bfloat162bfloat162(__nv_bfloat16 b) { return __nv_bfloat162(b, b); }
inline __nv_bfloat162 __halves2bfloat162(__nv_bfloat16 low, __nv_bfloat16 high) { return __nv_bfloat162(low, high); }
inline __nv_bfloat16 __low2bfloat16(__nv_bfloat162 b) { return b.x; }
inline __nv_bfloat16 __high2bfloat16(__nv_bfloat162 b) { return b.y; }
inline __nv_bfloat162 __low2bfloat162(__nv_bfloat162 b) { return __nv_bfloat162(b.x, b.x); }
inline __nv_bfloat162 __high2bfloat162(__nv_bfloat162 b) { return __nv_bfloat162(b.y, b.y); }
inline __nv_bfloat162 __lows2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) { return __nv_bfloat162(a.x, b.x); }
inline __nv_bfloat162 __highs2bfloat162(__nv_bfloat162 a, __nv_bfloat162 b) { return __nv_bfloat162(a.y, b.y); }
inline __nv_bfloat162 __lowhigh2highlow(__nv_bfloat162 b) { return __nv_bfloat162(b.y, b.x); }
///@}

#include "qircu_hostrt_bf16_arithmetic.hpp"

#endif
