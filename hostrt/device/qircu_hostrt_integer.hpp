/// @file
/// CUDA's device-side integer functions: min and max as its headers overload
/// them, the 24-bit, high-half, averaging, byte-permute and funnel-shift
/// intrinsics, and the SIMD intrinsics on two halfwords or four bytes packed
/// in an unsigned int.
///
/// min and max are plain overloads at global scope, as in CUDA: a mixed
/// signed/unsigned pair compares as unsigned, float and double ones treat NaN
/// as missing data. They are no templates, so std::min and the library's own
/// min keep their callers.
#ifndef QIRCU_HOSTRT_INTEGER_HPP
#define QIRCU_HOSTRT_INTEGER_HPP

#include <cmath>

///@{
/// The smaller and the larger of two values.
inline int min(int a, int b) { return b < a ? b : a; }
inline unsigned int min(unsigned int a, unsigned int b) { return b < a ? b : a; }
inline unsigned int min(int a, unsigned int b) { return min(static_cast<unsigned int>(a), b); }
inline unsigned int min(unsigned int a, int b) { return min(a, static_cast<unsigned int>(b)); }
inline long min(long a, long b) { return b < a ? b : a; }
inline unsigned long min(unsigned long a, unsigned long b) { return b < a ? b : a; }
inline unsigned long min(long a, unsigned long b) { return min(static_cast<unsigned long>(a), b); }
inline unsigned long min(unsigned long a, long b) { return min(a, static_cast<unsigned long>(b)); }
inline long long min(long long a, long long b) { return b < a ? b : a; }
inline unsigned long long min(unsigned long long a, unsigned long long b) { return b < a ? b : a; }
inline unsigned long long min(long long a, unsigned long long b) { return min(static_cast<unsigned long long>(a), b); }
inline unsigned long long min(unsigned long long a, long long b) { return min(a, static_cast<unsigned long long>(b)); }
inline float min(float a, float b) { return ::fminf(a, b); }
inline double min(double a, double b) { return ::fmin(a, b); }
inline double min(float a, double b) { return ::fmin(static_cast<double>(a), b); }
inline double min(double a, float b) { return ::fmin(a, static_cast<double>(b)); }
inline int max(int a, int b) { return a < b ? b : a; }
inline unsigned int max(unsigned int a, unsigned int b) { return a < b ? b : a; }
inline unsigned int max(int a, unsigned int b) { return max(static_cast<unsigned int>(a), b); }
inline unsigned int max(unsigned int a, int b) { return max(a, static_cast<unsigned int>(b)); }
inline long max(long a, long b) { return a < b ? b : a; }
inline unsigned long max(unsigned long a, unsigned long b) { return a < b ? b : a; }
inline unsigned long max(long a, unsigned long b) { return max(static_cast<unsigned long>(a), b); }
inline unsigned long max(unsigned long a, long b) { return max(a, static_cast<unsigned long>(b)); }
inline long long max(long long a, long long b) { return a < b ? b : a; }
inline unsigned long long max(unsigned long long a, unsigned long long b) { return a < b ? b : a; }
inline unsigned long long max(long long a, unsigned long long b) { return max(static_cast<unsigned long long>(a), b); }
inline unsigned long long max(unsigned long long a, long long b) { return max(a, static_cast<unsigned long long>(b)); }
inline float max(float a, float b) { return ::fmaxf(a, b); }
inline double max(double a, double b) { return ::fmax(a, b); }
inline double max(float a, double b) { return ::fmax(static_cast<double>(a), b); }
inline double max(double a, float b) { return ::fmax(a, static_cast<double>(b)); }
inline unsigned int umin(unsigned int a, unsigned int b) { return min(a, b); }
inline unsigned int umax(unsigned int a, unsigned int b) { return max(a, b); }
inline long long llmin(long long a, long long b) { return min(a, b); }
inline long long llmax(long long a, long long b) { return max(a, b); }
inline unsigned long long ullmin(unsigned long long a, unsigned long long b) { return min(a, b); }
inline unsigned long long ullmax(unsigned long long a, unsigned long long b) { return max(a, b); }
///@}

