// Definitions of the vector and matrix templates and of the algorithms behind
// the named free functions, included by cuvect_types.hpp: every caller's code
// sees them and can inline them. Each cuvect unit also instantiates its own
// dimension and precision explicitly.
#ifndef CUVECT_IMPL_HPP
#define CUVECT_IMPL_HPP

#include "cuvect_types.hpp"
#include "qircu_precision.hpp"

#include <cmath>
#include <type_traits>

namespace qircuda {
namespace detail {

// a[0] b[0] + a[1] b[1] + ..., summed left to right.
template <int N, typename V>
QIRCU_HD auto dot(const V& a, const V& b) -> decltype(a.x) {
    auto s = a[0] * b[0];
    for (int i = 1; i < N; ++i) s = s + a[i] * b[i];
    return s;
}

template <int N, typename V>
QIRCU_HD auto norm(const V& a) -> decltype(a.x) {
    return real_math<decltype(a.x)>::sqrt(dot<N>(a, a));
}

// a divided by its norm component by component; the zero vector when the norm
// is 0 or NaN.
template <int N, typename V>
QIRCU_HD V normalize(V a) {
    const auto n = norm<N>(a);
    if (n > 0) return a / n;
    return V();
}

template <int N, typename V>
QIRCU_HD V proj(V a, V b) {
    V u = normalize<N>(b);
    const auto d = dot<N>(a, u);
    return u * d;
}

// Sign flip of every component: -0 and NaN signs flip too.
template <int N, typename V>
QIRCU_HD V negated(V v) {
    V r;
    for (int i = 0; i < N; ++i) r[i] = -v[i];
    return r;
}

// The right-handed cross product a x b.
template <typename R>
QIRCU_HD basic_cuvect3<R> cross(basic_cuvect3<R> a, basic_cuvect3<R> b) {
    return basic_cuvect3<R>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// Class products: every sum starts from zero and adds in increasing index.
template <int N, typename M, typename V>
QIRCU_HD V matrix_times_vector(M& a, V v) {
    V r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r[i] = r[i] + a(i, j) * v[j];
    return r;
}

template <int N, typename M>
QIRCU_HD M matrix_times_matrix(M& a, M& b) {
    // Column by column, a whole column of a at a time: each element still sums
    // its products from zero in increasing k, and the innermost loop runs
    // over contiguous storage, which the compiler can vectorise.
    using R = std::remove_extent_t<decltype(M::m)>;
    M r;
    for (int j = 0; j < N; ++j) {
        R column[N];
        for (int i = 0; i < N; ++i) column[i] = 0;
        for (int k = 0; k < N; ++k) {
            const R bkj = b.m[k + N * j];
            for (int i = 0; i < N; ++i) column[i] = column[i] + a.m[i + N * k] * bkj;
        }
        for (int i = 0; i < N; ++i) r.m[i + N * j] = column[i];
    }
    return r;
}

template <int N, typename M>
QIRCU_HD M transposed(M& a) {
    M r;
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) r(j, i) = a(i, j);
    return r;
}

template <int K, typename M>
QIRCU_HD M elementwise_sum(const M& a, const M& b, bool subtract) {
    M r;
    for (int k = 0; k < K; ++k) r.m[k] = subtract ? a.m[k] - b.m[k] : a.m[k] + b.m[k];
    return r;
}

template <int K, typename M, typename R>
QIRCU_HD M elementwise_scaled(const M& a, R s, bool divide) {
    M r;
    for (int k = 0; k < K; ++k) r.m[k] = divide ? a.m[k] / s : a.m[k] * s;
    return r;
}

template <int K, typename M, typename R>
QIRCU_HD M filled_with_infinity() {
    M r;
    for (int k = 0; k < K; ++k) r.m[k] = real_math<R>::infinity;
    return r;
}

// Flat 2x2 arrays are row-major: (r, c) at m[2r + c].
template <typename R>
QIRCU_HD void mat2_copy(R* dst, const R* src) {
    for (int k = 0; k < 4; ++k) dst[k] = src[k];
}

template <typename R>
QIRCU_HD void mat2_transpose(R* m) {
    const R t = m[1];
    m[1] = m[2];
    m[2] = t;
}

template <typename R>
QIRCU_HD void mat2_inverse(R* m) {
    const R m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3];
    const R d = m0 * m3 - m2 * m1;
    m[0] = m3 / d;
    m[1] = -m1 / d;
    m[2] = -m2 / d;
    m[3] = m0 / d;
}

template <typename R>
QIRCU_HD void mat2_rot_from_angle(R theta, R* m) {
    R s;
    R c;
    real_math<R>::sincos(theta, &s, &c);
    m[0] = c;
    m[1] = s;
    m[2] = -s;
    m[3] = c;
}

template <typename R>
QIRCU_HD void mat2_mult(R* a, R* b, R* out) {
    if (a == nullptr || b == nullptr || out == nullptr) return;
    const R a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    const R b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
    out[0] = a0 * b0 + a1 * b2;
    out[1] = a0 * b1 + a1 * b3;
    out[2] = a2 * b0 + a3 * b2;
    out[3] = a2 * b1 + a3 * b3;
}

template <typename R>
QIRCU_HD basic_cuvect2<R> mat2_mult(R* m, basic_cuvect2<R> v) {
    return basic_cuvect2<R>(m[0] * v.x + m[1] * v.y, m[2] * v.x + m[3] * v.y);
}

// Flat 3x3 arrays are column-major, like the classes: (r, c) at m[r + 3c].
template <typename R>
QIRCU_HD void mat3_copy(R* dst, const R* src) {
    if (dst == nullptr || src == nullptr) return;
    for (int k = 0; k < 9; ++k) dst[k] = src[k];
}

template <typename R>
QIRCU_HD void mat3_transpose(R* m) {
    const int pairs[3][2] = {{1, 3}, {2, 6}, {5, 7}};
    for (const auto& p : pairs) {
        const R t = m[p[0]];
        m[p[0]] = m[p[1]];
        m[p[1]] = t;
    }
}

template <typename R>
QIRCU_HD R mat3_det(R* m) {
    return m[0] * m[4] * m[8] + m[3] * m[7] * m[2] + m[6] * m[1] * m[5] - m[0] * m[7] * m[5] - m[3] * m[1] * m[8] -
           m[4] * m[6] * m[2];
}

template <typename R>
QIRCU_HD void mat3_inverse(R* m) {
    const R d = mat3_det(m);
    R i[9];
    for (int k = 0; k < 9; ++k) i[k] = m[k];
    m[0] = (i[4] * i[8] - i[5] * i[7]) / d;
    m[1] = -(i[1] * i[8] - i[2] * i[7]) / d;
    m[2] = (i[1] * i[5] - i[2] * i[4]) / d;
    m[3] = -(i[3] * i[8] - i[5] * i[6]) / d;
    m[4] = (i[0] * i[8] - i[2] * i[6]) / d;
    m[5] = -(i[0] * i[5] - i[2] * i[3]) / d;
    m[6] = (i[3] * i[7] - i[4] * i[6]) / d;
    m[7] = -(i[0] * i[7] - i[1] * i[6]) / d;
    m[8] = (i[0] * i[4] - i[1] * i[3]) / d;
}

template <typename R>
QIRCU_HD basic_cuvect3<R> mat3_mult(R* m, basic_cuvect3<R> v) {
    basic_cuvect3<R> r;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) r[row] = r[row] + m[row + 3 * k] * v[k];
    return r;
}

