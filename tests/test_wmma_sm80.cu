// Warp matrix operations for the operand types of devices of compute
// capability 8.0 (bfloat16, tf32, double), against an exact host reference.
// The same source runs on the host backend and compiles for a GPU of 8.0.
#include "wmma_gemm.hpp"

namespace {

using namespace qircu_test;

TEST(Wmma, Bfloat16Tf32AndDoubleOperands) {
    if (!device_has(8)) GTEST_SKIP() << "bf16, tf32 and double fragments need compute capability 8.0";
    check_gemm<__nv_bfloat16, float, 16, 16, 16, wmma::row_major, wmma::col_major>(false, quarter(), small_int());
    check_gemm<__nv_bfloat16, float, 8, 32, 16, wmma::col_major, wmma::row_major>(true, small_int(), quarter());
    check_gemm<wmma::precision::tf32, float, 16, 16, 8, wmma::row_major, wmma::col_major>(false,
                                                                                           quarter_with_low_bits(),
                                                                                           quarter());
    check_gemm<wmma::precision::tf32, float, 16, 16, 8, wmma::col_major, wmma::row_major>(true, quarter_with_low_bits(),
                                                                                           small_int());
    check_gemm<double, double, 8, 8, 4, wmma::row_major, wmma::col_major>(false, quarter(), quarter());
    check_gemm<double, double, 8, 8, 4, wmma::col_major, wmma::row_major>(true, small_int(), quarter());
}

}  // namespace
