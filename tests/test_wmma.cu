// Warp matrix operations as programs use them, for the operand types of
// devices of compute capability 7.x (half, 8- and 4-bit integers) in every shape and
// layout that CUDA offers, against an exact host reference. The same source
// runs on the host backend and compiles for a GPU.
#include "wmma_gemm.hpp"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

using namespace qircu_test;

TEST(Wmma, HalfOperandsWithFloatAndHalfAccumulators) {
    check_gemm<__half, float, 16, 16, 16, wmma::row_major, wmma::col_major>(false, quarter(), small_int());
    check_gemm<__half, float, 16, 16, 16, wmma::col_major, wmma::row_major>(true, small_int(), quarter());
    check_gemm<__half, float, 32, 8, 16, wmma::row_major, wmma::row_major>(false, quarter(), quarter());
    check_gemm<__half, float, 8, 32, 16, wmma::col_major, wmma::col_major>(true, small_int(), small_int());
    check_gemm<__half, __half, 16, 16, 16, wmma::row_major, wmma::col_major>(false, small_int(), small_int());
    check_gemm<__half, __half, 32, 8, 16, wmma::col_major, wmma::row_major>(true, quarter(), small_int());
}

TEST(Wmma, EightBitIntegerOperandsWithIntAccumulators) {
    if (!device_has(7)) GTEST_SKIP() << "integer fragments need compute capability 7.2";
    check_gemm<signed char, int, 16, 16, 16, wmma::row_major, wmma::col_major>(false, small_int(), small_int());
    check_gemm<signed char, int, 8, 32, 16, wmma::col_major, wmma::row_major>(true, small_int(), small_int());
    check_gemm<unsigned char, int, 16, 16, 16, wmma::row_major, wmma::row_major>(false, unsigned_small(), small_int());
    check_gemm<unsigned char, int, 32, 8, 16, wmma::col_major, wmma::col_major>(true, unsigned_small(), unsigned_small());
}

// 4-bit operands (m8n8k32, row-major A, column-major B, two to a byte, the
// lower index in the lower bits): D = A B + C, and with satf an int sum that
// saturates.
template <typename T>
__global__ void wmma_nibbles_kf(const unsigned char* a, const unsigned char* b, const int* c, int* d, bool satf) {
    wmma::fragment<wmma::matrix_a, 8, 8, 32, T, wmma::row_major> fa;
    wmma::fragment<wmma::matrix_b, 8, 8, 32, T, wmma::col_major> fb;
    wmma::fragment<wmma::accumulator, 8, 8, 32, int> acc;
    wmma::load_matrix_sync(fa, a, 32);
    wmma::load_matrix_sync(fb, b, 32);
    wmma::load_matrix_sync(acc, c, 8, wmma::mem_row_major);
    wmma::mma_sync(acc, fa, fb, acc, satf);
    wmma::store_matrix_sync(d, acc, 8, wmma::mem_row_major);
}

template <typename T>
void check_nibbles(bool is_signed) {
    // a(r, k) at nibble r * 32 + k, b(k, j) at nibble j * 32 + k.
    auto nibble = [is_signed](int i) { return is_signed ? i % 16 - 8 : i % 16; };
    std::vector<unsigned char> a(128, 0), b(128, 0);
    for (int n = 0; n < 256; ++n) {
        a[n / 2] |= static_cast<unsigned char>((nibble(n * 5 + 3) & 0xF) << (4 * (n % 2)));
        b[n / 2] |= static_cast<unsigned char>((nibble(n * 11 + 7) & 0xF) << (4 * (n % 2)));
    }
    std::vector<int> c(64);
    for (int i = 0; i < 64; ++i) c[i] = i * 1000 - 30000;
    c[63] = 2147483600;  // the sum passes INT_MAX
    device_array<unsigned char> d_a(a), d_b(b);
    device_array<int> d_c(c), d_d(64);
    for (const bool satf : {false, true}) {
        QIRCU_LAUNCH(wmma_nibbles_kf<T>, 1, 32, d_a.get(), d_b.get(), d_c.get(), d_d.get(), satf);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int> d = d_d.read();
        for (int r = 0; r < 8; ++r)
            for (int j = 0; j < 8; ++j) {
                long long expected = c[r * 8 + j];
                for (int k = 0; k < 32; ++k) expected += nibble((r * 32 + k) * 5 + 3) * nibble((j * 32 + k) * 11 + 7);
                if (satf) expected = std::min<long long>(expected, INT_MAX);
                EXPECT_EQ(d[r * 8 + j], static_cast<int>(static_cast<unsigned int>(expected))) << r << " " << j;
            }
    }
}

TEST(Wmma, FourBitOperandsWithIntAccumulators) {
    if (!device_has(7)) GTEST_SKIP() << "4-bit fragments need compute capability 7.5";
    check_nibbles<wmma::experimental::precision::s4>(true);
    check_nibbles<wmma::experimental::precision::u4>(false);
}

// Fragments' sizes per lane: they cover their matrices over 32 lanes.
TEST(Wmma, FragmentsSpreadTheirMatricesOverTheWarp) {
#if defined(QIRCU_HOSTRT)
    EXPECT_EQ((wmma::fragment<wmma::matrix_a, 16, 16, 16, __half, wmma::row_major>::num_elements), 8);
    EXPECT_EQ((wmma::fragment<wmma::matrix_b, 32, 8, 16, __half, wmma::row_major>::num_elements), 4);
    EXPECT_EQ((wmma::fragment<wmma::accumulator, 8, 8, 4, double>::num_elements), 2);
    using nibbles = wmma::fragment<wmma::matrix_a, 8, 8, 32, wmma::experimental::precision::s4, wmma::row_major>;
    EXPECT_EQ(nibbles::num_elements, 8);
    EXPECT_EQ(nibbles::num_storage_elements, 1);
    EXPECT_EQ((wmma::fragment<wmma::matrix_a, 16, 16, 8, wmma::precision::tf32, wmma::row_major>::num_elements), 4);
    EXPECT_TRUE((std::is_same<wmma::fragment<wmma::matrix_a, 16, 16, 8, wmma::precision::tf32,
                                             wmma::row_major>::storage_element_type, float>::value));
#else
    GTEST_SKIP() << "CUDA leaves the mapping to the device";
#endif
}

}  // namespace