// Reads all eighteen inputs first, so out may alias a or b.
template <typename R>
QIRCU_HD void mat3_mult(R* a, R* b, R* out) {
    R la[9];
    R lb[9];
    for (int k = 0; k < 9; ++k) {
        la[k] = a[k];
        lb[k] = b[k];
    }
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            R s = 0;
            for (int k = 0; k < 3; ++k) s = s + la[row + 3 * k] * lb[k + 3 * col];
            out[row + 3 * col] = s;
        }
    }
}

template <typename R>
QIRCU_HD void mat3_hodgedual(basic_cuvect3<R> v, R* out) {
    out[0] = 0;
    out[1] = -v.z;
    out[2] = v.y;
    out[3] = v.z;
    out[4] = 0;
    out[5] = -v.x;
    out[6] = -v.y;
    out[7] = v.x;
    out[8] = 0;
}

template <typename R>
QIRCU_HD void mat3_hodgedual(R* m, basic_cuvect3<R>& v) {
    const R half = 0.5;
    v.x = (m[7] - m[5]) * half;
    v.y = (m[2] - m[6]) * half;
    v.z = (m[3] - m[1]) * half;
}

template <typename R>
QIRCU_HD void mat3_rot_from_axisangle(basic_cuvect3<R> axis, R theta, R* out) {
    const basic_cuvect3<R> k = normalize<3>(axis);
    R K[9];
    R K2[9];
    mat3_hodgedual(k, K);
    mat3_mult(K, K, K2);
    R s;
    R c;
    real_math<R>::sincos(theta, &s, &c);
    for (int i = 0; i < 9; ++i) {
        const R identity = (i == 0 || i == 4 || i == 8) ? 1 : 0;
        out[i] = s * K[i] + (identity + K2[i]) - c * K2[i];
    }
}

