// The rounding-mode arithmetic and conversions of the device-side language
// against the FPU itself: each reference is the hardware operation under
// fesetround (this file compiles with -frounding-math), each result the
// stand-in's under round-to-nearest. Operands are random bit patterns, pairs
// close in magnitude (cancellation, ties) and special values.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr int kModes[] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
constexpr int kSamples = 60000;

template <typename T>
bool same(T a, T b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T, typename Bits>
T from_bits(Bits b) {
    T x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

template <typename T>
std::vector<T> special_values() {
    using L = std::numeric_limits<T>;
    std::vector<T> v{T(0), T(1), T(2), T(3), T(0.5), L::denorm_min(), L::min(), L::max(), L::infinity(),
                     std::nextafter(T(1), T(2)), std::nextafter(T(1), T(0)), L::min() / 3, L::max() / 3,
                     std::sqrt(L::max()), std::sqrt(L::min()), L::quiet_NaN()};
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
    return v;
}

// Operands: random bits; a partner close to the first in magnitude; special values.
template <typename T, typename Bits>
std::vector<T> operands(std::mt19937_64& rng, int count, const std::vector<T>& partners) {
    std::vector<T> v;
    std::uniform_int_distribution<int> shift(-30, 30);
    std::uniform_int_distribution<int> low_bits(0, 255);
    const std::vector<T> specials = special_values<T>();
    for (int i = 0; i < count; ++i) {
        if (!partners.empty() && i % 2 == 0) {
            Bits b;
            const T p = partners[static_cast<std::size_t>(i)];
            std::memcpy(&b, &p, sizeof b);
            b ^= static_cast<Bits>(low_bits(rng));
            T x = std::ldexp(from_bits<T>(b), i % 4 == 0 ? 0 : shift(rng));
            v.push_back(i % 8 < 4 ? -x : x);
        } else if (i % 16 == 1) {
            v.push_back(specials[static_cast<std::size_t>(i / 16) % specials.size()]);
        } else {
            v.push_back(from_bits<T>(static_cast<Bits>(rng())));
        }
    }
    return v;
}

qircu_hostrt::rounding mode_of(int fe) {
    switch (fe) {
        case FE_TOWARDZERO: return qircu_hostrt::rounding::toward_zero;
        case FE_UPWARD: return qircu_hostrt::rounding::up;
        case FE_DOWNWARD: return qircu_hostrt::rounding::down;
        default: return qircu_hostrt::rounding::nearest;
    }
}

// Compares op(mode) with reference() computed under fesetround, over all operands.
template <typename T, typename Ref, typename Op>
void expect_matches(const char* what, std::size_t n, Ref reference, Op op) {
    for (const int fe : kModes) {
        std::vector<T> expected(n);
        std::fesetround(fe);
        for (std::size_t i = 0; i < n; ++i) expected[i] = reference(i);
        std::fesetround(FE_TONEAREST);
        int failures = 0;
        for (std::size_t i = 0; i < n && failures < 5; ++i) {
            const T got = op(i, mode_of(fe));
            if (!same(got, expected[i])) {
                ++failures;
                ADD_FAILURE() << what << " mode " << fe << " case " << i << ": got " << std::hexfloat << got
                              << " expected " << expected[i];
            }
        }
    }
}

template <typename T, typename Bits>
void check_arithmetic() {
    std::mt19937_64 rng(sizeof(T) * 7919);
    const std::vector<T> a = operands<T, Bits>(rng, kSamples, {});
    const std::vector<T> b = operands<T, Bits>(rng, kSamples, a);
    std::vector<T> products(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) products[i] = a[i] * b[i];
    const std::vector<T> c = operands<T, Bits>(rng, kSamples, products);
    const std::size_t n = a.size();
    using qircu_hostrt::rounding;
    expect_matches<T>("add", n, [&](std::size_t i) { volatile T x = a[i], y = b[i]; return T(x + y); },
                      [&](std::size_t i, rounding m) { return qircu_hostrt::add(a[i], b[i], m); });
    expect_matches<T>("mul", n, [&](std::size_t i) { volatile T x = a[i], y = b[i]; return T(x * y); },
                      [&](std::size_t i, rounding m) { return qircu_hostrt::multiply(a[i], b[i], m); });
    expect_matches<T>("div", n, [&](std::size_t i) { volatile T x = a[i], y = b[i]; return T(x / y); },
                      [&](std::size_t i, rounding m) { return qircu_hostrt::divide(a[i], b[i], m); });
    expect_matches<T>("sqrt", n, [&](std::size_t i) { volatile T x = std::fabs(a[i]); return T(std::sqrt(x)); },
                      [&](std::size_t i, rounding m) { return qircu_hostrt::square_root(std::fabs(a[i]), m); });
    expect_matches<T>("fma", n, [&](std::size_t i) { volatile T x = a[i], y = b[i], z = -c[i]; return T(std::fma(x, y, z)); },
                      [&](std::size_t i, rounding m) { return qircu_hostrt::fused_multiply_add(a[i], b[i], -c[i], m); });
}

TEST(RoundingModes, FloatArithmeticMatchesTheFpuInEveryMode) { check_arithmetic<float, std::uint32_t>(); }

TEST(RoundingModes, DoubleArithmeticMatchesTheFpuInEveryMode) { check_arithmetic<double, std::uint64_t>(); }

TEST(RoundingModes, ConversionsMatchTheFpuInEveryMode) {
    std::mt19937_64 rng(17);
    std::vector<double> doubles = operands<double, std::uint64_t>(rng, kSamples, {});
    std::vector<long long> integers;
    for (int i = 0; i < kSamples; ++i) {
        const unsigned long long r = rng();
        integers.push_back(static_cast<long long>(r >> (r % 64)) * (i % 2 == 0 ? 1 : -1));
    }
    for (const long long edge : {LLONG_MIN, LLONG_MAX, (1LL << 53) + 1, (1LL << 24) + 1, -(1LL << 24) - 3, 0LL}) {
        integers.push_back(edge);
    }
    const std::size_t nd = doubles.size(), ni = integers.size();
    using qircu_hostrt::rounding;
    expect_matches<float>("double to float", nd, [&](std::size_t i) { volatile double x = doubles[i]; return float(x); },
                          [&](std::size_t i, rounding m) {
                              return std::isfinite(doubles[i]) ? qircu_hostrt::round_exact<float>(doubles[i], 0, 0, m)
                                                               : float(doubles[i]);
                          });
    expect_matches<float>("ll to float", ni, [&](std::size_t i) { volatile long long x = integers[i]; return float(x); },
                          [&](std::size_t i, rounding m) { return qircu_hostrt::from_integer<float>(integers[i], m); });
    expect_matches<double>("ll to double", ni, [&](std::size_t i) { volatile long long x = integers[i]; return double(x); },
                           [&](std::size_t i, rounding m) { return qircu_hostrt::from_integer<double>(integers[i], m); });
    expect_matches<float>("ull to float", ni,
                          [&](std::size_t i) { volatile unsigned long long x = static_cast<unsigned long long>(integers[i]); return float(x); },
                          [&](std::size_t i, rounding m) {
                              return qircu_hostrt::from_integer<float>(static_cast<unsigned long long>(integers[i]), m);
                          });
    expect_matches<double>("ull to double", ni,
                           [&](std::size_t i) { volatile unsigned long long x = static_cast<unsigned long long>(integers[i]); return double(x); },
                           [&](std::size_t i, rounding m) {
                               return qircu_hostrt::from_integer<double>(static_cast<unsigned long long>(integers[i]), m);
                           });
    // Integral rounding of values within the range of long long, where no saturation applies.
    std::vector<double> moderate;
    std::uniform_real_distribution<double> spread(-1e6, 1e6);
    for (int i = 0; i < kSamples; ++i) moderate.push_back(i % 3 == 0 ? std::round(spread(rng)) + 0.5 : spread(rng));
    expect_matches<double>("to integer", moderate.size(), [&](std::size_t i) { volatile double x = moderate[i]; return std::nearbyint(x); },
                           [&](std::size_t i, rounding m) {
                               return static_cast<double>(qircu_hostrt::to_integer<long long>(moderate[i], m));
                           });
}

// The half after h toward +infinity, by its bits.
unsigned short next_half_up(unsigned short h) {
    if (h == 0x8000u) return 0x0001u;
    return (h & 0x8000u) != 0 ? static_cast<unsigned short>(h - 1u) : static_cast<unsigned short>(h + 1u);
}

// Floats (every 97th bit pattern) convert to half in every mode as their exact
// value rounds: rd and ru are the adjacent halves around it, rz the one of
// smaller magnitude, rn the nearer one, the even one on a tie.
TEST(RoundingModes, FloatsRoundToTheBracketingHalves) {
    int failures = 0;
    for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFull && failures < 5; bits += 97) {
        const float f = from_bits<float>(static_cast<std::uint32_t>(bits));
        if (std::isnan(f)) continue;
        const unsigned short down = __half_as_ushort(__float2half_rd(f)), up = __half_as_ushort(__float2half_ru(f));
        const unsigned short zero = __half_as_ushort(__float2half_rz(f)), near = __half_as_ushort(__float2half_rn(f));
        const float lo = __half2float(__ushort_as_half(down)), hi = __half2float(__ushort_as_half(up));
        const bool exact = lo == f && hi == f;
        bool ok = lo <= f && f <= hi && (exact || next_half_up(down) == up);
        ok = ok && zero == (std::fabs(lo) <= std::fabs(hi) ? down : up);
        if (exact) {
            ok = ok && near == down;
        } else if (std::isfinite(hi) && std::isfinite(lo)) {
            const double below = static_cast<double>(f) - lo, above = static_cast<double>(hi) - f;
            ok = ok && near == (below < above ? down : above < below ? up : ((down & 1u) == 0 ? down : up));
        }
        if (!ok) {
            ++failures;
            ADD_FAILURE() << std::hexfloat << f << std::hex << " rd " << down << " ru " << up << " rn " << near
                          << " rz " << zero;
        }
    }
}

}  // namespace
