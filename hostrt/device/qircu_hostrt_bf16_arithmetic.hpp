/// @file
/// Arithmetic, comparisons, math functions and C++ operators of CUDA's
/// bfloat16 types, overloading the names that __half has. Included by
/// qircu_hostrt_bf16.hpp.
#ifndef QIRCU_HOSTRT_BF16_ARITHMETIC_HPP
#define QIRCU_HOSTRT_BF16_ARITHMETIC_HPP

#include <cmath>

namespace qircu_hostrt {

/// The float result of an operation, rounded to bfloat16 (rounding to nearest even).
inline __nv_bfloat16 bf(float f) { return bfloat16_of(f); }

}  // namespace qircu_hostrt

///@{
/// Arithmetic, rounded to nearest even; _sat clamps the result to [0, 1], _relu negative results to 0.
inline __nv_bfloat16 __hadd(__nv_bfloat16 a, __nv_bfloat16 b) { return qircu_hostrt::bf(float(a) + float(b)); }
inline __nv_bfloat16 __hsub(__nv_bfloat16 a, __nv_bfloat16 b) { return qircu_hostrt::bf(float(a) - float(b)); }
inline __nv_bfloat16 __hmul(__nv_bfloat16 a, __nv_bfloat16 b) { return qircu_hostrt::bf(float(a) * float(b)); }
inline __nv_bfloat16 __hdiv(__nv_bfloat16 a, __nv_bfloat16 b) { return qircu_hostrt::bf(float(a) / float(b)); }
inline __nv_bfloat16 __hadd_sat(__nv_bfloat16 a, __nv_bfloat16 b) {
    return qircu_hostrt::bf(qircu_hostrt::saturate_unit(float(a) + float(b)));
}
inline __nv_bfloat16 __hsub_sat(__nv_bfloat16 a, __nv_bfloat16 b) {
    return qircu_hostrt::bf(qircu_hostrt::saturate_unit(float(a) - float(b)));
}
inline __nv_bfloat16 __hmul_sat(__nv_bfloat16 a, __nv_bfloat16 b) {
    return qircu_hostrt::bf(qircu_hostrt::saturate_unit(float(a) * float(b)));
}
inline __nv_bfloat16 __hfma(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c) {
    return qircu_hostrt::bfloat16_fma(a, b, c, false, false);
}
inline __nv_bfloat16 __hfma_sat(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c) {
    return qircu_hostrt::bfloat16_fma(a, b, c, true, false);
}
inline __nv_bfloat16 __hfma_relu(__nv_bfloat16 a, __nv_bfloat16 b, __nv_bfloat16 c) {
    return qircu_hostrt::bfloat16_fma(a, b, c, false, true);
}
inline __nv_bfloat16 __hneg(__nv_bfloat16 a) { return qircu_hostrt::bfloat16_of_bits(a.__x ^ 0x8000u); }
inline __nv_bfloat16 __habs(__nv_bfloat16 a) { return qircu_hostrt::bfloat16_of_bits(a.__x & 0x7FFFu); }
///@}

///@{
/// Comparisons: ordered ones are false where a NaN takes part, the u forms true.
inline bool __heq(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) == float(b); }
inline bool __hne(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) < float(b) || float(a) > float(b); }
inline bool __hlt(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) < float(b); }
inline bool __hle(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) <= float(b); }
inline bool __hgt(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) > float(b); }
inline bool __hge(__nv_bfloat16 a, __nv_bfloat16 b) { return float(a) >= float(b); }
inline bool __hequ(__nv_bfloat16 a, __nv_bfloat16 b) { return !__hne(a, b); }
inline bool __hneu(__nv_bfloat16 a, __nv_bfloat16 b) { return !__heq(a, b); }
inline bool __hltu(__nv_bfloat16 a, __nv_bfloat16 b) { return !__hge(a, b); }
inline bool __hleu(__nv_bfloat16 a, __nv_bfloat16 b) { return !__hgt(a, b); }
inline bool __hgtu(__nv_bfloat16 a, __nv_bfloat16 b) { return !__hle(a, b); }
inline bool __hgeu(__nv_bfloat16 a, __nv_bfloat16 b) { return !__hlt(a, b); }
inline bool __hisnan(__nv_bfloat16 a) { return (a.__x & 0x7FFFu) > 0x7F80u; }
/// -1 for -infinity, 1 for +infinity, 0 otherwise.
inline int __hisinf(__nv_bfloat16 a) { return a.__x == 0x7F80u ? 1 : (a.__x == 0xFF80u ? -1 : 0); }
/// The larger and smaller: a NaN gives way to the other operand, +0 is larger than -0.
inline __nv_bfloat16 __hmax(__nv_bfloat16 a, __nv_bfloat16 b) {
    if (__hisnan(a)) return __hisnan(b) ? qircu_hostrt::bfloat16_of_bits(0x7FFF) : b;
    if (__hisnan(b) || __hgt(a, b)) return a;
    if (__hlt(a, b)) return b;
    return qircu_hostrt::bfloat16_of_bits(a.__x & b.__x);
}
/// See __hmax.
inline __nv_bfloat16 __hmin(__nv_bfloat16 a, __nv_bfloat16 b) {
    if (__hisnan(a)) return __hisnan(b) ? qircu_hostrt::bfloat16_of_bits(0x7FFF) : b;
    if (__hisnan(b) || __hlt(a, b)) return a;
    if (__hgt(a, b)) return b;
    return qircu_hostrt::bfloat16_of_bits(a.__x | b.__x);
}
///@}

