// Scalar helpers, evaluated from tables in host code and inside a kernel.
#include "qircu_test_support.hpp"
#include "qircumath.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

using qircu_test::bits;
using qircu_test::map_on_device;
using qircu_test::map_on_host;

constexpr double dnan = qircuda::nan;
constexpr float fnan = qircuda::fnan;
constexpr double pi = qircuda::pi;

template <typename T>
struct binary_case {
    T a, b, expected;
};

template <typename T>
struct unary_case {
    T x, expected;
};

// Exact comparison that also distinguishes the signs of zeros and accepts NaN for NaN.
template <typename T>
void expect_same_value(T actual, T expected, std::size_t row, const char* where) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << where << " row " << row;
    } else {
        EXPECT_EQ(bits(actual), bits(expected)) << where << " row " << row << ": " << actual << " vs " << expected;
    }
}

// Evaluates f on every row on the host and in a kernel and compares exactly.
template <typename Row, typename F>
void expect_exact_everywhere(const std::vector<Row>& rows, F f) {
    const auto host = map_on_host(rows, f);
    const auto device = map_on_device(rows, f);
    ASSERT_EQ(device.size(), rows.size()) << "kernel evaluation failed";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if constexpr (std::is_floating_point<decltype(rows[i].expected)>::value) {
            expect_same_value(host[i], rows[i].expected, i, "host");
            expect_same_value(device[i], rows[i].expected, i, "device");
        } else {
            EXPECT_EQ(host[i], rows[i].expected) << "host row " << i;
            EXPECT_EQ(device[i], rows[i].expected) << "device row " << i;
        }
    }
}

QIRCU_ROW_FUNCTION(dabs_of, unary_case<double>, c, qircuda::dabs(c.x));
QIRCU_ROW_FUNCTION(fabs_of, unary_case<float>, c, qircuda::fabs(c.x));
QIRCU_ROW_FUNCTION(mod_double, binary_case<double>, c, qircuda::mod(c.a, c.b));
QIRCU_ROW_FUNCTION(mod_float, binary_case<float>, c, qircuda::mod(c.a, c.b));
QIRCU_ROW_FUNCTION(mod_int, binary_case<int>, c, qircuda::mod(c.a, c.b));
QIRCU_ROW_FUNCTION(mod_long, binary_case<long>, c, qircuda::mod(c.a, c.b));
QIRCU_ROW_FUNCTION(truediv_int, binary_case<int>, c, qircuda::truediv(c.a, c.b));
QIRCU_ROW_FUNCTION(truediv_long, binary_case<long>, c, qircuda::truediv(c.a, c.b));
QIRCU_ROW_FUNCTION(min_double, binary_case<double>, c, qircuda::min(c.a, c.b));
QIRCU_ROW_FUNCTION(max_double, binary_case<double>, c, qircuda::max(c.a, c.b));
QIRCU_ROW_FUNCTION(min_float, binary_case<float>, c, qircuda::min(c.a, c.b));
QIRCU_ROW_FUNCTION(max_float, binary_case<float>, c, qircuda::max(c.a, c.b));

TEST(AbsoluteValue, KeepsSignedZeroAndNaN) {
    const std::vector<unary_case<double>> doubles = {
        {-2.5, 2.5}, {2.5, 2.5}, {-0.0, -0.0}, {0.0, 0.0}, {-qircuda::inf, qircuda::inf}, {dnan, dnan}};
    expect_exact_everywhere(doubles, dabs_of());
    const std::vector<unary_case<float>> floats = {
        {-2.5f, 2.5f}, {2.5f, 2.5f}, {-0.0f, -0.0f}, {0.0f, 0.0f}, {-qircuda::finf, qircuda::finf}, {fnan, fnan}};
    expect_exact_everywhere(floats, fabs_of());
}

TEST(AbsoluteValue, FloatOverloadDoesNotWiden) {
    EXPECT_TRUE((std::is_same<decltype(qircuda::fabs(1.0f)), float>::value));
    EXPECT_EQ(bits(qircuda::fabs(-1e-45f)), bits(1e-45f));
}

