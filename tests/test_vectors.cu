// 2-, 3- and 4-D vectors and matrices in both precisions: index mapping,
// storage orders, flat helpers, fallbacks, thresholds, kernels, self-tests.
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qircuda;
using qircu_test::capture_stdout;

// The named functions of each precision, for tests written once for both.
QIRCU_HD cuvect3 cross_of(cuvect3 a, cuvect3 b) { return cuvect3_cross(a, b); }
QIRCU_HD cuvect3f cross_of(cuvect3f a, cuvect3f b) { return cuvect3f_cross(a, b); }
QIRCU_HD cuvect3 normalize_of(cuvect3 a) { return cuvect3_normalize(a); }
QIRCU_HD cuvect3f normalize_of(cuvect3f a) { return cuvect3f_normalize(a); }
QIRCU_HD double norm_of(cuvect3 a) { return cuvect3_norm(a); }
QIRCU_HD float norm_of(cuvect3f a) { return cuvect3f_norm(a); }
QIRCU_HD cuvect3 proj_of(cuvect3 a, cuvect3 b) { return cuvect3_proj(a, b); }
QIRCU_HD cuvect3f proj_of(cuvect3f a, cuvect3f b) { return cuvect3f_proj(a, b); }
QIRCU_HD void rotation_of(cuvect3 axis, double theta, double* out) { mat3_rot_from_axisangle(axis, theta, out); }
QIRCU_HD void rotation_of(cuvect3f axis, float theta, float* out) { mat3f_rot_from_axisangle(axis, theta, out); }

template <typename R>
class Vectors : public ::testing::Test {};
using precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(Vectors, precisions);

template <typename R>
bool same_bits(R a, R b) {
    return std::signbit(a) == std::signbit(b) && (a == b || (std::isnan(a) && std::isnan(b)));
}

TYPED_TEST(Vectors, IndexMapsOutOfRangeToX) {
    using R = TypeParam;
    basic_cuvect2<R> v2(1, 2);
    basic_cuvect3<R> v3(1, 2, 3);
    basic_cuvect4<R> v4(1, 2, 3, 4);
    for (int i : {0, -1, 2, 7}) EXPECT_EQ(v2[i], R(1)) << i;
    EXPECT_EQ(v2[1], R(2));
    for (int i : {0, 3, -1, 100}) EXPECT_EQ(v3[i], R(1)) << i;
    EXPECT_EQ(v3[1], R(2));
    EXPECT_EQ(v3[2], R(3));
    for (int i : {0, 4, -1, 100}) EXPECT_EQ(v4[i], R(1)) << i;
    EXPECT_EQ(v4[2], R(3));
    EXPECT_EQ(v4[3], R(4));
    v2[7] = 9;
    v3[-1] = 9;
    v4[4] = 9;
    EXPECT_EQ(v2.x, R(9));
    EXPECT_EQ(v3.x, R(9));
    EXPECT_EQ(v4.x, R(9));
    const basic_cuvect4<R> read_only(5, 6, 7, 8);
    EXPECT_EQ(read_only[3], R(8));
    EXPECT_EQ(read_only[9], R(5));
}

TYPED_TEST(Vectors, ArithmeticLeavesTheLeftOperand) {
    using R = TypeParam;
    basic_cuvect3<R> a(1, 2, 3);
    const basic_cuvect3<R> b(4, 5, 6);
    const basic_cuvect3<R> sum = a + b, difference = a - b, scaled = a * R(2), divided = a / R(0);
    EXPECT_EQ(sum.z, R(9));
    EXPECT_EQ(difference.x, R(-3));
    EXPECT_EQ(scaled.y, R(4));
    EXPECT_TRUE(std::isinf(divided.x));
    EXPECT_EQ(a.x, R(1));
    const basic_cuvect2<R> zero;
    EXPECT_EQ(zero.x, R(0));
    EXPECT_EQ(zero.y, R(0));
}

