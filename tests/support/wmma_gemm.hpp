// A GEMM through warp matrix operations, shared by the test programs of the
// operand types each device generation has: its warps each own one output
// tile, accumulate over the depth in fragments and scale the accumulator
// element by element; check_gemm compares it with the exact host result.
#ifndef QIRCU_TEST_WMMA_GEMM_HPP
#define QIRCU_TEST_WMMA_GEMM_HPP

#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <cuda_bf16.h>
#include <cuda_fp16.h>
#include <gtest/gtest.h>
#include <mma.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace qircu_test {

using namespace nvcuda;

// Whether T is TensorFloat-32 (a name that only devices of 8.0 and later declare).
template <typename T, typename = void>
struct is_tf32 : std::false_type {};
#if defined(QIRCU_HOSTRT) || !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
template <typename T>
struct is_tf32<T, std::enable_if_t<std::is_same<T, wmma::precision::tf32>::value>> : std::true_type {};
#endif

// Rounds a tf32 fragment's floats as CUDA asks before mma_sync.
template <typename Fragment>
__device__ void round_to_tf32(Fragment& f) {
#if defined(QIRCU_HOSTRT) || !defined(__CUDA_ARCH__) || __CUDA_ARCH__ >= 800
    for (int i = 0; i < f.num_elements; ++i) f.x[i] = wmma::__float_to_tf32(f.x[i]);
#else
    (void)f;
#endif
}

// D = 2 (A B + C) over a grid of tiles_m x tiles_n output tiles, one warp
// each, tiles_k fragments deep; C and D in row-major order or, with
// c_col_major, column-major.
template <typename T, typename Acc, int M, int N, int K, typename LA, typename LB>
__global__ void wmma_gemm_kf(const typename wmma::fragment<wmma::matrix_a, M, N, K, T, LA>::storage_element_type* a,
                             const typename wmma::fragment<wmma::matrix_b, M, N, K, T, LB>::storage_element_type* b,
                             const Acc* c, Acc* d, int tiles_n, int tiles_k, bool c_col_major) {
    {
        const int warp = static_cast<int>(threadIdx.x / 32);
        const int rows = static_cast<int>(blockDim.x / 32) / tiles_n * M, cols = tiles_n * N, depth = tiles_k * K;
        const int tm = warp / tiles_n, tn = warp % tiles_n;
        constexpr bool a_rows = std::is_same<LA, wmma::row_major>::value;
        constexpr bool b_rows = std::is_same<LB, wmma::row_major>::value;
        const unsigned int lda = a_rows ? depth : rows, ldb = b_rows ? cols : depth, ldc = c_col_major ? rows : cols;
        const wmma::layout_t c_layout = c_col_major ? wmma::mem_col_major : wmma::mem_row_major;
        const int c_offset = c_col_major ? tn * N * rows + tm * M : tm * M * cols + tn * N;
        wmma::fragment<wmma::accumulator, M, N, K, Acc> acc;
        wmma::load_matrix_sync(acc, c + c_offset, ldc, c_layout);
        for (int kt = 0; kt < tiles_k; ++kt) {
            wmma::fragment<wmma::matrix_a, M, N, K, T, LA> fa;
            wmma::fragment<wmma::matrix_b, M, N, K, T, LB> fb;
            wmma::load_matrix_sync(fa, a + (a_rows ? tm * M * lda + kt * K : kt * K * lda + tm * M), lda);
            wmma::load_matrix_sync(fb, b + (b_rows ? kt * K * ldb + tn * N : tn * N * ldb + kt * K), ldb);
            if constexpr (is_tf32<T>::value) {
                round_to_tf32(fa);
                round_to_tf32(fb);
            }
            wmma::mma_sync(acc, fa, fb, acc);
        }
        for (int i = 0; i < acc.num_elements; ++i) acc.x[i] = acc.x[i] + acc.x[i];
        wmma::store_matrix_sync(d + c_offset, acc, ldc, c_layout);
    }
}

