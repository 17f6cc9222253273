// Value types on the host against their standard peers in the same run:
// cucomp128 / cucomp64 against std::complex over 1,000,000 values, cumat3 /
// cumat4 products and inverses and cuvect3 dot, cross and normalise against
// Eigen's fixed-size types.
#include "cuvect3.hpp"
#include "cuvect4.hpp"
#include "qircu_comp128.hpp"
#include "qircu_comp64.hpp"

#include <benchmark/benchmark.h>
#include <Eigen/Dense>

#include <complex>
#include <random>
#include <vector>

namespace {

constexpr int count = 1000000;

template <typename R>
const std::vector<qircuda::cmp::basic_cucomp<R>>& library_values() {
    static const std::vector<qircuda::cmp::basic_cucomp<R>> values = [] {
        std::mt19937 engine(7);
        std::uniform_real_distribution<double> part(-2, 2);
        std::vector<qircuda::cmp::basic_cucomp<R>> v(count);
        for (auto& z : v) {
            z.re = static_cast<R>(part(engine));
            z.im = static_cast<R>(part(engine));
        }
        return v;
    }();
    return values;
}

template <typename R>
const std::vector<std::complex<R>>& std_values() {
    static const std::vector<std::complex<R>> values = [] {
        std::vector<std::complex<R>> v;
        for (const auto& z : library_values<R>()) v.emplace_back(z.re, z.im);
        return v;
    }();
    return values;
}

enum class fn { mul, div, add, exp, log, sin, cos, tan, sinh, cosh, tanh, pow };

// One body for both kinds: argument-dependent lookup finds std's functions for
// std::complex and qircuda::cmp's for the library's values.
template <typename Z>
Z apply(fn f, Z a, Z b) {
    switch (f) {
        case fn::mul:
            return a * b;
        case fn::div:
            return a / b;
        case fn::add:
            return a + b;
        case fn::exp:
            return exp(a);
        case fn::log:
            return log(a);
        case fn::sin:
            return sin(a);
        case fn::cos:
            return cos(a);
        case fn::tan:
            return tan(a);
        case fn::sinh:
            return sinh(a);
        case fn::cosh:
            return cosh(a);
        case fn::tanh:
            return tanh(a);
        case fn::pow:
            return pow(a, b);
    }
    return a;
}

template <typename R, fn f>
void BM_library_complex(benchmark::State& state) {
    const auto& v = library_values<R>();
    std::vector<qircuda::cmp::basic_cucomp<R>> out(count);
    for (auto _ : state) {
        for (int i = 0; i + 1 < count; ++i) out[i] = apply(f, v[i], v[i + 1]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

template <typename R, fn f>
void BM_std_complex(benchmark::State& state) {
    const auto& v = std_values<R>();
    std::vector<std::complex<R>> out(count);
    for (auto _ : state) {
        for (int i = 0; i + 1 < count; ++i) out[i] = apply(f, v[i], v[i + 1]);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

#define QIRCU_COMPLEX_PAIR(R, f)                                        \
    BENCHMARK(BM_library_complex<R, f>)->Unit(benchmark::kMillisecond); \
    BENCHMARK(BM_std_complex<R, f>)->Unit(benchmark::kMillisecond)

#define QIRCU_COMPLEX_ALL(R)         \
    QIRCU_COMPLEX_PAIR(R, fn::mul);  \
    QIRCU_COMPLEX_PAIR(R, fn::div);  \
    QIRCU_COMPLEX_PAIR(R, fn::add);  \
    QIRCU_COMPLEX_PAIR(R, fn::exp);  \
    QIRCU_COMPLEX_PAIR(R, fn::log);  \
    QIRCU_COMPLEX_PAIR(R, fn::sin);  \
    QIRCU_COMPLEX_PAIR(R, fn::cos);  \
    QIRCU_COMPLEX_PAIR(R, fn::tan);  \
    QIRCU_COMPLEX_PAIR(R, fn::sinh); \
    QIRCU_COMPLEX_PAIR(R, fn::cosh); \
    QIRCU_COMPLEX_PAIR(R, fn::tanh); \
    QIRCU_COMPLEX_PAIR(R, fn::pow)

QIRCU_COMPLEX_ALL(double);
QIRCU_COMPLEX_ALL(float);

// Matrices: 4096 random diagonally dominant matrices, products of neighbours
// and inverses.
constexpr int matrices = 4096;

template <int N>
const std::vector<Eigen::Matrix<double, N, N>>& eigen_matrices() {
    static const std::vector<Eigen::Matrix<double, N, N>> m = [] {
        std::mt19937 engine(11);
        std::uniform_real_distribution<double> value(-1, 1);
        std::vector<Eigen::Matrix<double, N, N>> v(matrices);
        for (auto& a : v)
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) a(i, j) = value(engine) + (i == j ? 3 : 0);
        return v;
    }();
    return m;
}

template <typename M, int N>
const std::vector<M>& library_matrices() {
    static const std::vector<M> m = [] {
        std::vector<M> v(matrices);
        for (int k = 0; k < matrices; ++k)
            for (int i = 0; i < N; ++i)
                for (int j = 0; j < N; ++j) v[k](i, j) = eigen_matrices<N>()[k](i, j);
        return v;
    }();
    return m;
}

template <typename M, int N, bool inverse>
void BM_library_matrix(benchmark::State& state) {
    std::vector<M> a = library_matrices<M, N>();
    std::vector<M> out(matrices);
    for (auto _ : state) {
        for (int k = 0; k + 1 < matrices; ++k) out[k] = inverse ? a[k].inverse() : a[k] * a[k + 1];
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (matrices - 1));
}

template <int N, bool inverse>
void BM_eigen_matrix(benchmark::State& state) {
    const auto& a = eigen_matrices<N>();
    std::vector<Eigen::Matrix<double, N, N>> out(matrices);
    for (auto _ : state) {
        for (int k = 0; k + 1 < matrices; ++k) {
            if (inverse)
                out[k] = a[k].inverse();
            else
                out[k].noalias() = a[k] * a[k + 1];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * (matrices - 1));
}

BENCHMARK(BM_library_matrix<qircuda::cumat3, 3, false>);
BENCHMARK(BM_eigen_matrix<3, false>);
BENCHMARK(BM_library_matrix<qircuda::cumat3, 3, true>);
BENCHMARK(BM_eigen_matrix<3, true>);
BENCHMARK(BM_library_matrix<qircuda::cumat4, 4, false>);
BENCHMARK(BM_eigen_matrix<4, false>);
BENCHMARK(BM_library_matrix<qircuda::cumat4, 4, true>);
BENCHMARK(BM_eigen_matrix<4, true>);

enum class vector_op { dot, cross, normalize };

template <vector_op op>
void BM_library_vector(benchmark::State& state) {
    std::vector<qircuda::cuvect3> v(count);
    for (int i = 0; i < count; ++i) v[i] = qircuda::cuvect3(i * 1e-6, 1 - i * 1e-6, 0.5);
    std::vector<qircuda::cuvect3> out(count);
    std::vector<double> dots(count);
    for (auto _ : state) {
        for (int i = 0; i + 1 < count; ++i) {
            if (op == vector_op::dot) dots[i] = qircuda::cuvect3_dot(v[i], v[i + 1]);
            if (op == vector_op::cross) out[i] = qircuda::cuvect3_cross(v[i], v[i + 1]);
            if (op == vector_op::normalize) out[i] = qircuda::cuvect3_normalize(v[i]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(dots.data());
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

template <vector_op op>
void BM_eigen_vector(benchmark::State& state) {
    std::vector<Eigen::Vector3d> v(count);
    for (int i = 0; i < count; ++i) v[i] = Eigen::Vector3d(i * 1e-6, 1 - i * 1e-6, 0.5);
    std::vector<Eigen::Vector3d> out(count);
    std::vector<double> dots(count);
    for (auto _ : state) {
        for (int i = 0; i + 1 < count; ++i) {
            if (op == vector_op::dot) dots[i] = v[i].dot(v[i + 1]);
            if (op == vector_op::cross) out[i] = v[i].cross(v[i + 1]);
            if (op == vector_op::normalize) out[i] = v[i].normalized();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(dots.data());
    }
    state.SetItemsProcessed(state.iterations() * (count - 1));
}

BENCHMARK(BM_library_vector<vector_op::dot>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eigen_vector<vector_op::dot>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_library_vector<vector_op::cross>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eigen_vector<vector_op::cross>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_library_vector<vector_op::normalize>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_eigen_vector<vector_op::normalize>)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