TYPED_TEST(Vectors, MatricesAreColumnMajor) {
    using R = TypeParam;
    basic_cumat2<R> m2;
    m2(0, 1) = 5;
    EXPECT_EQ(m2[2], R(5));
    EXPECT_EQ(m2[1], R(0));
    basic_cumat3<R> m3;
    m3(1, 2) = 7;
    EXPECT_EQ(m3[7], R(7));
    EXPECT_EQ(m3.at(1, 2), R(7));
    basic_cumat4<R> m4;
    m4(1, 2) = 7;
    EXPECT_EQ(m4[9], R(7));
    EXPECT_EQ(m4.at(1, 2), R(7));
    for (int k = 0; k < 16; ++k) m4[k] = static_cast<R>(k);
    const basic_cumat4<R> t = m4.transpose();
    EXPECT_EQ(t.m[1], R(4));
    EXPECT_EQ(t.m[4], R(1));
    EXPECT_EQ(m4.m[1], R(1)) << "transpose leaves the matrix";

    // Row i of a product is row i of the left matrix times the right matrix.
    basic_cumat2<R> a, b;
    a(0, 0) = 1;
    a(0, 1) = 2;
    a(1, 0) = 3;
    a(1, 1) = 4;
    b(0, 0) = 5;
    b(0, 1) = 6;
    b(1, 0) = 7;
    b(1, 1) = 8;
    basic_cumat2<R> p = a * b;
    EXPECT_EQ(p(0, 0), R(19));
    EXPECT_EQ(p(0, 1), R(22));
    EXPECT_EQ(p(1, 0), R(43));
    EXPECT_EQ(p(1, 1), R(50));
    const basic_cuvect2<R> av = a * basic_cuvect2<R>(1, 1);
    EXPECT_EQ(av.x, R(3));
    EXPECT_EQ(av.y, R(7));
    EXPECT_EQ(a.det(), R(-2));
    basic_cumat2<R> sum = a + b, difference = b - a, half = b / R(2), doubled = a * R(2);
    EXPECT_EQ(sum(1, 1), R(12));
    EXPECT_EQ(difference(0, 1), R(4));
    EXPECT_EQ(half(1, 0), R(3.5));
    EXPECT_EQ(doubled(0, 1), R(4));
}

TYPED_TEST(Vectors, CrossProductsAreRightHanded) {
    using R = TypeParam;
    using V3 = basic_cuvect3<R>;
    V3 c = cross_of(V3(1, 0, 0), V3(0, 1, 0));
    EXPECT_EQ(c.z, R(1));
    c = cross_of(V3(1, 0, 1), V3(0, 1, -1));
    EXPECT_EQ(c.x, R(-1));
    EXPECT_EQ(c.y, R(1));
    EXPECT_EQ(c.z, R(1));
}

TEST(VectorsNamed, CrossProductsOfBothPrecisions) {
    EXPECT_EQ(cuvect2_cross(cuvect2(1, 0), cuvect2(0, 1)), 1.0);
    EXPECT_EQ(cuvect2_cross(cuvect2(0, 1), cuvect2(1, 0)), -1.0);
    EXPECT_EQ(cuvect2f_cross(cuvect2f(0, 1), cuvect2f(1, 0)), -1.0f);
    const cuvect3 c = cuvect3_cross(cuvect3(1, 0, 1), cuvect3(0, 1, -1));
    EXPECT_EQ(c.x, -1.0);
    const cuvect3f cf = cuvect3f_cross(cuvect3f(1, 0, 0), cuvect3f(0, 1, 0));
    EXPECT_EQ(cf.z, 1.0f);
    EXPECT_EQ(cuvect3_dot(cuvect3(1, 2, 3), cuvect3(4, 5, 6)), 32.0);
    EXPECT_EQ(cuvect4f_dot(cuvect4f(1, 2, 3, 4), cuvect4f(1, 1, 1, 1)), 10.0f);
}