namespace qircu_hostrt {

/// The low 24 bits of x as a signed number.
inline long long low24_signed(int x) {
    return static_cast<long long>(static_cast<int>(static_cast<unsigned int>(x) << 8) >> 8);
}

}  // namespace qircu_hostrt

///@{
/// Products: the low 32 bits of the product of the low 24 bits (signed or
/// unsigned), and the high half of the full product.
inline int __mul24(int x, int y) {
    return static_cast<int>(
        static_cast<unsigned int>(qircu_hostrt::low24_signed(x) * qircu_hostrt::low24_signed(y)));
}
inline unsigned int __umul24(unsigned int x, unsigned int y) { return (x & 0xFFFFFFu) * (y & 0xFFFFFFu); }
inline int __mulhi(int x, int y) { return static_cast<int>((static_cast<long long>(x) * y) >> 32); }
inline long long __mul64hi(long long x, long long y) {
    return static_cast<long long>((static_cast<__int128>(x) * y) >> 64);
}
///@}

///@{
/// |x - y| + z.
inline unsigned int __sad(int x, int y, unsigned int z) {
    const long long d = static_cast<long long>(x) - y;
    return static_cast<unsigned int>(d < 0 ? -d : d) + z;
}
inline unsigned int __usad(unsigned int x, unsigned int y, unsigned int z) { return (x > y ? x - y : y - x) + z; }
///@}

///@{
/// Averages without overflow: (x + y) >> 1, and (x + y + 1) >> 1 rounded.
inline int __hadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y) >> 1); }
inline unsigned int __uhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y) >> 1);
}
inline int __rhadd(int x, int y) { return static_cast<int>((static_cast<long long>(x) + y + 1) >> 1); }
inline unsigned int __urhadd(unsigned int x, unsigned int y) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(x) + y + 1) >> 1);
}
///@}

/// Byte n of the result is byte (s >> 4n) & 7 of the eight bytes y:x (x holds bytes 0 to 3).
inline unsigned int __byte_perm(unsigned int x, unsigned int y, unsigned int s) {
    const unsigned long long bytes = (static_cast<unsigned long long>(y) << 32) | x;
    unsigned int result = 0;
    for (int n = 0; n < 4; ++n) {
        const unsigned int index = (s >> (4 * n)) & 7u;
        result |= static_cast<unsigned int>((bytes >> (8 * index)) & 0xFFu) << (8 * n);
    }
    return result;
}

///@{
/// The 64 bits hi:lo shifted left (high word returned) or right (low word
/// returned) by shift modulo 32, or (the c forms) by shift clamped to 32.
inline unsigned int __funnelshift_l(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long bits = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>((bits << (shift & 31u)) >> 32);
}
inline unsigned int __funnelshift_lc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long bits = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>((bits << (shift < 32u ? shift : 32u)) >> 32);
}
inline unsigned int __funnelshift_r(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long bits = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>(bits >> (shift & 31u));
}
inline unsigned int __funnelshift_rc(unsigned int lo, unsigned int hi, unsigned int shift) {
    const unsigned long long bits = (static_cast<unsigned long long>(hi) << 32) | lo;
    return static_cast<unsigned int>(bits >> (shift < 32u ? shift : 32u));
}
///@}