///@{
/// Math functions: the float function's result rounded to bfloat16.
inline __nv_bfloat16 hsqrt(__nv_bfloat16 a) { return qircu_hostrt::bf(::sqrtf(a)); }
inline __nv_bfloat16 hrsqrt(__nv_bfloat16 a) { return qircu_hostrt::bf(1.0f / ::sqrtf(a)); }
inline __nv_bfloat16 hrcp(__nv_bfloat16 a) { return qircu_hostrt::bf(1.0f / float(a)); }
inline __nv_bfloat16 hexp(__nv_bfloat16 a) { return qircu_hostrt::bf(::expf(a)); }
inline __nv_bfloat16 hexp2(__nv_bfloat16 a) { return qircu_hostrt::bf(::exp2f(a)); }
inline __nv_bfloat16 hexp10(__nv_bfloat16 a) { return qircu_hostrt::bf(::powf(10.0f, a)); }
inline __nv_bfloat16 hlog(__nv_bfloat16 a) { return qircu_hostrt::bf(::logf(a)); }
inline __nv_bfloat16 hlog2(__nv_bfloat16 a) { return qircu_hostrt::bf(::log2f(a)); }
inline __nv_bfloat16 hlog10(__nv_bfloat16 a) { return qircu_hostrt::bf(::log10f(a)); }
inline __nv_bfloat16 hsin(__nv_bfloat16 a) { return qircu_hostrt::bf(::sinf(a)); }
inline __nv_bfloat16 hcos(__nv_bfloat16 a) { return qircu_hostrt::bf(::cosf(a)); }
inline __nv_bfloat16 htanh(__nv_bfloat16 a) { return qircu_hostrt::bf(::tanhf(a)); }
inline __nv_bfloat16 htrunc(__nv_bfloat16 a) { return qircu_hostrt::bf(::truncf(a)); }
inline __nv_bfloat16 hceil(__nv_bfloat16 a) { return qircu_hostrt::bf(::ceilf(a)); }
inline __nv_bfloat16 hfloor(__nv_bfloat16 a) { return qircu_hostrt::bf(::floorf(a)); }
inline __nv_bfloat16 hrint(__nv_bfloat16 a) {
    return qircu_hostrt::bf(static_cast<float>(qircu_hostrt::round_integral(a, qircu_hostrt::rounding::nearest)));
}
///@}

/// Applies a bfloat16 function to both halves of a pair.
#define QIRCU_HOSTRT_BF162_UNARY(name2, name) \
    inline __nv_bfloat162 name2(__nv_bfloat162 a) { return __nv_bfloat162(name(a.x), name(a.y)); }
/// Applies a binary bfloat16 function to the pairs' low and high halves.
#define QIRCU_HOSTRT_BF162_BINARY(name2, name)                                \
    inline __nv_bfloat162 name2(__nv_bfloat162 a, __nv_bfloat162 b) {         \
        return __nv_bfloat162(name(a.x, b.x), name(a.y, b.y));                \
    }
/// A lane-wise comparison as 1.0 or 0.0 per lane, and as a bool that holds for both lanes.
#define QIRCU_HOSTRT_BF162_COMPARE(name2, bool_name2, name)                                                   \
    inline __nv_bfloat162 name2(__nv_bfloat162 a, __nv_bfloat162 b) {                                         \
        return __nv_bfloat162(qircu_hostrt::bfloat16_of_bits(name(a.x, b.x) ? 0x3F80u : 0u),                  \
                              qircu_hostrt::bfloat16_of_bits(name(a.y, b.y) ? 0x3F80u : 0u));                 \
    }                                                                                                         \
    inline bool bool_name2(__nv_bfloat162 a, __nv_bfloat162 b) { return name(a.x, b.x) && name(a.y, b.y); }