TEST(VectorsNamed, NormalisationAndProjectionFallbacks) {
    const double nan = qircuda::nan;
    EXPECT_EQ(cuvect2_normalize(cuvect2(3, 4)).x, 0.6);
    EXPECT_EQ(cuvect2_normalize(cuvect2(3, 4)).y, 0.8);
    const cuvect2 zero2 = cuvect2_normalize(cuvect2(0, 0));
    EXPECT_TRUE(zero2.x == 0 && zero2.y == 0);
    const cuvect2 nan2 = cuvect2_normalize(cuvect2(nan, 1));
    EXPECT_TRUE(nan2.x == 0 && nan2.y == 0);
    const cuvect2 p2 = cuvect2_proj(cuvect2(2, 3), cuvect2(5, 0));
    EXPECT_TRUE(p2.x == 2 && p2.y == 0);
    EXPECT_EQ(cuvect2_proj(cuvect2(2, 3), cuvect2(0, 0)).y, 0.0);

    const cuvect3 n3 = cuvect3_normalize(cuvect3(1, 2, 2));
    EXPECT_EQ(n3.x, 1.0 / 3.0);
    EXPECT_EQ(n3.y, 2.0 / 3.0);
    EXPECT_EQ(cuvect3_normalize(cuvect3(0, 0, 0)).x, 0.0);
    const cuvect3 p3 = cuvect3_proj(cuvect3(1, 2, 3), cuvect3(0, 0, 2));
    EXPECT_TRUE(p3.x == 0 && p3.y == 0 && p3.z == 3);
    const cuvect3f nan3 = cuvect3f_normalize(cuvect3f(1, qircuda::fnan, 0));
    EXPECT_TRUE(nan3.x == 0 && nan3.y == 0 && nan3.z == 0);
    const cuvect3 tiny = cuvect3_normalize(cuvect3(1e-150, 0, 0));
    EXPECT_EQ(tiny.x, 1.0) << "a tiny vector is still divided";

    EXPECT_EQ(cuvect4_norm(cuvect4(1, 2, 2, 4)), 5.0);
    const cuvect4 n4 = cuvect4_normalize(cuvect4(1, 2, 2, 4));
    EXPECT_TRUE(n4.x == 0.2 && n4.y == 0.4 && n4.z == 0.4 && n4.w == 0.8);
    const cuvect4f nan4 = cuvect4f_normalize(cuvect4f(qircuda::fnan, 0, 0, 0));
    EXPECT_TRUE(nan4.x == 0 && nan4.w == 0);
    const cuvect4 p4 = cuvect4_proj(cuvect4(1, 2, 3, 4), cuvect4(0, 0, 2, 0));
    EXPECT_TRUE(p4.x == 0 && p4.z == 3 && p4.w == 0);
    const cuvect4f p4f = cuvect4f_proj(cuvect4f(1, 2, 3, 4), cuvect4f(0, 0, 0, 0));
    EXPECT_TRUE(p4f.x == 0 && p4f.y == 0 && p4f.z == 0 && p4f.w == 0);
}

TEST(VectorsNamed, SinglePrecisionNegationFlipsSignBits) {
    const cuvect2f n2 = -cuvect2f(1, -0.0f);
    EXPECT_TRUE(same_bits(n2.x, -1.0f) && same_bits(n2.y, 0.0f));
    const cuvect3f n3 = -cuvect3f(0.0f, -2, qircuda::fnan);
    EXPECT_TRUE(same_bits(n3.x, -0.0f) && same_bits(n3.y, 2.0f) && std::isnan(n3.z) && std::signbit(n3.z));
    const cuvect4f n4 = -cuvect4f(1, -0.0f, 2, -3);
    EXPECT_TRUE(same_bits(n4.x, -1.0f) && same_bits(n4.y, 0.0f) && same_bits(n4.z, -2.0f) && same_bits(n4.w, 3.0f));
}

