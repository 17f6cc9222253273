// cucomp128 and cucomp64: arithmetic, order, predicates, elementary functions
// against std::complex, special values, kernel agreement and self-tests.
#include "qircu_comp128.hpp"
#include "qircu_comp64.hpp"
#include "qircu_test_support.hpp"
#include "qircumath.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using qircu_test::capture_stdout;
using qircuda::cmp::basic_cucomp;
using qircuda::cmp::cucomp128;
using qircuda::cmp::cucomp64;

template <typename R>
struct precision;

template <>
struct precision<double> {
    static QIRCU_HD cucomp128 make(double re, double im) { return qircuda::cmp::dtocomp(re, im); }
    static constexpr double tolerance = 1e-13;         // host functions against std::complex
    static constexpr double device_tolerance = 1e-14;  // kernel against host: last bits
    static constexpr double tiny_divisor = 1e-200;     // its square underflows
    static constexpr double overflowing_exponent = 1000;
    static constexpr double overflowing_square = 1e200;
};

template <>
struct precision<float> {
    static QIRCU_HD cucomp64 make(float re, float im) { return qircuda::cmp::dtocomp64(re, im); }
    static constexpr float tolerance = 2e-5f;
    static constexpr float device_tolerance = 2e-6f;
    static constexpr float tiny_divisor = 1e-23f;
    static constexpr float overflowing_exponent = 100;
    static constexpr float overflowing_square = 2e19f;
};

template <typename R>
class Complex : public ::testing::Test {
protected:
    using value = basic_cucomp<R>;
    static value z(R re, R im) { return precision<R>::make(re, im); }
    static constexpr R inf = std::numeric_limits<R>::infinity();
    static constexpr R nan = std::numeric_limits<R>::quiet_NaN();
};

using precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Complex, precisions);

// Same value part by part: signs of zeros count, NaN matches NaN.
template <typename R>
::testing::AssertionResult same(const basic_cucomp<R>& actual, const basic_cucomp<R>& expected) {
    const auto part_matches = [](R a, R e) {
        if (std::isnan(e)) return std::isnan(a);
        return a == e && std::signbit(a) == std::signbit(e);
    };
    if (part_matches(actual.re, expected.re) && part_matches(actual.im, expected.im))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.re << ", " << actual.im << ") instead of (" << expected.re
                                         << ", " << expected.im << ")";
}

TEST(ComplexLayout, PlainPairs) {
    EXPECT_EQ(sizeof(cucomp128), 16u);
    EXPECT_EQ(sizeof(cucomp64), 8u);
    EXPECT_TRUE(std::is_trivially_copy_constructible<cucomp128>::value);
    EXPECT_TRUE(std::is_trivially_copy_constructible<cucomp64>::value);
    EXPECT_TRUE(std::is_trivially_destructible<cucomp64>::value);
    EXPECT_TRUE(std::is_trivially_copy_assignable<cucomp64>::value);
    EXPECT_TRUE(std::is_standard_layout<cucomp64>::value);
    EXPECT_EQ(offsetof(cucomp128, im), 8u);
    EXPECT_EQ(offsetof(cucomp64, im), 4u);
}

TYPED_TEST(Complex, ArithmeticOnExactAndSpecialValues) {
    using R = TypeParam;
    using value = basic_cucomp<R>;
    const auto z = TestFixture::z;
    const R inf = TestFixture::inf, nan = TestFixture::nan;
    value a = z(1, 1);
    const value b = z(1, -1);
    EXPECT_TRUE(same(a * b, z(2, 0)));
    EXPECT_TRUE(same(a / b, z(0, 1)));
    EXPECT_TRUE(same(a + b, z(2, 0)));
    EXPECT_TRUE(same(a - b, z(0, 2)));
    EXPECT_TRUE(same(a, z(1, 1))) << "operands are not modified";

    struct division_case {
        value dividend, divisor, quotient;
    };
    const std::vector<division_case> divisions = {
        {z(1, 2), z(0, 0), z(inf, inf)},
        {z(0, 0), z(0, 0), z(inf, inf)},
        {z(nan, 1), z(0, 0), z(inf, inf)},
        {z(1, 1), z(precision<R>::tiny_divisor, 0), z(inf, inf)},
        {z(1, 1), z(precision<R>::overflowing_square, 0), z(0, 0)},
        {z(1, 1), z(nan, 1), z(inf, inf)},
        {z(1, 1), z(1, nan), z(inf, inf)},
        {z(6, 8), z(0, 2), z(4, -3)},
    };
    for (division_case c : divisions) EXPECT_TRUE(same(c.dividend / c.divisor, c.quotient));

    value c = z(3, -4);
    EXPECT_TRUE(same(c / R(nan), z(nan, nan)));
    EXPECT_TRUE(same(c / R(-0.0), z(inf, inf)));
    EXPECT_TRUE(same(c / R(0), z(inf, inf)));
    EXPECT_TRUE(same(c / R(2), z(1.5, -2)));
    EXPECT_TRUE(same(c + R(1), z(4, -4)));
    EXPECT_TRUE(same(c - R(1), z(2, -4)));
    EXPECT_TRUE(same(c * R(-2), z(-6, 8)));

    // No recovery of infinities: IEEE arithmetic decides.
    value infinite = z(inf, 0);
    EXPECT_TRUE(same(infinite * z(0, 1), z(nan, inf)));
    value zero = z(0, 0);
    EXPECT_TRUE(same(zero * z(-1, 0), z(-0.0, 0)));
    EXPECT_TRUE(same(-z(0, 0), z(-0.0, -0.0)));
    EXPECT_TRUE(-z(0, 0) == z(0, 0));
    EXPECT_TRUE(same(z(1, 0).conj(), z(1, -0.0)));
    EXPECT_TRUE(same(qircuda::cmp::conj(z(nan, 2)), z(nan, -2)));
}