namespace qircu_hostrt {

/// One lane of a packed SIMD word of Bits-bit lanes: its unsigned and signed value.
template <int Bits>
struct simd_lane {
    static constexpr unsigned int mask = (1u << Bits) - 1u;             ///< the lane's bits
    static constexpr int lowest = -(1 << (Bits - 1));                   ///< its signed range
    static constexpr int highest = (1 << (Bits - 1)) - 1;               ///< its signed range
    /// Lane i of w, unsigned.
    static int u(unsigned int w, int i) { return static_cast<int>((w >> (Bits * i)) & mask); }
    /// Lane i of w, sign-extended.
    static int s(unsigned int w, int i) {
        const int v = u(w, i);
        return v > highest ? v - (1 << Bits) : v;
    }
    /// v clamped to the signed range.
    static int saturate_signed(int v) { return v < lowest ? lowest : (v > highest ? highest : v); }
    /// v clamped to the unsigned range.
    static int saturate_unsigned(int v) { return v < 0 ? 0 : (v > static_cast<int>(mask) ? static_cast<int>(mask) : v); }
};

/// The packed word whose lane i is f(i) truncated to the lane.
template <int Bits, typename F>
unsigned int simd_pack(F f) {
    unsigned int result = 0;
    for (int i = 0; i < 32 / Bits; ++i) {
        result |= (static_cast<unsigned int>(f(i)) & simd_lane<Bits>::mask) << (Bits * i);
    }
    return result;
}

/// The sum over the lanes of f(i).
template <int Bits, typename F>
unsigned int simd_sum(F f) {
    unsigned int sum = 0;
    for (int i = 0; i < 32 / Bits; ++i) sum += static_cast<unsigned int>(f(i));
    return sum;
}

/// The signed rounded average of two lanes: halves round away from zero.
inline int simd_signed_average(int a, int b) {
    const int sum = a + b;
    return sum >= 0 ? (sum + 1) >> 1 : sum >> 1;
}

}  // namespace qircu_hostrt

/// Defines the halfword (2) and byte (4) forms of a binary SIMD intrinsic
/// whose lane result is `expr` of the lanes' unsigned (ua, ub) and signed
/// (sa, sb) values.
#define QIRCU_HOSTRT_SIMD_BINARY(name, expr)                                                        \
    inline unsigned int name##2(unsigned int a, unsigned int b) {                                   \
        using L = qircu_hostrt::simd_lane<16>;                                                      \
        return qircu_hostrt::simd_pack<16>([&](int i) {                                             \
            const int ua = L::u(a, i), ub = L::u(b, i), sa = L::s(a, i), sb = L::s(b, i);           \
            (void)ua, (void)ub, (void)sa, (void)sb;                                                 \
            return (expr);                                                                          \
        });                                                                                         \
    }                                                                                               \
    inline unsigned int name##4(unsigned int a, unsigned int b) {                                   \
        using L = qircu_hostrt::simd_lane<8>;                                                       \
        return qircu_hostrt::simd_pack<8>([&](int i) {                                              \
            const int ua = L::u(a, i), ub = L::u(b, i), sa = L::s(a, i), sb = L::s(b, i);           \
            (void)ua, (void)ub, (void)sa, (void)sb;                                                 \
            return (expr);                                                                          \
        });                                                                                         \
    }
/// Defines the halfword and byte forms of a unary SIMD intrinsic of the lane's signed value sa.
#define QIRCU_HOSTRT_SIMD_UNARY(name, expr)                                                         \
    inline unsigned int name##2(unsigned int a) {                                                   \
        using L = qircu_hostrt::simd_lane<16>;                                                      \
        return qircu_hostrt::simd_pack<16>([&](int i) {                                             \
            const int sa = L::s(a, i);                                                              \
            return (expr);                                                                          \
        });                                                                                         \
    }                                                                                               \
    inline unsigned int name##4(unsigned int a) {                                                   \
        using L = qircu_hostrt::simd_lane<8>;                                                       \
        return qircu_hostrt::simd_pack<8>([&](int i) {                                              \
            const int sa = L::s(a, i);                                                              \
            return (expr);                                                                          \
        });                                                                                         \
    }