///@{
/// The pair forms, lane by lane.
QIRCU_HOSTRT_BF162_BINARY(__hadd2, __hadd)
QIRCU_HOSTRT_BF162_BINARY(__hsub2, __hsub)
QIRCU_HOSTRT_BF162_BINARY(__hmul2, __hmul)
QIRCU_HOSTRT_BF162_BINARY(__h2div, __hdiv)
QIRCU_HOSTRT_BF162_BINARY(__hadd2_sat, __hadd_sat)
QIRCU_HOSTRT_BF162_BINARY(__hsub2_sat, __hsub_sat)
QIRCU_HOSTRT_BF162_BINARY(__hmul2_sat, __hmul_sat)
QIRCU_HOSTRT_BF162_BINARY(__hmax2, __hmax)
QIRCU_HOSTRT_BF162_BINARY(__hmin2, __hmin)
QIRCU_HOSTRT_BF162_UNARY(__hneg2, __hneg)
QIRCU_HOSTRT_BF162_UNARY(__habs2, __habs)
QIRCU_HOSTRT_BF162_UNARY(h2sqrt, hsqrt)
QIRCU_HOSTRT_BF162_UNARY(h2rsqrt, hrsqrt)
QIRCU_HOSTRT_BF162_UNARY(h2rcp, hrcp)
QIRCU_HOSTRT_BF162_UNARY(h2exp, hexp)
QIRCU_HOSTRT_BF162_UNARY(h2exp2, hexp2)
QIRCU_HOSTRT_BF162_UNARY(h2exp10, hexp10)
QIRCU_HOSTRT_BF162_UNARY(h2log, hlog)
QIRCU_HOSTRT_BF162_UNARY(h2log2, hlog2)
QIRCU_HOSTRT_BF162_UNARY(h2log10, hlog10)
QIRCU_HOSTRT_BF162_UNARY(h2sin, hsin)
QIRCU_HOSTRT_BF162_UNARY(h2cos, hcos)
QIRCU_HOSTRT_BF162_UNARY(h2tanh, htanh)
QIRCU_HOSTRT_BF162_UNARY(h2trunc, htrunc)
QIRCU_HOSTRT_BF162_UNARY(h2ceil, hceil)
QIRCU_HOSTRT_BF162_UNARY(h2floor, hfloor)
QIRCU_HOSTRT_BF162_UNARY(h2rint, hrint)
QIRCU_HOSTRT_BF162_COMPARE(__heq2, __hbeq2, __heq)
QIRCU_HOSTRT_BF162_COMPARE(__hne2, __hbne2, __hne)
QIRCU_HOSTRT_BF162_COMPARE(__hlt2, __hblt2, __hlt)
QIRCU_HOSTRT_BF162_COMPARE(__hle2, __hble2, __hle)
QIRCU_HOSTRT_BF162_COMPARE(__hgt2, __hbgt2, __hgt)
QIRCU_HOSTRT_BF162_COMPARE(__hge2, __hbge2, __hge)
inline __nv_bfloat162 __hfma2(__nv_bfloat162 a, __nv_bfloat162 b, __nv_bfloat162 c) {
    return __nv_bfloat162(__hfma(a.x, b.x, c.x), __hfma(a.y, b.y, c.y));
}
inline __nv_bfloat162 __hfma2_sat(__nv_bfloat162 a, __nv_bfloat162 b, __nv_bfloat162 c) {
    return __nv_bfloat162(__hfma_sat(a.x, b.x, c.x), __hfma_sat(a.y, b.y, c.y));
}
inline __nv_bfloat162 __hfma2_relu(__nv_bfloat162 a, __nv_bfloat162 b, __nv_bfloat162 c) {
    return __nv_bfloat162(__hfma_relu(a.x, b.x, c.x), __hfma_relu(a.y, b.y, c.y));
}
inline __nv_bfloat162 __hisnan2(__nv_bfloat162 a) {
    return __nv_bfloat162(qircu_hostrt::bfloat16_of_bits(__hisnan(a.x) ? 0x3F80u : 0u),
                          qircu_hostrt::bfloat16_of_bits(__hisnan(a.y) ? 0x3F80u : 0u));
}
///@}