// The 4x4 determinant and adjugate by Laplace expansion along the first two
// rows: s are the 2x2 minors of rows 0 and 1, c those of rows 2 and 3, each
// shared by several cofactors.
template <typename R>
struct laplace4 {
    R s0, s1, s2, s3, s4, s5;
    R c0, c1, c2, c3, c4, c5;

    QIRCU_HD explicit laplace4(basic_cumat4<R>& a) {
        s0 = a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
        s1 = a(0, 0) * a(1, 2) - a(1, 0) * a(0, 2);
        s2 = a(0, 0) * a(1, 3) - a(1, 0) * a(0, 3);
        s3 = a(0, 1) * a(1, 2) - a(1, 1) * a(0, 2);
        s4 = a(0, 1) * a(1, 3) - a(1, 1) * a(0, 3);
        s5 = a(0, 2) * a(1, 3) - a(1, 2) * a(0, 3);
        c5 = a(2, 2) * a(3, 3) - a(3, 2) * a(2, 3);
        c4 = a(2, 1) * a(3, 3) - a(3, 1) * a(2, 3);
        c3 = a(2, 1) * a(3, 2) - a(3, 1) * a(2, 2);
        c2 = a(2, 0) * a(3, 3) - a(3, 0) * a(2, 3);
        c1 = a(2, 0) * a(3, 2) - a(3, 0) * a(2, 2);
        c0 = a(2, 0) * a(3, 1) - a(3, 0) * a(2, 1);
    }

    QIRCU_HD R det() const { return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0; }
};

template <typename R>
QIRCU_HD R det4(basic_cumat4<R>& a) {
    return laplace4<R>(a).det();
}

// Adjugate over the determinant, each element a division by it; the zero
// matrix when det^2, formed in R and compared in double, is not above 1e-30.
template <typename R>
QIRCU_HD basic_cumat4<R> minverse(basic_cumat4<R> a) {
    basic_cumat4<R> r;
    const laplace4<R> l(a);
    const R d = l.det();
    if (!(static_cast<double>(d * d) > 1e-30)) return r;
    const R q00 = (a(1, 1) * l.c5 - a(1, 2) * l.c4 + a(1, 3) * l.c3) / d;
    const R q01 = (-a(0, 1) * l.c5 + a(0, 2) * l.c4 - a(0, 3) * l.c3) / d;
    const R q02 = (a(3, 1) * l.s5 - a(3, 2) * l.s4 + a(3, 3) * l.s3) / d;
    const R q03 = (-a(2, 1) * l.s5 + a(2, 2) * l.s4 - a(2, 3) * l.s3) / d;
    const R q10 = (-a(1, 0) * l.c5 + a(1, 2) * l.c2 - a(1, 3) * l.c1) / d;
    const R q11 = (a(0, 0) * l.c5 - a(0, 2) * l.c2 + a(0, 3) * l.c1) / d;
    const R q12 = (-a(3, 0) * l.s5 + a(3, 2) * l.s2 - a(3, 3) * l.s1) / d;
    const R q13 = (a(2, 0) * l.s5 - a(2, 2) * l.s2 + a(2, 3) * l.s1) / d;
    const R q20 = (a(1, 0) * l.c4 - a(1, 1) * l.c2 + a(1, 3) * l.c0) / d;
    const R q21 = (-a(0, 0) * l.c4 + a(0, 1) * l.c2 - a(0, 3) * l.c0) / d;
    const R q22 = (a(3, 0) * l.s4 - a(3, 1) * l.s2 + a(3, 3) * l.s0) / d;
    const R q23 = (-a(2, 0) * l.s4 + a(2, 1) * l.s2 - a(2, 3) * l.s0) / d;
    const R q30 = (-a(1, 0) * l.c3 + a(1, 1) * l.c1 - a(1, 2) * l.c0) / d;
    const R q31 = (a(0, 0) * l.c3 - a(0, 1) * l.c1 + a(0, 2) * l.c0) / d;
    const R q32 = (-a(3, 0) * l.s3 + a(3, 1) * l.s1 - a(3, 2) * l.s0) / d;
    const R q33 = (a(2, 0) * l.s3 - a(2, 1) * l.s1 + a(2, 2) * l.s0) / d;
    const R quotients[4][4] = {{q00, q01, q02, q03}, {q10, q11, q12, q13}, {q20, q21, q22, q23}, {q30, q31, q32, q33}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r(i, j) = quotients[i][j];
    return r;
}

}  // namespace detail

