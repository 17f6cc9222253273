// Register-resident chains of value-type operations in a user's own
// translation unit, against std::complex, Eigen's fixed-size types and plain
// doubles doing the same arithmetic. Each iteration runs a dependent chain of
// `steps` operations; compare items_per_second within one run.
#include <cuvect3.hpp>
#include <cuvect4.hpp>
#include <qircu_comp128.hpp>
#include <qircu_comp64.hpp>

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <complex>

namespace {

using qircuda::cmp::cucomp128;
using qircuda::cmp::cucomp64;

constexpr int steps = 1000;

void report(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * steps); }

// a = a * w + c and a = a / w + c, with w near the unit circle so that the
// chain stays finite.
template <typename C>
C multiply_add_chain(C a, C w, C c) {
    for (int i = 0; i < steps; ++i) a = a * w + c;
    return a;
}

template <typename C>
C divide_add_chain(C a, C w, C c) {
    for (int i = 0; i < steps; ++i) a = a / w + c;
    return a;
}

template <typename C, typename Make>
void complex_chain(benchmark::State& state, Make make, bool divide) {
    C a = make(0.5, 0.25);
    C w = make(0.6, 0.8);
    C c = make(0.001, -0.002);
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        a = divide ? divide_add_chain(a, w, c) : multiply_add_chain(a, w, c);
        benchmark::DoNotOptimize(a);
    }
    report(state);
}

const auto make128 = [](double re, double im) { return qircuda::cmp::dtocomp(re, im); };
const auto make64 = [](double re, double im) {
    return qircuda::cmp::dtocomp64(static_cast<float>(re), static_cast<float>(im));
};
const auto make_std128 = [](double re, double im) { return std::complex<double>(re, im); };
const auto make_std64 = [](double re, double im) {
    return std::complex<float>(static_cast<float>(re), static_cast<float>(im));
};

void BM_mul_add_cucomp128(benchmark::State& s) { complex_chain<cucomp128>(s, make128, false); }
void BM_mul_add_std_complex_double(benchmark::State& s) { complex_chain<std::complex<double>>(s, make_std128, false); }
void BM_mul_add_cucomp64(benchmark::State& s) { complex_chain<cucomp64>(s, make64, false); }
void BM_mul_add_std_complex_float(benchmark::State& s) { complex_chain<std::complex<float>>(s, make_std64, false); }
void BM_div_add_cucomp128(benchmark::State& s) { complex_chain<cucomp128>(s, make128, true); }
void BM_div_add_std_complex_double(benchmark::State& s) { complex_chain<std::complex<double>>(s, make_std128, true); }
void BM_div_add_cucomp64(benchmark::State& s) { complex_chain<cucomp64>(s, make64, true); }
void BM_div_add_std_complex_float(benchmark::State& s) { complex_chain<std::complex<float>>(s, make_std64, true); }

// a + b - c, part by part: the additive operators.
template <typename C, typename Make>
void add_sub_chain(benchmark::State& state, Make make) {
    C a = make(0.5, 0.25);
    C b = make(1e-3, 2e-3);
    C c = make(0.9e-3, 2.1e-3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(b);
        for (int i = 0; i < steps; ++i) a = a + b - c;
        benchmark::DoNotOptimize(a);
    }
    report(state);
}
void BM_add_sub_cucomp128(benchmark::State& s) { add_sub_chain<cucomp128>(s, make128); }
void BM_add_sub_std_complex_double(benchmark::State& s) { add_sub_chain<std::complex<double>>(s, make_std128); }
void BM_add_sub_cucomp64(benchmark::State& s) { add_sub_chain<cucomp64>(s, make64); }
void BM_add_sub_std_complex_float(benchmark::State& s) { add_sub_chain<std::complex<float>>(s, make_std64); }

// v = cross(v, w) + u, with |w| < 1 so that the chain stays bounded.
void BM_cross_cuvect3(benchmark::State& state) {
    qircuda::cuvect3 v(0.3, -0.2, 0.5), w(0.2, 0.5, -0.4), u(0.01, 0.02, 0.03);
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < steps; ++i) v = qircuda::cuvect3_cross(v, w) + u;
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

void BM_cross_eigen(benchmark::State& state) {
    Eigen::Vector3d v(0.3, -0.2, 0.5), w(0.2, 0.5, -0.4), u(0.01, 0.02, 0.03);
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < steps; ++i) v = v.cross(w) + u;
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