TEST(Flat2x2, RowMajorHelpers) {
    double m[4] = {4, 7, 2, 6};
    mat2_inverse(m);
    EXPECT_NEAR(m[0], 0.6, 1e-15);
    EXPECT_NEAR(m[1], -0.7, 1e-15);
    EXPECT_NEAR(m[2], -0.2, 1e-15);
    EXPECT_NEAR(m[3], 0.4, 1e-15);

    double r[4];
    mat2_rot_from_angle(qircuda::pi / 2, r);
    EXPECT_EQ(r[1], 1.0);
    EXPECT_EQ(r[2], -1.0);
    EXPECT_EQ(r[0], r[3]);
    EXPECT_LT(std::fabs(r[0]), 1e-15);
    const cuvect2 turned = mat2_mult(r, cuvect2(1, 0));
    EXPECT_EQ(turned.x, r[0]);
    EXPECT_EQ(turned.y, -1.0) << "turns by -theta";

    double t[4] = {1, 2, 3, 4};
    mat2_transpose(t);
    EXPECT_TRUE(t[1] == 3 && t[2] == 2);
    double copy[4];
    mat2_copy(copy, t);
    EXPECT_TRUE(copy[0] == 1 && copy[1] == 3 && copy[3] == 4);

    double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, out[4];
    mat2_mult(a, b, out);
    EXPECT_TRUE(out[0] == 19 && out[1] == 22 && out[2] == 43 && out[3] == 50) << "row-major A*B";
    mat2_mult(a, b, a);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a[k], out[k]) << "output aliasing the left input";
    double c[4] = {1, 2, 3, 4};
    mat2_mult(c, b, b);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], out[k]) << "output aliasing the right input";
    double untouched[4] = {-1, -1, -1, -1};
    mat2_mult(nullptr, b, untouched);
    mat2_mult(a, nullptr, untouched);
    for (double v : untouched) EXPECT_EQ(v, -1.0);
    mat2_mult(a, b, nullptr);

    float rf[4];
    mat2f_rot_from_angle(qircuda::pif / 2, rf);
    EXPECT_EQ(rf[1], 1.0f);
    float af[4] = {1, 2, 3, 4}, bf[4] = {5, 6, 7, 8};
    mat2f_mult(af, bf, af);
    EXPECT_EQ(af[3], 50.0f);
}