// fmod keeps the sign of a, and -0 < 0 is false: mod(-6, 3) is -0.
TEST(Mod, FloatingPointRules) {
    const std::vector<binary_case<double>> doubles = {{7, 3, 1},       {-7, 3, 2},   {-6, 3, -0.0}, {-1.5, 1.0, 0.5},
                                                      {-1, -3, -4},    {1, -3, 1},   {5, 0, dnan},  {dnan, 2, dnan},
                                                      {2, dnan, dnan}, {7.5, 2, 1.5}};
    expect_exact_everywhere(doubles, mod_double());
    const std::vector<binary_case<float>> floats = {{7, 3, 1},    {-7, 3, 2}, {-6, 3, -0.0f}, {-1.5f, 1.0f, 0.5f},
                                                    {-1, -3, -4}, {1, -3, 1}, {5, 0, fnan},   {fnan, 2, fnan}};
    expect_exact_everywhere(floats, mod_float());
}

TEST(Mod, IntegerRulesWithoutUndefinedBehaviour) {
    const std::vector<binary_case<int>> ints = {{7, 3, 1},
                                                {-7, 3, 2},
                                                {-6, 3, 0},
                                                {0, 5, 0},
                                                {-1, -3, -4},
                                                {1, -3, 1},
                                                {5, 0, 5},
                                                {-5, 0, -5},
                                                {INT_MIN, -1, 0},
                                                {INT_MAX, -1, 0},
                                                {-1, INT_MIN, INT_MAX},
                                                {INT_MIN, INT_MAX, INT_MAX - 1},
                                                {INT_MIN, 3, 1}};
    expect_exact_everywhere(ints, mod_int());
    const std::vector<binary_case<long>> longs = {{7, 3, 1},
                                                  {-7, 3, 2},
                                                  {-1, -3, -4},
                                                  {5, 0, 5},
                                                  {LONG_MIN, -1, 0},
                                                  {-(1L << 40) - 1, 1L << 40, (1L << 40) - 1},
                                                  {-1, LONG_MIN, LONG_MAX}};
    expect_exact_everywhere(longs, mod_long());
}

TEST(TrueDiv, FloorsEveryQuotient) {
    const std::vector<binary_case<int>> ints = {{7, 2, 3},
                                                {-7, -2, 3},
                                                {5, 0, 0},
                                                {-6, 3, -2},
                                                {0, -3, 0},
                                                {-7, 2, -4},
                                                {7, -2, -4},
                                                {6, -3, -2},
                                                {-1, 5, -1},
                                                {0, 5, 0},
                                                {INT_MIN, -1, INT_MIN},
                                                {INT_MIN, 1, INT_MIN},
                                                {INT_MIN, 2, -(1 << 30)},
                                                {INT_MAX, -1, -INT_MAX},
                                                {INT_MIN, INT_MAX, -2}};
    expect_exact_everywhere(ints, truediv_int());
    const std::vector<binary_case<long>> longs = {{1L << 40, 1, 1L << 40},
                                                  {-(1L << 40) - 1, 2, -(1L << 39) - 1},
                                                  {7, -2, -4},
                                                  {5, 0, 0},
                                                  {LONG_MIN, -1, LONG_MIN}};
    expect_exact_everywhere(longs, truediv_long());
}

TEST(TrueDiv, RecombinesWithModForPositiveModulus) {
    for (int b = 1; b <= 7; ++b) {
        for (int a = -50; a <= 50; ++a) {
            const int r = qircuda::mod(a, b);
            EXPECT_TRUE(r >= 0 && r < b) << a << " mod " << b;
            EXPECT_EQ(a, b * qircuda::truediv(a, b) + r) << a << " / " << b;
            const long la = a * 1000003L, lb = b;
            EXPECT_EQ(la, lb * qircuda::truediv(la, lb) + qircuda::mod(la, lb));
        }
    }
    for (int a : {INT_MIN, INT_MIN + 1, INT_MAX, 0}) {
        EXPECT_EQ(a, 0 * qircuda::truediv(a, 0) + qircuda::mod(a, 0));
        // b * q alone can lie below INT_MIN; recombine in 64 bits.
        EXPECT_EQ(a, 7LL * qircuda::truediv(a, 7) + qircuda::mod(a, 7));
    }
}