void BM_cross_plain_doubles(benchmark::State& state) {
    double v[3] = {0.3, -0.2, 0.5}, w[3] = {0.2, 0.5, -0.4}, u[3] = {0.01, 0.02, 0.03};
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < steps; ++i) {
            const double x = v[1] * w[2] - v[2] * w[1] + u[0];
            const double y = v[2] * w[0] - v[0] * w[2] + u[1];
            const double z = v[0] * w[1] - v[1] * w[0] + u[2];
            v[0] = x;
            v[1] = y;
            v[2] = z;
        }
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

// s = dot(v, w) fed back into v.
void BM_dot_cuvect3(benchmark::State& state) {
    qircuda::cuvect3 v(0.3, -0.2, 0.5), w(0.2, 0.5, -0.4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < steps; ++i) v.x = qircuda::cuvect3_dot(v, w);
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

void BM_dot_eigen(benchmark::State& state) {
    Eigen::Vector3d v(0.3, -0.2, 0.5), w(0.2, 0.5, -0.4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(w);
        for (int i = 0; i < steps; ++i) v.x() = v.dot(w);
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

// v = normalize(v + u).
void BM_normalize_cuvect3(benchmark::State& state) {
    qircuda::cuvect3 v(0.3, -0.2, 0.5), u(0.01, 0.02, 0.03);
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        for (int i = 0; i < steps; ++i) v = qircuda::cuvect3_normalize(v + u);
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

void BM_normalize_eigen(benchmark::State& state) {
    Eigen::Vector3d v(0.3, -0.2, 0.5), u(0.01, 0.02, 0.03);
    for (auto _ : state) {
        benchmark::DoNotOptimize(u);
        for (int i = 0; i < steps; ++i) v = (v + u).normalized();
        benchmark::DoNotOptimize(v);
    }
    report(state);
}

// m = m * b, b a rotation, so that the chain stays bounded.
template <typename M>
M rotation_like(double c, double s, int n) {
    M m;
    for (int i = 0; i < n; ++i) m[i + n * i] = 1;
    m[0] = c;
    m[1] = s;
    m[n] = -s;
    m[n + 1] = c;
    return m;
}

template <typename M>
M eigen_rotation_like(double c, double s) {
    M m = M::Identity();
    m.template topLeftCorner<2, 2>() << c, -s, s, c;
    return m;
}

template <typename M>
void product_chain(benchmark::State& state, M m, M b) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(b);
        for (int i = 0; i < steps; ++i) m = m * b;
        benchmark::DoNotOptimize(m);
    }
    report(state);
}

void BM_product_cumat3(benchmark::State& s) {
    product_chain(s, rotation_like<qircuda::cumat3>(0.8, 0.6, 3), rotation_like<qircuda::cumat3>(0.6, 0.8, 3));
}
void BM_product_eigen3(benchmark::State& s) {
    product_chain(s, eigen_rotation_like<Eigen::Matrix3d>(0.8, 0.6), eigen_rotation_like<Eigen::Matrix3d>(0.6, 0.8));
}
void BM_product_cumat4(benchmark::State& s) {
    product_chain(s, rotation_like<qircuda::cumat4>(0.8, 0.6, 4), rotation_like<qircuda::cumat4>(0.6, 0.8, 4));
}
void BM_product_eigen4(benchmark::State& s) {
    product_chain(s, eigen_rotation_like<Eigen::Matrix4d>(0.8, 0.6), eigen_rotation_like<Eigen::Matrix4d>(0.6, 0.8));
}

BENCHMARK(BM_add_sub_cucomp128);
BENCHMARK(BM_add_sub_std_complex_double);
BENCHMARK(BM_add_sub_cucomp64);
BENCHMARK(BM_add_sub_std_complex_float);
BENCHMARK(BM_mul_add_cucomp128);
BENCHMARK(BM_mul_add_std_complex_double);
BENCHMARK(BM_mul_add_cucomp64);
BENCHMARK(BM_mul_add_std_complex_float);
BENCHMARK(BM_div_add_cucomp128);
BENCHMARK(BM_div_add_std_complex_double);
BENCHMARK(BM_div_add_cucomp64);
BENCHMARK(BM_div_add_std_complex_float);
BENCHMARK(BM_cross_cuvect3);
BENCHMARK(BM_cross_eigen);
BENCHMARK(BM_cross_plain_doubles);
BENCHMARK(BM_dot_cuvect3);
BENCHMARK(BM_dot_eigen);
BENCHMARK(BM_normalize_cuvect3);
BENCHMARK(BM_normalize_eigen);
BENCHMARK(BM_product_cumat3);
BENCHMARK(BM_product_eigen3);
BENCHMARK(BM_product_cumat4);
BENCHMARK(BM_product_eigen4);

}  // namespace

BENCHMARK_MAIN();