TYPED_TEST(Complex, ConstructionAndAssignment) {
    using R = TypeParam;
    using value = basic_cucomp<R>;
    const value zero;
    EXPECT_TRUE(same(zero, TestFixture::z(0, 0)));
    const value real(R(2.5));
    EXPECT_TRUE(same(real, TestFixture::z(2.5, 0)));
    value v = TestFixture::z(3, 4);
    v = R(7);
    EXPECT_TRUE(same(v, TestFixture::z(7, 0)));
    R x = -1;
    v = TestFixture::z(3, 4);
    v = x;
    EXPECT_TRUE(same(v, TestFixture::z(-1, 0)));
    value w = TestFixture::z(5, 6);
    v = w;
    EXPECT_TRUE(same(v, w));
    EXPECT_EQ(qircuda::cmp::real(w), R(5));
    EXPECT_EQ(qircuda::cmp::imag(w), R(6));
}

TYPED_TEST(Complex, IndexSelectsRealPartOnlyForZero) {
    using R = TypeParam;
    basic_cucomp<R> v = TestFixture::z(1, 2);
    const basic_cucomp<R>& read_only = v;
    for (int k : {0, 1, -1, 7}) {
        int index = k;
        const R expected = k == 0 ? 1 : 2;
        EXPECT_EQ(v[index], expected) << k;
        EXPECT_EQ(read_only[k], expected) << k;
    }
    EXPECT_EQ(read_only[0], R(1));  // a literal index takes the const overload
    int seven = 7;
    v[seven] = 9;
    int zero = 0;
    v[zero] = 8;
    EXPECT_TRUE(same(v, TestFixture::z(8, 9)));
    EXPECT_TRUE((std::is_same<decltype(v[seven]), R&>::value));
    EXPECT_TRUE((std::is_same<decltype(read_only[0]), const R&>::value));
}

TYPED_TEST(Complex, ComparisonsAreLexicographicAndNaNFalse) {
    const auto z = TestFixture::z;
    const TypeParam nan = TestFixture::nan;
    EXPECT_FALSE(z(nan, 0) == z(nan, 0));
    EXPECT_TRUE(z(nan, 0) != z(nan, 0));
    EXPECT_TRUE(z(0, 0) == z(-0.0, -0.0));
    EXPECT_TRUE(z(1, 2) > z(1, 1));
    EXPECT_FALSE(z(1, 2) < z(1, 1));
    EXPECT_TRUE(z(2, 0) >= z(1, 5));
    EXPECT_TRUE(z(1, 1) <= z(1, 1));
    EXPECT_TRUE(z(1, 1) >= z(1, 1));
    EXPECT_TRUE(z(1, 9) < z(2, -5));
    EXPECT_FALSE(z(1, nan) > z(1, 0));
    EXPECT_FALSE(z(1, nan) < z(1, 0));
    EXPECT_FALSE(z(1, nan) >= z(1, 0));
    EXPECT_FALSE(z(1, nan) <= z(1, 0));
}