template <typename R>
QIRCU_HD basic_cuvect2<R>::basic_cuvect2() : x(0), y(0) {}
template <typename R>
QIRCU_HD basic_cuvect2<R>::basic_cuvect2(R vx, R vy) : x(vx), y(vy) {}
template <typename R>
QIRCU_HD R& basic_cuvect2<R>::operator[](int i) {
    return i == 1 ? y : x;
}
template <typename R>
QIRCU_HD const R& basic_cuvect2<R>::operator[](int i) const {
    return i == 1 ? y : x;
}
template <typename R>
QIRCU_HD basic_cuvect2<R> basic_cuvect2<R>::operator+(basic_cuvect2 b) {
    return basic_cuvect2(x + b.x, y + b.y);
}
template <typename R>
QIRCU_HD basic_cuvect2<R> basic_cuvect2<R>::operator-(basic_cuvect2 b) {
    return basic_cuvect2(x - b.x, y - b.y);
}
template <typename R>
QIRCU_HD basic_cuvect2<R> basic_cuvect2<R>::operator*(R s) {
    return basic_cuvect2(x * s, y * s);
}
template <typename R>
QIRCU_HD basic_cuvect2<R> basic_cuvect2<R>::operator/(R s) {
    return basic_cuvect2(x / s, y / s);
}

template <typename R>
QIRCU_HD basic_cuvect3<R>::basic_cuvect3() : x(0), y(0), z(0) {}
template <typename R>
QIRCU_HD basic_cuvect3<R>::basic_cuvect3(R vx, R vy, R vz) : x(vx), y(vy), z(vz) {}
template <typename R>
QIRCU_HD R& basic_cuvect3<R>::operator[](int i) {
    return i == 1 ? y : i == 2 ? z : x;
}
template <typename R>
QIRCU_HD const R& basic_cuvect3<R>::operator[](int i) const {
    return i == 1 ? y : i == 2 ? z : x;
}
template <typename R>
QIRCU_HD basic_cuvect3<R> basic_cuvect3<R>::operator+(basic_cuvect3 b) {
    return basic_cuvect3(x + b.x, y + b.y, z + b.z);
}
template <typename R>
QIRCU_HD basic_cuvect3<R> basic_cuvect3<R>::operator-(basic_cuvect3 b) {
    return basic_cuvect3(x - b.x, y - b.y, z - b.z);
}
template <typename R>
QIRCU_HD basic_cuvect3<R> basic_cuvect3<R>::operator*(R s) {
    return basic_cuvect3(x * s, y * s, z * s);
}
template <typename R>
QIRCU_HD basic_cuvect3<R> basic_cuvect3<R>::operator/(R s) {
    return basic_cuvect3(x / s, y / s, z / s);
}

template <typename R>
QIRCU_HD basic_cuvect4<R>::basic_cuvect4() : x(0), y(0), z(0), w(0) {}
template <typename R>
QIRCU_HD basic_cuvect4<R>::basic_cuvect4(R vx, R vy, R vz, R vw) : x(vx), y(vy), z(vz), w(vw) {}
template <typename R>
QIRCU_HD R& basic_cuvect4<R>::operator[](int i) {
    return i == 1 ? y : i == 2 ? z : i == 3 ? w : x;
}
template <typename R>
QIRCU_HD const R& basic_cuvect4<R>::operator[](int i) const {
    return i == 1 ? y : i == 2 ? z : i == 3 ? w : x;
}
template <typename R>
QIRCU_HD basic_cuvect4<R> basic_cuvect4<R>::operator+(basic_cuvect4 b) {
    return basic_cuvect4(x + b.x, y + b.y, z + b.z, w + b.w);
}
template <typename R>
QIRCU_HD basic_cuvect4<R> basic_cuvect4<R>::operator-(basic_cuvect4 b) {
    return basic_cuvect4(x - b.x, y - b.y, z - b.z, w - b.w);
}
template <typename R>
QIRCU_HD basic_cuvect4<R> basic_cuvect4<R>::operator*(R s) {
    return basic_cuvect4(x * s, y * s, z * s, w * s);
}
template <typename R>
QIRCU_HD basic_cuvect4<R> basic_cuvect4<R>::operator/(R s) {
    return basic_cuvect4(x / s, y / s, z / s, w / s);
}