/// Defines the __vcmp (lane of ones where true) and __vset (1 where true) forms of a comparison.
#define QIRCU_HOSTRT_SIMD_COMPARE(suffix, expr)                 \
    QIRCU_HOSTRT_SIMD_BINARY(__vcmp##suffix, (expr) ? -1 : 0)   \
    QIRCU_HOSTRT_SIMD_BINARY(__vset##suffix, (expr) ? 1 : 0)

///@{
/// SIMD intrinsics: __v<op>2 works on two halfwords, __v<op>4 on four bytes;
/// ss and us saturate to the signed and unsigned range, s and u name how the
/// lanes compare. __vsads and __vsadu return the sum over the lanes.
QIRCU_HOSTRT_SIMD_BINARY(__vadd, ua + ub)
QIRCU_HOSTRT_SIMD_BINARY(__vsub, ua - ub)
QIRCU_HOSTRT_SIMD_BINARY(__vaddss, L::saturate_signed(sa + sb))
QIRCU_HOSTRT_SIMD_BINARY(__vaddus, L::saturate_unsigned(ua + ub))
QIRCU_HOSTRT_SIMD_BINARY(__vsubss, L::saturate_signed(sa - sb))
QIRCU_HOSTRT_SIMD_BINARY(__vsubus, L::saturate_unsigned(ua - ub))
QIRCU_HOSTRT_SIMD_BINARY(__vabsdiffs, sa > sb ? sa - sb : sb - sa)
QIRCU_HOSTRT_SIMD_BINARY(__vabsdiffu, ua > ub ? ua - ub : ub - ua)
QIRCU_HOSTRT_SIMD_BINARY(__vavgs, qircu_hostrt::simd_signed_average(sa, sb))
QIRCU_HOSTRT_SIMD_BINARY(__vavgu, (ua + ub + 1) >> 1)
QIRCU_HOSTRT_SIMD_BINARY(__vhaddu, (ua + ub) >> 1)
QIRCU_HOSTRT_SIMD_BINARY(__vmaxs, sa > sb ? sa : sb)
QIRCU_HOSTRT_SIMD_BINARY(__vmaxu, ua > ub ? ua : ub)
QIRCU_HOSTRT_SIMD_BINARY(__vmins, sa < sb ? sa : sb)
QIRCU_HOSTRT_SIMD_BINARY(__vminu, ua < ub ? ua : ub)
QIRCU_HOSTRT_SIMD_COMPARE(eq, ua == ub)
QIRCU_HOSTRT_SIMD_COMPARE(ne, ua != ub)
QIRCU_HOSTRT_SIMD_COMPARE(geu, ua >= ub)
QIRCU_HOSTRT_SIMD_COMPARE(gtu, ua > ub)
QIRCU_HOSTRT_SIMD_COMPARE(leu, ua <= ub)
QIRCU_HOSTRT_SIMD_COMPARE(ltu, ua < ub)
QIRCU_HOSTRT_SIMD_COMPARE(ges, sa >= sb)
QIRCU_HOSTRT_SIMD_COMPARE(gts, sa > sb)
QIRCU_HOSTRT_SIMD_COMPARE(les, sa <= sb)
QIRCU_HOSTRT_SIMD_COMPARE(lts, sa < sb)
QIRCU_HOSTRT_SIMD_UNARY(__vabs, sa < 0 ? -sa : sa)
QIRCU_HOSTRT_SIMD_UNARY(__vabsss, L::saturate_signed(sa < 0 ? -sa : sa))
QIRCU_HOSTRT_SIMD_UNARY(__vneg, -sa)
QIRCU_HOSTRT_SIMD_UNARY(__vnegss, L::saturate_signed(-sa))
inline unsigned int __vsads2(unsigned int a, unsigned int b) {
    using L = qircu_hostrt::simd_lane<16>;
    return qircu_hostrt::simd_sum<16>([&](int i) { return __builtin_abs(L::s(a, i) - L::s(b, i)); });
}
inline unsigned int __vsads4(unsigned int a, unsigned int b) {
    using L = qircu_hostrt::simd_lane<8>;
    return qircu_hostrt::simd_sum<8>([&](int i) { return __builtin_abs(L::s(a, i) - L::s(b, i)); });
}
inline unsigned int __vsadu2(unsigned int a, unsigned int b) {
    using L = qircu_hostrt::simd_lane<16>;
    return qircu_hostrt::simd_sum<16>([&](int i) { return __builtin_abs(L::u(a, i) - L::u(b, i)); });
}
inline unsigned int __vsadu4(unsigned int a, unsigned int b) {
    using L = qircu_hostrt::simd_lane<8>;
    return qircu_hostrt::simd_sum<8>([&](int i) { return __builtin_abs(L::u(a, i) - L::u(b, i)); });
}
///@}

#undef QIRCU_HOSTRT_SIMD_COMPARE
#undef QIRCU_HOSTRT_SIMD_UNARY
#undef QIRCU_HOSTRT_SIMD_BINARY

#endif