TYPED_TEST(Complex, PredicatesAreExact) {
    using R = TypeParam;
    const auto z = TestFixture::z;
    const R inf = TestFixture::inf, nan = TestFixture::nan;
    const R largest = std::numeric_limits<R>::max();
    EXPECT_TRUE(z(inf, nan).isinf());
    EXPECT_TRUE(z(inf, nan).isnan());
    EXPECT_TRUE(z(0, -inf).isinf());
    EXPECT_FALSE(z(largest, 0).isinf());
    EXPECT_FALSE(z(nan, 0).isinf());
    EXPECT_TRUE(z(5, -0.0).isreal());
    EXPECT_FALSE(z(5, nan).isreal());
    EXPECT_FALSE(z(5, 1e-30f).isreal());
    EXPECT_TRUE(z(-0.0, 3).isimag());
    EXPECT_TRUE(z(-0.0, 0).iszero());
    EXPECT_FALSE(z(0, 1e-30f).iszero());
    EXPECT_FALSE(z(1, 2).isnan());
}

TYPED_TEST(Complex, MagnitudeAndAngle) {
    using R = TypeParam;
    const auto z = TestFixture::z;
    const R pi = static_cast<R>(qircuda::pi);
    EXPECT_EQ(z(3, 4).mag(), R(5));
    EXPECT_EQ(qircuda::cmp::abs(z(-3, 4)), R(5));
    EXPECT_TRUE(std::isinf(z(precision<R>::overflowing_square, 0).mag()));
    EXPECT_EQ(z(0, 0).arg(), R(0));
    EXPECT_EQ(z(TestFixture::nan, 1).arg(), R(0));
    EXPECT_EQ(z(-1, 0).arg(), pi) << "the library's pi, exactly";
    EXPECT_NEAR(z(1, 1).arg(), pi / 4, 4 * std::numeric_limits<R>::epsilon());
    EXPECT_NEAR(qircuda::cmp::arg(z(0, -1)), 3 * pi / 2, 8 * std::numeric_limits<R>::epsilon());
}

TEST(ComplexAngle, DoubleUnderflowAndFloatFromDouble) {
    EXPECT_EQ(qircuda::cmp::dtocomp(-1e-200, 0).arg(), 0.0) << "the sum of squares underflows";
    EXPECT_EQ(qircuda::cmp::dtocomp64(-1, 0).arg(), qircuda::pif);
    EXPECT_LT(std::fabs(static_cast<double>(qircuda::cmp::dtocomp64(1, 1).arg()) / qircuda::pi - 0.25), 1e-8);
    EXPECT_NE(static_cast<double>(qircuda::cmp::dtocomp64(1, 1).arg()) / qircuda::pi, 0.25);
    // The float angle is the double angle rounded once.
    EXPECT_EQ(qircuda::cmp::dtocomp64(3, -4).arg(), static_cast<float>(qircuda::arg(3.0, -4.0)));
}

template <typename R>
std::complex<R> to_std(const basic_cucomp<R>& v) {
    return {v.re, v.im};
}

// The library's logarithm branch: imaginary part in [0, 2 pi].
template <typename R>
std::complex<R> log_on_library_branch(std::complex<R> v) {
    std::complex<R> l = std::log(v);
    if (l.imag() < 0) l += std::complex<R>(0, static_cast<R>(2 * qircuda::pi));
    return l;
}