// The members every square matrix shares; N is the dimension, V the vector.
#define QIRCU_DEFINE_SQUARE_MATRIX_MEMBERS(M, V, N)                \
    template <typename R>                                          \
    QIRCU_HD M<R>::M() {                                           \
        for (int k = 0; k < N * N; ++k) m[k] = 0;                  \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD R& M<R>::operator[](int k) {                          \
        return m[k];                                               \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD R& M<R>::operator()(int i, int j) {                   \
        return m[i + N * j];                                       \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD R& M<R>::at(int i, int j) {                           \
        return m[i + N * j];                                       \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::operator+(M b) {                           \
        return detail::elementwise_sum<N * N>(*this, b, false);    \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::operator-(M b) {                           \
        return detail::elementwise_sum<N * N>(*this, b, true);     \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::operator*(R s) {                           \
        return detail::elementwise_scaled<N * N>(*this, s, false); \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::operator/(R s) {                           \
        return detail::elementwise_scaled<N * N>(*this, s, true);  \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD V<R> M<R>::operator*(V<R> v) {                        \
        return detail::matrix_times_vector<N>(*this, v);           \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::operator*(M b) {                           \
        return detail::matrix_times_matrix<N>(*this, b);           \
    }                                                              \
    template <typename R>                                          \
    QIRCU_HD M<R> M<R>::transpose() {                              \
        return detail::transposed<N>(*this);                       \
    }

QIRCU_DEFINE_SQUARE_MATRIX_MEMBERS(basic_cumat2, basic_cuvect2, 2)
QIRCU_DEFINE_SQUARE_MATRIX_MEMBERS(basic_cumat3, basic_cuvect3, 3)
QIRCU_DEFINE_SQUARE_MATRIX_MEMBERS(basic_cumat4, basic_cuvect4, 4)

#undef QIRCU_DEFINE_SQUARE_MATRIX_MEMBERS

template <typename R>
QIRCU_HD R basic_cumat2<R>::det() {
    basic_cumat2& a = *this;
    return a(0, 0) * a(1, 1) - a(1, 0) * a(0, 1);
}

template <typename R>
QIRCU_HD basic_cumat2<R> basic_cumat2<R>::inverse() {
    const R d = det();
    if (d == 0) return detail::filled_with_infinity<4, basic_cumat2, R>();
    basic_cumat2& a = *this;
    basic_cumat2 r;
    r(0, 0) = a(1, 1) / d;
    r(0, 1) = -a(0, 1) / d;
    r(1, 0) = -a(1, 0) / d;
    r(1, 1) = a(0, 0) / d;
    return r;
}

template <typename R>
QIRCU_HD R basic_cumat3<R>::det() {
    basic_cumat3& a = *this;
    R d = 0;
    d = d + a(0, 0) * a(1, 1) * a(2, 2);
    d = d + a(0, 1) * a(1, 2) * a(2, 0);
    d = d + a(0, 2) * a(1, 0) * a(2, 1);
    d = d - a(0, 0) * a(1, 2) * a(2, 1);
    d = d - a(0, 1) * a(1, 0) * a(2, 2);
    d = d - a(0, 2) * a(1, 1) * a(2, 0);
    return d;
}

template <typename R>
QIRCU_HD basic_cumat3<R> basic_cumat3<R>::inverse() {
    const R d = det();
    if (d == 0) return detail::filled_with_infinity<9, basic_cumat3, R>();
    basic_cumat3& a = *this;
    basic_cumat3 r;
    r(0, 0) = (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1)) / d;
    r(0, 1) = -(a(0, 1) * a(2, 2) - a(0, 2) * a(2, 1)) / d;
    r(0, 2) = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / d;
    r(1, 0) = -(a(1, 0) * a(2, 2) - a(1, 2) * a(2, 0)) / d;
    r(1, 1) = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / d;
    r(1, 2) = -(a(0, 0) * a(1, 2) - a(0, 2) * a(1, 0)) / d;
    r(2, 0) = (a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0)) / d;
    r(2, 1) = -(a(0, 0) * a(2, 1) - a(0, 1) * a(2, 0)) / d;
    r(2, 2) = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / d;
    return r;
}

template <typename R>
QIRCU_HD R basic_cumat4<R>::det() {
    return detail::det4(*this);
}

template <typename R>
QIRCU_HD basic_cumat4<R> basic_cumat4<R>::inverse() {
    return detail::minverse(*this);
}

}  // namespace qircuda

#endif
