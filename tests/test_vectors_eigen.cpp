// Products, determinants and inverses against Eigen's fixed-size matrices on
// random well-conditioned matrices, both precisions and storage orders.
#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect4.hpp"
#include "cuvect4f.hpp"

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include <limits>
#include <random>

namespace {

using namespace qircuda;

template <typename R>
class AgainstEigen : public ::testing::Test {
protected:
    // Diagonally dominant, so every matrix is well conditioned.
    template <int N>
    Eigen::Matrix<R, N, N> random_matrix() {
        std::uniform_real_distribution<double> value(-1, 1);
        Eigen::Matrix<R, N, N> m;
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) m(i, j) = static_cast<R>(value(engine_) + (i == j ? 2.5 : 0));
        return m;
    }
    template <int N>
    Eigen::Matrix<R, N, 1> random_vector() {
        std::uniform_real_distribution<double> value(-3, 3);
        Eigen::Matrix<R, N, 1> v;
        for (int i = 0; i < N; ++i) v(i) = static_cast<R>(value(engine_));
        return v;
    }
    static R tolerance() { return 64 * std::numeric_limits<R>::epsilon(); }

private:
    std::mt19937 engine_{20261220};
};

using precisions = ::testing::Types<double, float>;
TYPED_TEST_SUITE(AgainstEigen, precisions);

template <typename M, int N, typename E>
M to_class(const E& e) {
    M m;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) m(i, j) = e(i, j);
    return m;
}

template <typename M, int N, typename E>
void expect_matrix_near(M m, const E& e, double tolerance) {
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) EXPECT_NEAR(m(i, j), e(i, j), tolerance * (1 + std::abs(e(i, j)))) << i << "," << j;
}

TYPED_TEST(AgainstEigen, ClassProductsDeterminantsAndInverses) {
    using R = TypeParam;
    for (int trial = 0; trial < 50; ++trial) {
        const auto a2 = this->template random_matrix<2>(), b2 = this->template random_matrix<2>();
        const auto a3 = this->template random_matrix<3>(), b3 = this->template random_matrix<3>();
        const auto a4 = this->template random_matrix<4>(), b4 = this->template random_matrix<4>();
        basic_cumat2<R> m2 = to_class<basic_cumat2<R>, 2>(a2);
        basic_cumat3<R> m3 = to_class<basic_cumat3<R>, 3>(a3);
        basic_cumat4<R> m4 = to_class<basic_cumat4<R>, 4>(a4);
        const R tol = this->tolerance();
        expect_matrix_near<basic_cumat2<R>, 2>(m2 * to_class<basic_cumat2<R>, 2>(b2), (a2 * b2).eval(), tol);
        expect_matrix_near<basic_cumat3<R>, 3>(m3 * to_class<basic_cumat3<R>, 3>(b3), (a3 * b3).eval(), tol);
        expect_matrix_near<basic_cumat4<R>, 4>(m4 * to_class<basic_cumat4<R>, 4>(b4), (a4 * b4).eval(), tol);
        EXPECT_NEAR(m2.det(), a2.determinant(), tol * 10);
        EXPECT_NEAR(m3.det(), a3.determinant(), tol * 30);
        EXPECT_NEAR(m4.det(), a4.determinant(), tol * 100);
        expect_matrix_near<basic_cumat2<R>, 2>(m2.inverse(), a2.inverse().eval(), tol);
        expect_matrix_near<basic_cumat3<R>, 3>(m3.inverse(), a3.inverse().eval(), tol);
        expect_matrix_near<basic_cumat4<R>, 4>(m4.inverse(), a4.inverse().eval(), tol);
        expect_matrix_near<basic_cumat4<R>, 4>(minverse(m4), a4.inverse().eval(), tol);
        expect_matrix_near<basic_cumat4<R>, 4>(m4.transpose(), a4.transpose().eval(), 0);

        const auto v4 = this->template random_vector<4>();
        const basic_cuvect4<R> product = m4 * basic_cuvect4<R>(v4(0), v4(1), v4(2), v4(3));
        const Eigen::Matrix<R, 4, 1> expected = a4 * v4;
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(product[i], expected(i), tol * (1 + std::abs(expected(i))));
    }
}

TYPED_TEST(AgainstEigen, FlatArraysInTheirStorageOrders) {
    using R = TypeParam;
    using RowMajor2 = Eigen::Matrix<R, 2, 2, Eigen::RowMajor>;
    using ColumnMajor3 = Eigen::Matrix<R, 3, 3>;
    const R tol = this->tolerance();
    for (int trial = 0; trial < 50; ++trial) {
        const RowMajor2 a2 = this->template random_matrix<2>(), b2 = this->template random_matrix<2>();
        R fa2[4], fb2[4], out2[4];
        Eigen::Map<RowMajor2>{fa2} = a2;
        Eigen::Map<RowMajor2>{fb2} = b2;
        if constexpr (std::is_same<R, double>::value) {
            mat2_mult(fa2, fb2, out2);
            mat2_inverse(fa2);
        } else {
            mat2f_mult(fa2, fb2, out2);
            mat2f_inverse(fa2);
        }
        expect_matrix_near<Eigen::Map<RowMajor2>, 2>(Eigen::Map<RowMajor2>(out2), (a2 * b2).eval(), tol);
        expect_matrix_near<Eigen::Map<RowMajor2>, 2>(Eigen::Map<RowMajor2>(fa2), a2.inverse().eval(), tol);

        const ColumnMajor3 a3 = this->template random_matrix<3>(), b3 = this->template random_matrix<3>();
        R fa3[9], fb3[9], out3[9];
        Eigen::Map<ColumnMajor3>{fa3} = a3;
        Eigen::Map<ColumnMajor3>{fb3} = b3;
        R det;
        if constexpr (std::is_same<R, double>::value) {
            mat3_mult(fa3, fb3, out3);
            det = mat3_det(fa3);
            mat3_inverse(fa3);
        } else {
            mat3f_mult(fa3, fb3, out3);
            det = mat3f_det(fa3);
            mat3f_inverse(fa3);
        }
        EXPECT_NEAR(det, a3.determinant(), 30 * tol);
        expect_matrix_near<Eigen::Map<ColumnMajor3>, 3>(Eigen::Map<ColumnMajor3>(out3), (a3 * b3).eval(), tol);
        expect_matrix_near<Eigen::Map<ColumnMajor3>, 3>(Eigen::Map<ColumnMajor3>(fa3), a3.inverse().eval(), tol);
    }
}

TYPED_TEST(AgainstEigen, DotCrossAndNormalise) {
    using R = TypeParam;
    const R tol = this->tolerance();
    for (int trial = 0; trial < 100; ++trial) {
        const auto a = this->template random_vector<3>(), b = this->template random_vector<3>();
        const basic_cuvect3<R> va(a(0), a(1), a(2)), vb(b(0), b(1), b(2));
        const Eigen::Matrix<R, 3, 1> cross = a.cross(b), unit = a.normalized();
        basic_cuvect3<R> c, n;
        R dot;
        if constexpr (std::is_same<R, double>::value) {
            c = cuvect3_cross(va, vb);
            n = cuvect3_normalize(va);
            dot = cuvect3_dot(va, vb);
        } else {
            c = cuvect3f_cross(va, vb);
            n = cuvect3f_normalize(va);
            dot = cuvect3f_dot(va, vb);
        }
        EXPECT_NEAR(dot, a.dot(b), tol * 10);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(c[i], cross(i), tol * 10);
            EXPECT_NEAR(n[i], unit(i), tol);
        }
    }
}

}  // namespace