///@{
/// Atomic additions, rounded to nearest even; the old value, as in CUDA.
inline __nv_bfloat16 atomicAdd(__nv_bfloat16* a, __nv_bfloat16 v) {
    return qircu_hostrt::atomic_update(a, [v](__nv_bfloat16 old) { return __hadd(old, v); });
}
inline __nv_bfloat162 atomicAdd(__nv_bfloat162* a, __nv_bfloat162 v) {
    return qircu_hostrt::atomic_update(a, [v](__nv_bfloat162 old) { return __hadd2(old, v); });
}
///@}

#undef QIRCU_HOSTRT_BF162_COMPARE
#undef QIRCU_HOSTRT_BF162_BINARY
#undef QIRCU_HOSTRT_BF162_UNARY

///@{
/// C++ operators of __nv_bfloat16, as the functions above.
inline __nv_bfloat16 operator+(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hadd(a, b); }
inline __nv_bfloat16 operator-(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hsub(a, b); }
inline __nv_bfloat16 operator*(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hmul(a, b); }
inline __nv_bfloat16 operator/(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hdiv(a, b); }
inline __nv_bfloat16 operator+(const __nv_bfloat16& a) { return a; }
inline __nv_bfloat16 operator-(const __nv_bfloat16& a) { return __hneg(a); }
inline __nv_bfloat16& operator+=(__nv_bfloat16& a, const __nv_bfloat16& b) { return a = __hadd(a, b); }
inline __nv_bfloat16& operator-=(__nv_bfloat16& a, const __nv_bfloat16& b) { return a = __hsub(a, b); }
inline __nv_bfloat16& operator*=(__nv_bfloat16& a, const __nv_bfloat16& b) { return a = __hmul(a, b); }
inline __nv_bfloat16& operator/=(__nv_bfloat16& a, const __nv_bfloat16& b) { return a = __hdiv(a, b); }
inline __nv_bfloat16& operator++(__nv_bfloat16& a) { return a = __hadd(a, __nv_bfloat16(1.0f)); }
inline __nv_bfloat16& operator--(__nv_bfloat16& a) { return a = __hsub(a, __nv_bfloat16(1.0f)); }
inline __nv_bfloat16 operator++(__nv_bfloat16& a, int) {
    const __nv_bfloat16 old = a;
    ++a;
    return old;
}
inline __nv_bfloat16 operator--(__nv_bfloat16& a, int) {
    const __nv_bfloat16 old = a;
    --a;
    return old;
}
inline bool operator==(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __heq(a, b); }
inline bool operator!=(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hneu(a, b); }
inline bool operator<(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hlt(a, b); }
inline bool operator<=(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hle(a, b); }
inline bool operator>(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hgt(a, b); }
inline bool operator>=(const __nv_bfloat16& a, const __nv_bfloat16& b) { return __hge(a, b); }
///@}

///@{
/// C++ operators of __nv_bfloat162, lane by lane; == and != hold for both lanes.
inline __nv_bfloat162 operator+(const __nv_bfloat162& a, const __nv_bfloat162& b) { return __hadd2(a, b); }
inline __nv_bfloat162 operator-(const __nv_bfloat162& a, const __nv_bfloat162& b) { return __hsub2(a, b); }
inline __nv_bfloat162 operator*(const __nv_bfloat162& a, const __nv_bfloat162& b) { return __hmul2(a, b); }
inline __nv_bfloat162 operator/(const __nv_bfloat162& a, const __nv_bfloat162& b) { return __h2div(a, b); }
inline __nv_bfloat162 operator+(const __nv_bfloat162& a) { return a; }
inline __nv_bfloat162 operator-(const __nv_bfloat162& a) { return __hneg2(a); }
inline __nv_bfloat162& operator+=(__nv_bfloat162& a, const __nv_bfloat162& b) { return a = __hadd2(a, b); }
inline __nv_bfloat162& operator-=(__nv_bfloat162& a, const __nv_bfloat162& b) { return a = __hsub2(a, b); }
inline __nv_bfloat162& operator*=(__nv_bfloat162& a, const __nv_bfloat162& b) { return a = __hmul2(a, b); }
inline __nv_bfloat162& operator/=(__nv_bfloat162& a, const __nv_bfloat162& b) { return a = __h2div(a, b); }
inline bool operator==(const __nv_bfloat162& a, const __nv_bfloat162& b) { return __hbeq2(a, b); }
inline bool operator!=(const __nv_bfloat162& a, const __nv_bfloat162& b) { return !__hbeq2(a, b); }
///@}

#endif