inline double value_of(double x) { return x; }
inline double value_of(float x) { return x; }
inline double value_of(int x) { return x; }
inline double value_of(signed char x) { return x; }
inline double value_of(unsigned char x) { return x; }
inline double value_of(__half x) { return __half2float(x); }
inline double value_of(__nv_bfloat16 x) { return __bfloat162float(x); }

// The operand's value in the product: tf32 operands are their floats rounded
// to nearest, ties away from zero, at 10 significand bits.
template <typename T>
double operand_value(double x) {
    if (!is_tf32<T>::value) return x;
    const float f = static_cast<float>(x);
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    u = (u + 0x1000u) & ~0x1FFFu;
    float r;
    std::memcpy(&r, &u, sizeof r);
    return r;
}

inline bool device_has(int major) {
#if defined(QIRCU_HOSTRT)
    (void)major;
    return true;
#else
    cudaDeviceProp prop;
    cudaGetDeviceProperties(&prop, 0);
    return prop.major >= major;
#endif
}

// Runs the GEMM of 2 x 3 output tiles, 3 fragments deep, with operands made
// by `operand` and the accumulator's start by `start`, and compares D with
// the exact host result, element by element.
template <typename T, typename Acc, int M, int N, int K, typename LA, typename LB, typename Operand, typename Start>
void check_gemm(bool c_col_major, Operand operand, Start start) {
    using S = typename wmma::fragment<wmma::matrix_a, M, N, K, T, LA>::storage_element_type;
    constexpr int tiles_m = 2, tiles_n = 3, tiles_k = 3;
    constexpr int rows = tiles_m * M, cols = tiles_n * N, depth = tiles_k * K;
    constexpr bool a_rows = std::is_same<LA, wmma::row_major>::value;
    constexpr bool b_rows = std::is_same<LB, wmma::row_major>::value;
    std::vector<S> a(rows * depth), b(depth * cols);
    std::vector<Acc> c(rows * cols);
    std::vector<double> av(rows * depth), bv(depth * cols), cv(rows * cols);
    for (int r = 0; r < rows; ++r)
        for (int k = 0; k < depth; ++k) {
            const int at = a_rows ? r * depth + k : k * rows + r;
            a[at] = S(operand(r * 31 + k * 7));
            av[r * depth + k] = operand_value<T>(value_of(a[at]));
        }
    for (int k = 0; k < depth; ++k)
        for (int j = 0; j < cols; ++j) {
            const int at = b_rows ? k * cols + j : j * depth + k;
            b[at] = S(operand(k * 13 + j * 5 + 1));
            bv[k * cols + j] = operand_value<T>(value_of(b[at]));
        }
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < cols; ++j) {
            const int at = c_col_major ? j * rows + r : r * cols + j;
            c[at] = Acc(start(r * cols + j));
            cv[r * cols + j] = value_of(c[at]);
        }
    device_array<S> d_a(a), d_b(b);
    device_array<Acc> d_c(c), d_d(c.size());
    QIRCU_LAUNCH((wmma_gemm_kf<T, Acc, M, N, K, LA, LB>), 1, 32 * tiles_m * tiles_n, d_a.get(), d_b.get(),
                 d_c.get(), d_d.get(), tiles_n, tiles_k, c_col_major);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<Acc> d = d_d.read();
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < cols; ++j) {
            double expected = cv[r * cols + j];
            for (int k = 0; k < depth; ++k) expected += av[r * depth + k] * bv[k * cols + j];
            const int at = c_col_major ? j * rows + r : r * cols + j;
            ASSERT_EQ(value_of(d[at]), 2 * expected) << "row " << r << " column " << j;
        }
}

// Small integers and quarters, whose products and sums every accumulator holds exactly.
struct small_int {
    double operator()(int i) const { return i % 9 - 4; }
};
struct quarter {
    double operator()(int i) const { return (i % 13 - 6) * 0.25; }
};
struct unsigned_small {
    double operator()(int i) const { return i % 16; }
};
// Quarters with low bits that tf32 rounding drops (q (1 + 2^-14) rounds to q).
struct quarter_with_low_bits {
    double operator()(int i) const { return (i % 13 - 6) * 0.25 * (1 + (i % 2 ? 1.0 : -1.0) / 16384); }
};

}  // namespace qircu_test

#endif
