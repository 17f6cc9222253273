// bfloat16 conversions and arithmetic by bit pattern, in device code and in
// host code: ties to even, the directed modes, NaN, infinities, subnormals,
// and single roundings from double and from wide integers. The same source
// runs on the host backend and compiles for a GPU of compute capability 8.0.
#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <cuda_bf16.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using qircu_test::device_array;

struct float_row {
    std::uint32_t in;                // float bits
    std::uint16_t rn, rz, ru, rd;    // bfloat16 bits in each mode
};

const std::vector<float_row> float_rows = {
    {0x3F800000u, 0x3F80, 0x3F80, 0x3F80, 0x3F80},  // 1
    {0x3F808000u, 0x3F80, 0x3F80, 0x3F81, 0x3F80},  // tie below an even one
    {0x3F818000u, 0x3F82, 0x3F81, 0x3F82, 0x3F81},  // tie above an odd one
    {0x3F808001u, 0x3F81, 0x3F80, 0x3F81, 0x3F80},  // just above the tie
    {0xBF808001u, 0xBF81, 0xBF80, 0xBF80, 0xBF81},  // and negative
    {0x7F7FFFFFu, 0x7F80, 0x7F7F, 0x7F80, 0x7F7F},  // float's largest
    {0xFF7FFFFFu, 0xFF80, 0xFF7F, 0xFF7F, 0xFF80},
    {0x7F800000u, 0x7F80, 0x7F80, 0x7F80, 0x7F80},  // infinities
    {0xFF800000u, 0xFF80, 0xFF80, 0xFF80, 0xFF80},
    {0x7FC00000u, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},  // NaNs become the canonical one
    {0xFF800001u, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF},
    {0x00018000u, 0x0002, 0x0001, 0x0002, 0x0001},  // subnormal tie above an odd one
    {0x00000001u, 0x0000, 0x0000, 0x0001, 0x0000},  // float's smallest subnormal
    {0x80000001u, 0x8000, 0x8000, 0x8000, 0x8001},
    {0x007FFFFFu, 0x0080, 0x007F, 0x0080, 0x007F},  // float's largest subnormal
    {0x80000000u, 0x8000, 0x8000, 0x8000, 0x8000},  // -0
};

struct conversions {
    // out[0..3]: the four modes; out[4]: the value back as float bits, upper half.
    QIRCU_HD void operator()(std::uint32_t in, std::uint32_t* out) const {
        float f;
        memcpy(&f, &in, sizeof f);
        out[0] = __bfloat16_as_ushort(__float2bfloat16_rn(f));
        out[1] = __bfloat16_as_ushort(__float2bfloat16_rz(f));
        out[2] = __bfloat16_as_ushort(__float2bfloat16_ru(f));
        out[3] = __bfloat16_as_ushort(__float2bfloat16_rd(f));
        const float back = __bfloat162float(__float2bfloat16_rz(f));
        memcpy(&out[4], &back, sizeof back);
    }
};

__global__ void conversions_kf(const std::uint32_t* in, int n, std::uint32_t* out) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) conversions()(in[i], out + 5 * i);
}

