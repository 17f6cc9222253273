// Warp matrix operations as programs use them, for the operand types of
// devices of compute capability 7.x (half, 8-bit integers) in every shape and
// layout that CUDA offers, against an exact host reference. The same source
// runs on the host backend and compiles for a GPU.
#include "wmma_gemm.hpp"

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

// Fragments' sizes per lane: they cover their matrices over 32 lanes.
TEST(Wmma, FragmentsSpreadTheirMatricesOverTheWarp) {
#if defined(QIRCU_HOSTRT)
    EXPECT_EQ((wmma::fragment<wmma::matrix_a, 16, 16, 16, __half, wmma::row_major>::num_elements), 8);
    EXPECT_EQ((wmma::fragment<wmma::matrix_b, 32, 8, 16, __half, wmma::row_major>::num_elements), 4);
    EXPECT_EQ((wmma::fragment<wmma::accumulator, 8, 8, 4, double>::num_elements), 2);
    EXPECT_EQ((wmma::fragment<wmma::matrix_a, 16, 16, 8, wmma::precision::tf32, wmma::row_major>::num_elements), 4);
    EXPECT_TRUE((std::is_same<wmma::fragment<wmma::matrix_a, 16, 16, 8, wmma::precision::tf32,
                                             wmma::row_major>::storage_element_type, float>::value));
#else
    GTEST_SKIP() << "CUDA leaves the mapping to the device";
#endif
}

}  // namespace