TEST(Flat3x3, ColumnMajorHelpers) {
    double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(mat3_det(identity), 1.0);
    double a[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    double inverse[9];
    mat3_copy(inverse, a);
    mat3_inverse(inverse);
    double product[9];
    mat3_mult(a, inverse, product);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(product[k], identity[k], 1e-15) << k;

    double t[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    mat3_transpose(t);
    EXPECT_TRUE(t[1] == 3 && t[3] == 1 && t[2] == 6 && t[7] == 5);
    mat3_transpose(t);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(t[k], k);

    // Column-major: column 0 of the array is (0, 1, 2).
    const cuvect3 mv = mat3_mult(t, cuvect3(1, 0, 0));
    EXPECT_TRUE(mv.x == 0 && mv.y == 1 && mv.z == 2);

    double separate[9];
    double b[9] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
    mat3_mult(a, b, separate);
    double aliased[9];
    mat3_copy(aliased, a);
    mat3_mult(aliased, b, aliased);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(aliased[k], separate[k]);
    mat3_copy(aliased, b);
    mat3_mult(a, aliased, aliased);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(aliased[k], separate[k]);

    double untouched[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    mat3_copy(nullptr, a);
    mat3_copy(untouched, nullptr);
    for (double v : untouched) EXPECT_EQ(v, -1.0);

    float fa[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    EXPECT_NEAR(mat3f_det(fa), static_cast<float>(mat3_det(a)), 1e-5f);
}

TEST(Flat3x3, HodgeDualsAndRotation) {
    double k[9];
    mat3_hodgedual(cuvect3(1, 2, 3), k);
    const double expected[9] = {0, -3, 2, 3, 0, -1, -2, 1, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(k[i], expected[i]);
    cuvect3 back;
    mat3_hodgedual(k, back);
    EXPECT_TRUE(back.x == 1 && back.y == 2 && back.z == 3);
    const cuvect3 w(0.5, -2, 4);
    const cuvect3 kw = mat3_mult(k, w);
    const cuvect3 cross = cuvect3_cross(w, cuvect3(1, 2, 3));
    EXPECT_TRUE(kw.x == cross.x && kw.y == cross.y && kw.z == cross.z);

    double r[9];
    mat3_rot_from_axisangle(cuvect3(0, 0, 5), qircuda::pi / 2, r);
    const double quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r[i], quarter[i], 1e-15) << i;
    const cuvect3 turned = mat3_mult(r, cuvect3(1, 0, 0));
    EXPECT_NEAR(turned.y, -1.0, 1e-15) << "turns by -theta";

    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (double theta : {1.0, -2.5, 0.0}) {
        mat3_rot_from_axisangle(cuvect3(0, 0, 0), theta, r);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r[i], id[i]) << "zero axis, theta " << theta;
    }
    float rf[9];
    mat3f_rot_from_axisangle(cuvect3f(0, 0, 0), 1.0f, rf);
    EXPECT_EQ(rf[4], 1.0f);
    EXPECT_EQ(rf[1], 0.0f);
    cuvect3f backf;
    float kf[9];
    mat3f_hodgedual(cuvect3f(1, 2, 3), kf);
    mat3f_hodgedual(kf, backf);
    EXPECT_EQ(backf.z, 3.0f);
}

TYPED_TEST(Vectors, ClassInversesOfTwoAndThreeDimensions) {
    using R = TypeParam;
    const R inf = std::numeric_limits<R>::infinity();
    basic_cumat2<R> d2;
    d2(0, 0) = 2;
    d2(1, 1) = 4;
    basic_cumat2<R> i2 = d2.inverse();
    EXPECT_TRUE(i2.m[0] == R(0.5) && i2.m[3] == R(0.25) && i2.m[1] == 0 && i2.m[2] == 0);
    basic_cumat2<R> s2;
    s2(0, 0) = 1;
    s2(0, 1) = 2;
    s2(1, 0) = 2;
    s2(1, 1) = 4;
    const basic_cumat2<R> singular2 = s2.inverse();
    for (R v : singular2.m) EXPECT_EQ(v, inf);
    EXPECT_EQ(s2(1, 1), R(4)) << "the matrix itself is unchanged";

    basic_cumat3<R> d3;
    d3(0, 0) = 2;
    d3(1, 1) = 4;
    d3(2, 2) = 8;
    basic_cumat3<R> i3 = d3.inverse();
    EXPECT_TRUE(i3(0, 0) == R(0.5) && i3(1, 1) == R(0.25) && i3(2, 2) == R(0.125) && i3(0, 1) == 0);
    basic_cumat3<R> s3;
    const R rows[3][3] = {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) s3(i, j) = rows[i][j];
    EXPECT_EQ(s3.det(), R(0));
    const basic_cumat3<R> singular3 = s3.inverse();
    for (R v : singular3.m) EXPECT_EQ(v, inf);
    EXPECT_EQ(s3(2, 2), R(6));

    // Only an exactly zero determinant takes the infinite branch.
    basic_cumat2<R> tiny;
    tiny(0, 0) = std::numeric_limits<R>::min();
    tiny(1, 1) = 1;
    EXPECT_FALSE(std::isinf(tiny.inverse()(1, 1)));
    basic_cumat3<R> nan3 = d3;
    nan3(0, 1) = std::numeric_limits<R>::quiet_NaN();
    EXPECT_TRUE(std::isnan(nan3.inverse()(0, 0)));
}

TYPED_TEST(Vectors, FourDimensionalInverseThreshold) {
    using R = TypeParam;
    const auto diagonal = [](R a, R b, R c, R d) {
        basic_cumat4<R> m;
        m(0, 0) = a;
        m(1, 1) = b;
        m(2, 2) = c;
        m(3, 3) = d;
        return m;
    };
    basic_cumat4<R> d = diagonal(2, 4, 5, 10);
    basic_cumat4<R> inverse = minverse(d);
    EXPECT_TRUE(inverse(0, 0) == R(0.5) && inverse(1, 1) == R(0.25) && inverse(2, 2) == R(0.2) &&
                inverse(3, 3) == R(0.1));
    EXPECT_EQ(inverse(0, 1), R(0));

    const R above = std::ldexp(R(1), -49), below = std::ldexp(R(1), -50);
    basic_cumat4<R> just_above = diagonal(above, 1, 1, 1);
    EXPECT_EQ(minverse(just_above)(0, 0), std::ldexp(R(1), 49));
    EXPECT_EQ(just_above.inverse()(0, 0), std::ldexp(R(1), 49));
    basic_cumat4<R> just_below = diagonal(below, 1, 1, 1);
    for (R v : minverse(just_below).m) EXPECT_EQ(v, R(0));
    for (R v : just_below.inverse().m) EXPECT_EQ(v, R(0));
    EXPECT_EQ(just_below(0, 0), below) << "inverse() leaves the matrix";
    basic_cumat4<R> nan_det = diagonal(std::numeric_limits<R>::quiet_NaN(), 1, 1, 1);
    for (R v : minverse(nan_det).m) EXPECT_EQ(v, R(0));
    for (R v : minverse(basic_cumat4<R>()).m) EXPECT_EQ(v, R(0));

    basic_cumat4<R> identity = diagonal(1, 1, 1, 1);
    EXPECT_EQ(identity.det(), R(1));
    basic_cumat4<R> m;
    for (int k = 0; k < 16; ++k) m[k] = static_cast<R>((k * 7) % 11) - 3;
    const R det = m.det();
    basic_cumat4<R> swapped = m;
    for (int j = 0; j < 4; ++j) {
        swapped(0, j) = m(2, j);
        swapped(2, j) = m(0, j);
    }
    EXPECT_EQ(swapped.det(), -det);
    basic_cumat4<R> equal_rows = m;
    for (int j = 0; j < 4; ++j) equal_rows(3, j) = m(1, j);
    EXPECT_EQ(equal_rows.det(), R(0));

    basic_cumat4<R> inv = minverse(m);
    const basic_cumat4<R> product = inv * m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(product.m[i + 4 * j], i == j ? 1 : 0, 64 * std::numeric_limits<R>::epsilon());
    m = minverse(m);
    EXPECT_EQ(m(0, 0), inv(0, 0)) << "a = minverse(a) is safe";
}

// The products and inverses of every dimension for one matrix seed value.
template <typename R>
struct matrix_results {
    R values[2 * 9 + 16 + 4 + 4];
};

template <typename R>
struct evaluate_matrices {
    QIRCU_HD matrix_results<R> operator()(const R& seed) const {
        matrix_results<R> r;
        basic_cumat3<R> a3;
        basic_cumat4<R> a4;
        for (int k = 0; k < 9; ++k) a3[k] = seed + static_cast<R>((k * 5) % 7);
        for (int k = 0; k < 16; ++k) a4[k] = seed * static_cast<R>(k % 5) + static_cast<R>(k == (k / 4) * 5);
        basic_cumat3<R> i3 = a3.inverse();
        basic_cumat3<R> p3 = a3 * i3;
        basic_cumat4<R> i4 = minverse(a4);
        basic_cuvect4<R> v4 = a4 * basic_cuvect4<R>(1, -2, 3, seed);
        int n = 0;
        for (int k = 0; k < 9; ++k) r.values[n++] = i3[k];
        for (int k = 0; k < 9; ++k) r.values[n++] = p3[k];
        for (int k = 0; k < 16; ++k) r.values[n++] = i4[k];
        for (int k = 0; k < 4; ++k) r.values[n++] = v4[k];
        basic_cuvect3<R> axis(seed, 1, -2);
        R rotation[9];
        rotation_of(axis, seed, rotation);
        r.values[n++] = rotation[1];
        r.values[n++] = rotation[5];
        r.values[n++] = norm_of(normalize_of(axis));
        r.values[n++] = proj_of(basic_cuvect3<R>(1, 2, 3), axis).z;
        return r;
    }
};

TYPED_TEST(Vectors, KernelAgreesWithTheHost) {
    using R = TypeParam;
    const std::vector<R> seeds = {R(0.5), R(1.25), R(-2), R(3.75)};
    const auto host = qircu_test::map_on_host(seeds, evaluate_matrices<R>());
    const auto device = qircu_test::map_on_device(seeds, evaluate_matrices<R>());
    ASSERT_EQ(device.size(), seeds.size());
    const R tolerance = 64 * std::numeric_limits<R>::epsilon();
    for (std::size_t s = 0; s < seeds.size(); ++s)
        for (std::size_t k = 0; k < sizeof(matrix_results<R>) / sizeof(R); ++k)
            EXPECT_NEAR(device[s].values[k], host[s].values[k], tolerance * (1 + std::fabs(host[s].values[k])))
                << "seed " << seeds[s] << " value " << k;
}

const char* const fixed_vector_lines =
    "a[0] = 1.000, b[0] = 0.000, c[0] = 1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = 0.500\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 0.500\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 0.000\n"
    "a[0] = 1.000, b[0] = 0.000, c[0] = -1.000\n"
    "a[1] = 0.000, b[1] = 1.000, c[1] = 1.000\n"
    "a[2] = 1.000, b[2] = -1.000, c[2] = 1.000\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.414, norm(b)=1.414, norm(c)=1.732\n"
    "a[0] = 0.707, b[0] = 0.000, c[0] = -0.577\n"
    "a[1] = 0.000, b[1] = 0.707, c[1] = 0.577\n"
    "a[2] = 0.707, b[2] = -0.707, c[2] = 0.577\n"
    "c dot a = 0.000, c dot b = 0.000\n"
    "norm(a)=1.000, norm(b)=1.000, norm(c)=1.000\n";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void expect_three_dimensional_self_test(const std::string& out) {
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 47u) << out;
    EXPECT_EQ(lines[0], "3 dim vector and matrix functional tests on host side");
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const std::string prefix = "[" + std::to_string(i) + "," + std::to_string(j) + "] = ";
            EXPECT_EQ(lines[1 + 3 * i + j].rfind("ma" + prefix, 0), 0u);
            EXPECT_EQ(lines[10 + 3 * i + j].rfind("mb" + prefix, 0), 0u);
            const std::string mc = lines[19 + 3 * i + j];
            if (i == j) {
                EXPECT_EQ(mc, "mc" + prefix + "1.000");
            } else {
                EXPECT_TRUE(mc == "mc" + prefix + "0.000" || mc == "mc" + prefix + "-0.000") << mc;
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(lines[28 + i], "a[" + n + "] = 1.000, b[" + n + "] = 1.000");
    }
    std::string tail;
    for (std::size_t k = 31; k < lines.size(); ++k) tail += lines[k] + "\n";
    EXPECT_EQ(tail, fixed_vector_lines);
}

TEST(VectorSelfTest, DoublePrecisionThreeDimensional) {
    std::srand(1);
    expect_three_dimensional_self_test(capture_stdout(qircuda::test_cudavect_logic1));
}

TEST(VectorSelfTest, SinglePrecisionThreeDimensional) {
    std::srand(1);
    expect_three_dimensional_self_test(capture_stdout(qircuda::test_cudavectf_logic1));
}

TEST(VectorSelfTest, TwoDimensionalRoutinesPrintNothing) {
    std::srand(5);
    EXPECT_EQ(capture_stdout(qircuda::test_cuvect2_1), "");
    EXPECT_EQ(capture_stdout(qircuda::test_cuvect2f_1), "");
    const int next = std::rand();
    std::srand(5);
    EXPECT_EQ(std::rand(), next) << "no generator state is used";
}

}  // namespace