TEST(Bfloat16, FloatConversionsInEveryModeByBitPattern) {
    std::vector<std::uint32_t> in;
    for (const float_row& row : float_rows) in.push_back(row.in);
    device_array<std::uint32_t> d_in(in);
    device_array<std::uint32_t> d_out(5 * in.size());
    QIRCU_LAUNCH(conversions_kf, 1, 32, d_in.get(), static_cast<int>(in.size()), d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<std::uint32_t> device = d_out.read();
    for (std::size_t i = 0; i < float_rows.size(); ++i) {
        const float_row& row = float_rows[i];
        std::uint32_t host[5];
        conversions()(row.in, host);
        const std::vector<std::uint32_t> expected = {row.rn, row.rz, row.ru, row.rd,
                                                     static_cast<std::uint32_t>(row.rz) << 16};
        EXPECT_EQ(std::vector<std::uint32_t>(host, host + 5), expected) << std::hex << row.in;
        EXPECT_EQ(std::vector<std::uint32_t>(device.begin() + 5 * i, device.begin() + 5 * i + 5), expected)
            << std::hex << row.in;
    }
}

// Results that a second rounding would spoil, and the arithmetic:
// [0] double 1 + 2^-8 + 2^-30 (above a tie only before float rounds it away),
// [1] int 2^24 + 2^16 + 1 (likewise), [2] back to int, [3..6] -2.5 to int in
// the four modes, [7] 1 + 2^-8 by __hadd (a tie to even), [8] the fused
// multiply-add (1 + 2^-7)(1 + 3 2^-7) - 1, [9] (3 * 1.5 - 0.5) / 2,
// [10..11] a pair from braces, [12] __floats2bfloat162_rn's high half, [13] hsqrt(2).
// Device functions in CUDA; on the host backend host code calls them too.
__device__ void arithmetic(int* out) {
    out[0] = __bfloat16_as_ushort(__double2bfloat16(1.0 + 1.0 / 256 + 1.0 / 1073741824.0));
    const __nv_bfloat16 wide = __int2bfloat16_rn(16777216 + 65536 + 1);
    out[1] = __bfloat16_as_ushort(wide);
    out[2] = __bfloat162int_rn(wide);
    const __nv_bfloat16 m = __float2bfloat16(-2.5f);
    out[3] = __bfloat162int_rn(m);
    out[4] = __bfloat162int_rz(m);
    out[5] = __bfloat162int_ru(m);
    out[6] = __bfloat162int_rd(m);
    out[7] = __bfloat16_as_ushort(__hadd(__float2bfloat16(1.0f), __float2bfloat16(1.0f / 256)));
    out[8] = __bfloat16_as_ushort(__hfma(__ushort_as_bfloat16(0x3F81), __ushort_as_bfloat16(0x3F83),
                                         __float2bfloat16(-1.0f)));
    const __nv_bfloat16 r = __hdiv(__hsub(__hmul(__float2bfloat16(3.0f), __float2bfloat16(1.5f)), __float2bfloat16(0.5f)),
                                   __float2bfloat16(2.0f));
    out[9] = __bfloat16_as_ushort(r);
    const __nv_bfloat162 pair = {__float2bfloat16(0.75f), __float2bfloat16(-4.0f)};
    out[10] = __bfloat16_as_ushort(pair.x);
    out[11] = __bfloat16_as_ushort(pair.y);
    out[12] = __bfloat16_as_ushort(__high2bfloat16(__floats2bfloat162_rn(0.0f, 1.00390625f)));
    out[13] = __bfloat16_as_ushort(hsqrt(__float2bfloat16(2.0f)));
}

__global__ void arithmetic_kf(int* out) { arithmetic(out); }

TEST(Bfloat16, SingleRoundingsAndArithmetic) {
    const std::vector<int> expected = {0x3F81, 0x4B81, 16908288, -2, -2, -2, -3,
                                       0x3F80, 0x3D01, 0x4000,   0x3F40, 0xC080, 0x3F80, 0x3FB5};
    device_array<int> d_out(expected.size());
    QIRCU_LAUNCH(arithmetic_kf, 1, 1, d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_out.read(), expected);
#if defined(QIRCU_HOSTRT)
    std::vector<int> host(expected.size());
    arithmetic(host.data());
    EXPECT_EQ(host, expected);
#endif
}

// Every thread adds 0.5 to one sum and 0.25 and 1 to the halves of a pair,
// in half and in bfloat16: sums that both hold exactly.
__global__ void atomic_sums_kf(__half* h, __half2* h2, __nv_bfloat16* b, __nv_bfloat162* b2) {
    atomicAdd(h, __float2half(0.5f));
    atomicAdd(h2, __floats2half2_rn(0.25f, 1.0f));
    atomicAdd(b, __float2bfloat16(0.5f));
    atomicAdd(b2, __floats2bfloat162_rn(0.25f, 1.0f));
}

TEST(Bfloat16, AtomicAdditionsOfHalvesAndBfloat16) {
    device_array<unsigned short> d(std::vector<unsigned short>(6, 0));
    unsigned short* p = d.get();
    QIRCU_LAUNCH(atomic_sums_kf, 4, 64, reinterpret_cast<__half*>(p), reinterpret_cast<__half2*>(p + 2),
                 reinterpret_cast<__nv_bfloat16*>(p + 1), reinterpret_cast<__nv_bfloat162*>(p + 4));
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    // 128, then 64 and 256, in half and in bfloat16.
    EXPECT_EQ(d.read(), (std::vector<unsigned short>{0x5800, 0x4300, 0x5400, 0x5C00, 0x4280, 0x4380}));
}

}  // namespace