TEST(MinMax, NaNAndTieRules) {
    const double nan_a = qircu_test::double_from_bits(0x7FF8000000000001u);
    const double nan_b = qircu_test::double_from_bits(0x7FF8000000000002u);
    const std::vector<binary_case<double>> mins = {
        {dnan, 2, 2}, {2, dnan, 2}, {1, 2, 1}, {2, 1, 1}, {0.0, -0.0, 0.0}, {-0.0, 0.0, -0.0}, {nan_a, nan_b, nan_b}};
    const auto min_d = min_double();
    expect_exact_everywhere(mins, min_d);
    EXPECT_EQ(bits(map_on_host(mins, min_d)[6]), bits(nan_b));

    const std::vector<binary_case<double>> maxs = {
        {dnan, 2, 2}, {2, dnan, 2}, {1, 2, 2}, {2, 1, 2}, {0.0, -0.0, -0.0}, {-0.0, 0.0, 0.0}, {nan_a, nan_b, nan_b}};
    const auto max_d = max_double();
    expect_exact_everywhere(maxs, max_d);
    EXPECT_EQ(bits(map_on_host(maxs, max_d)[6]), bits(nan_b));

    const std::vector<binary_case<float>> fmins = {{fnan, 2, 2}, {2, fnan, 2}, {0.0f, -0.0f, 0.0f}, {3, -3, -3}};
    expect_exact_everywhere(fmins, min_float());
    const std::vector<binary_case<float>> fmaxs = {{fnan, 2, 2}, {2, fnan, 2}, {0.0f, -0.0f, -0.0f}, {3, -3, 3}};
    expect_exact_everywhere(fmaxs, max_float());
}

struct angle_case {
    double x, y, expected;
    bool exact;
};

QIRCU_ROW_FUNCTION(arg_of, angle_case, c, qircuda::arg(c.x, c.y));

// Host and device math libraries may differ in the last bits of asin/acos.
constexpr double angle_tolerance = 4e-16 * 8;

TEST(Arg, RegionsBoundariesAndFallbacks) {
    const std::vector<angle_case> rows = {
        {1, 0, 0, true},
        {0, 1, pi / 2, false},
        {-1, 0, pi, true},
        {0, -1, 3 * pi / 2, false},
        {1, -1, 7 * pi / 4, false},
        {1, 1, pi / 4, false},        // ray y = x, x > 0: first region
        {-1, 1, 3 * pi / 4, false},   // ray y = -x, x < 0: second region
        {-1, -1, 5 * pi / 4, false},  // ray y = x, x < 0: third region
        {3, 4, std::atan2(4.0, 3.0), false},
        {0, 0, 0, true},
        {dnan, 1, 0, true},
        {1, dnan, 0, true},
        {1, -1e-300, 2 * pi, true},  // rounds up to exactly 2*pi
    };
    const auto arg = arg_of();
    const auto host = map_on_host(rows, arg);
    const auto device = map_on_device(rows, arg);
    ASSERT_EQ(device.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].exact) {
            EXPECT_EQ(bits(host[i]), bits(rows[i].expected)) << "row " << i;
        } else {
            EXPECT_NEAR(host[i], rows[i].expected, angle_tolerance) << "row " << i;
        }
        EXPECT_NEAR(device[i], host[i], angle_tolerance) << "row " << i;
        EXPECT_TRUE(host[i] >= 0 && host[i] <= 2 * pi);
    }
}

struct azel_case {
    double x, y, z, az, el;
};

struct azel_result {
    double az, el;
};

struct azel_of {
    QIRCU_HD azel_result operator()(const azel_case& c) const {
        azel_result r{-1, -1};
        qircuda::get_azel(c.x, c.y, c.z, &r.az, &r.el);
        return r;
    }
};

TEST(GetAzel, AxesOriginAndPlane) {
    const std::vector<azel_case> rows = {{0, 0, 5, 0, pi / 2},      {0, 0, -5, 0, -pi / 2},  {0, 0, 0, 0, 0},
                                         {1, 1, 0, pi / 4, 0},      {1, 0, 1, 0, pi / 4},    {dnan, 0, 0, 0, 0},
                                         {0, -2, 0, 3 * pi / 2, 0}, {-1, 0, -1, pi, -pi / 4}};
    const auto azel = azel_of();
    const auto host = map_on_host(rows, azel);
    const auto device = map_on_device(rows, azel);
    ASSERT_EQ(device.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(host[i].az, rows[i].az, angle_tolerance) << "row " << i;
        EXPECT_NEAR(host[i].el, rows[i].el, angle_tolerance) << "row " << i;
        EXPECT_NEAR(device[i].az, host[i].az, angle_tolerance) << "row " << i;
        EXPECT_NEAR(device[i].el, host[i].el, angle_tolerance) << "row " << i;
    }
    // On the z axis the elevation is the library's pi/2, bit for bit.
    EXPECT_EQ(bits(host[0].el), 0x3FF921FB54442D19u);
    EXPECT_EQ(bits(host[1].el), 0xBFF921FB54442D19u);
}

}  // namespace