template <typename R>
::testing::AssertionResult close(const basic_cucomp<R>& actual, std::complex<R> expected, R tolerance) {
    const R error = std::abs(to_std(actual) - expected);
    if (error <= tolerance * (1 + std::abs(expected))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.re << ", " << actual.im << ") instead of " << expected
                                         << ", error " << error;
}

TYPED_TEST(Complex, ElementaryFunctionsMatchStdComplexOnAGrid) {
    using R = TypeParam;
    using value = basic_cucomp<R>;
    const R tol = precision<R>::tolerance;
    const std::vector<R> grid = {-2.1f, -1.3f, -0.4f, 0, 0.7f, 1.5f, 2.2f};
    const value w = TestFixture::z(0.6f, -1.1f);
    for (R re : grid) {
        for (R im : grid) {
            const value v = TestFixture::z(re, im);
            const std::complex<R> s = to_std(v);
            EXPECT_TRUE(close(qircuda::cmp::exp(v), std::exp(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::sin(v), std::sin(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::cos(v), std::cos(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::tan(v), std::tan(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::sinh(v), std::sinh(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::cosh(v), std::cosh(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::tanh(v), std::tanh(s), tol)) << s;
            if (re == 0 && im == 0) continue;
            EXPECT_TRUE(close(qircuda::cmp::log(v), log_on_library_branch(s), tol)) << s;
            EXPECT_TRUE(close(qircuda::cmp::pow(v, w), std::exp(to_std(w) * log_on_library_branch(s)), 4 * tol)) << s;
        }
    }
}

TYPED_TEST(Complex, ElementaryFunctionsAtTheirSpecialValues) {
    using R = TypeParam;
    using namespace qircuda::cmp;
    const auto z = TestFixture::z;
    const R inf = TestFixture::inf, nan = TestFixture::nan;
    const R pi = static_cast<R>(qircuda::pi);
    const R big = precision<R>::overflowing_exponent;

    EXPECT_TRUE(same(exp(z(0, 0)), z(1, 0)));
    const basic_cucomp<R> minus_one = exp(z(0, pi));
    EXPECT_EQ(minus_one.re, R(-1));
    EXPECT_NE(minus_one.im, R(0));
    EXPECT_LT(std::fabs(minus_one.im), 1e-6f);
    EXPECT_TRUE(same(exp(z(big, 0)), z(inf, nan)));

    for (R x : {R(1), R(-1), R(4), R(0.5)}) {
        const basic_cucomp<R> s = sin(z(x, 0));
        EXPECT_NEAR(s.re, std::sin(x), 4 * std::numeric_limits<R>::epsilon()) << x;
        EXPECT_EQ(s.im, R(0)) << x;
        EXPECT_EQ(std::signbit(s.im), std::signbit(std::sin(x))) << x;
        const basic_cucomp<R> c = cos(z(x, 0));
        EXPECT_NEAR(c.re, std::cos(x), 4 * std::numeric_limits<R>::epsilon()) << x;
        EXPECT_EQ(c.im, R(0)) << x;
    }

    EXPECT_TRUE(same(sin(z(0, big)), z(nan, nan)));
    EXPECT_TRUE(same(cos(z(0, big)), z(nan, nan)));
    EXPECT_TRUE(same(tan(z(0, big)), z(inf, inf)));
    EXPECT_TRUE(same(sinh(z(big, 0)), z(nan, nan)));
    EXPECT_TRUE(same(cosh(z(big, 0)), z(nan, nan)));
    EXPECT_TRUE(same(tanh(z(big, 0)), z(inf, inf)));

    EXPECT_TRUE(same(log(z(0, 0)), z(-inf, 0)));
    EXPECT_TRUE(same(log(z(-1, 0)), z(0, pi)));
    const basic_cucomp<R> l = log(z(2, -3));
    EXPECT_NEAR(l.im, 2 * pi - std::atan(R(1.5)), 8 * std::numeric_limits<R>::epsilon());
    EXPECT_NEAR(l.re, std::log(std::sqrt(R(13))), 4 * std::numeric_limits<R>::epsilon());
    EXPECT_EQ(log(z(nan, 1)).im, R(0));
    EXPECT_EQ(log(z(1, nan)).im, R(0));

    EXPECT_TRUE(same(pow(z(0, 0), z(0, 0)), z(0, 0)));
    EXPECT_TRUE(same(pow(z(0, 0), z(-1, 3)), z(0, 0)));
    EXPECT_TRUE(same(pow(z(nan, 0), z(1, 0)), z(0, 0)));
    const basic_cucomp<R> square = pow(z(0, 1), z(2, 0));
    EXPECT_NEAR(square.re, R(-1), 8 * std::numeric_limits<R>::epsilon());
    EXPECT_NEAR(square.im, R(0), 8 * std::numeric_limits<R>::epsilon());
    const basic_cucomp<R> root = pow(z(0, -1), z(0.5, 0));
    const R half_sqrt2 = std::sqrt(R(2)) / 2;
    EXPECT_NEAR(root.re, -half_sqrt2, 8 * std::numeric_limits<R>::epsilon()) << "the root on the branch of log";
    EXPECT_NEAR(root.im, half_sqrt2, 8 * std::numeric_limits<R>::epsilon());
}

// Whether qircuda::cmp::exp accepts a real argument (it must not: exp(1.0)
// inside the namespace would silently become complex).
template <typename T, typename = void>
struct complex_exp_takes : std::false_type {};
template <typename T>
struct complex_exp_takes<T, std::void_t<decltype(qircuda::cmp::exp(std::declval<T>()))>> : std::true_type {};

static_assert(!complex_exp_takes<double>::value && !complex_exp_takes<float>::value,
              "a real argument never becomes complex");
static_assert(complex_exp_takes<cucomp128>::value && complex_exp_takes<cucomp64>::value, "");
static_assert(std::is_same<decltype(qircuda::cmp::pow(std::declval<cucomp128>(), 2.0)), cucomp128>::value,
              "pow(z, real) takes the precision of z");
static_assert(std::is_same<decltype(qircuda::cmp::pow(std::declval<cucomp64>(), 2.0f)), cucomp64>::value, "");

TYPED_TEST(Complex, PowWithARealExponentIsPowWithItsComplexValue) {
    using R = TypeParam;
    for (const R x : {R(2), R(0.5), R(-1), R(0)}) {
        const basic_cucomp<R> z = this->z(R(0.75), R(-1.25));
        const basic_cucomp<R> by_real = qircuda::cmp::pow(z, x);
        const basic_cucomp<R> by_complex = qircuda::cmp::pow(z, this->z(x, R(0)));
        EXPECT_EQ(qircu_test::bits(by_real.re), qircu_test::bits(by_complex.re)) << x;
        EXPECT_EQ(qircu_test::bits(by_real.im), qircu_test::bits(by_complex.im)) << x;
    }
}

TEST(ComplexLog, FullTurnJustBelowThePositiveAxis) {
    EXPECT_EQ(qircuda::cmp::log(qircuda::cmp::dtocomp(1, -1e-300)).im, 2 * qircuda::pi);
}

// Every operation of one value, evaluated wherever it is called.
template <typename R>
struct all_results {
    basic_cucomp<R> values[16];
    R reals[2];
};

template <typename R>
struct evaluate_everything {
    QIRCU_HD all_results<R> operator()(const basic_cucomp<R>& input) const {
        using namespace qircuda::cmp;
        basic_cucomp<R> v = input;
        const basic_cucomp<R> w = precision<R>::make(R(0.6), R(-1.1));
        all_results<R> r;
        r.values[0] = exp(v);
        r.values[1] = log(v);
        r.values[2] = sin(v);
        r.values[3] = cos(v);
        r.values[4] = tan(v);
        r.values[5] = sinh(v);
        r.values[6] = cosh(v);
        r.values[7] = tanh(v);
        r.values[8] = pow(v, w);
        r.values[9] = v * w;
        r.values[10] = v / w;
        r.values[11] = v + w;
        r.values[12] = v - w;
        r.values[13] = -v;
        r.values[14] = v.conj();
        r.values[15] = v / R(3);
        r.reals[0] = v.mag();
        r.reals[1] = v.arg();
        return r;
    }
};

TYPED_TEST(Complex, KernelAgreesWithTheHost) {
    using R = TypeParam;
    std::vector<basic_cucomp<R>> inputs;
    for (R re : {R(-1.7), R(0), R(0.3), R(2)})
        for (R im : {R(-0.9), R(0), R(1.25)}) inputs.push_back(TestFixture::z(re, im));
    const auto host = qircu_test::map_on_host(inputs, evaluate_everything<R>());
    const auto device = qircu_test::map_on_device(inputs, evaluate_everything<R>());
    ASSERT_EQ(device.size(), inputs.size());
    const R tol = precision<R>::device_tolerance;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (int f = 0; f < 16; ++f) {
            const basic_cucomp<R>& h = host[i].values[f];
            if (h.isnan() || h.isinf()) {
                EXPECT_TRUE(same(device[i].values[f], h)) << "input " << i << " function " << f;
            } else {
                EXPECT_TRUE(close(device[i].values[f], to_std(h), tol)) << "input " << i << " function " << f;
            }
        }
        EXPECT_NEAR(device[i].reals[0], host[i].reals[0], tol * (1 + host[i].reals[0]));
        EXPECT_NEAR(device[i].reals[1], host[i].reals[1], tol * 8);
    }
}

const std::string shared_self_test_lines =
    "a=1.0000 + 1.0000i\n"
    "b=1.0000 + -1.0000i\n"
    "c=a+b: c=2.0000 + 0.0000i\n"
    "c=a-b: c=0.0000 + 2.0000i\n"
    "c=a*b: c=2.0000 + 0.0000i\n"
    "c=a/b: c=0.0000 + 1.0000i\n"
    "abs(a)=1.4142\n"
    "arg(a)=0.2500 pi\n";

TEST(ComplexSelfTest, DoublePrecision) {
    EXPECT_EQ(
        capture_stdout(qircuda::cmp::test_cucomp128_1),
        "sizeof double=64\nsizeof double=64\nsizeof complex=128\nsizeof cucomp128=128\n" + shared_self_test_lines);
}

TEST(ComplexSelfTest, SinglePrecision) {
    EXPECT_EQ(capture_stdout(qircuda::cmp::test_cucomp64_1),
              "sizeof float=32\nsizeof double=64\nsizeof complex=64\nsizeof cucomp64=64\n" + shared_self_test_lines);
}

}  // namespace
