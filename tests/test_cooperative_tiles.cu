// Tiles of several warps over block_tile_memory, shuffles of values wider
// than 64 bits, CUDA's math functions in the global namespace and pairs of
// halves built from braces, as programs written for nvcc use them. The same
// source runs on the host backend and compiles for a GPU.
#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda_fp16.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace cg = cooperative_groups;

namespace {

using qircu_test::device_array;

constexpr int tile_threads = 256;

// Per thread: [0] the sum over its tile of 64, [1] the maximum over its tile
// of 128, [2] a shuffled value, [3] any/all votes, [4] what a tile neighbour
// wrote before the tile's sync, [5] geometry that disagrees (0 when right).
template <bool GivenMemory>
__global__ void multi_warp_tiles_kf(const int* in, int* out) {
    __shared__ cg::block_tile_memory<tile_threads> memory;
    __shared__ int written[tile_threads];
    const cg::thread_block block = GivenMemory ? cg::this_thread_block(memory) : cg::this_thread_block();
    const cg::thread_block_tile<64> t64 = cg::tiled_partition<64>(block);
    const cg::thread_block_tile<128> t128 = cg::tiled_partition<128>(block);
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(t64);
    const unsigned int rank = block.thread_rank();
    const int v = in[blockIdx.x * tile_threads + rank];
    int* mine = out + 6 * (blockIdx.x * tile_threads + rank);
    mine[0] = cg::reduce(t64, v, cg::plus<int>());
    mine[1] = cg::reduce(t128, v, cg::greater<int>());
    mine[2] = t64.shfl(v, (blockIdx.x * 7 + 37) % 64);  // one source for the whole tile, as CUDA asks
    mine[3] = t64.any(v == 17) + 2 * t128.all(v != 17);
    written[rank] = v;
    t64.sync();
    mine[4] = written[rank - t64.thread_rank() + (t64.thread_rank() + 1) % 64];
    mine[5] = (t64.thread_rank() != rank % 64) + (t128.thread_rank() != rank % 128) * 2 +
              (t64.meta_group_rank() != rank / 64) * 4 + (t64.meta_group_size() != tile_threads / 64) * 8 +
              (warp.meta_group_rank() != t64.thread_rank() / 32) * 16 + (warp.meta_group_size() != 2) * 32 +
              (t128.num_threads() != 128) * 64;
}

template <bool GivenMemory>
void check_multi_warp_tiles() {
    const int blocks = 3;
    std::vector<int> in(blocks * tile_threads);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int>((i * 7919) % 1013) - 500;
    in[70] = 17;  // block 0, second tile of 64, first tile of 128
    device_array<int> d_in(in);
    device_array<int> d_out(6 * in.size());
    QIRCU_LAUNCH(multi_warp_tiles_kf<GivenMemory>, blocks, tile_threads, d_in.get(), d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> out = d_out.read();
    for (int i = 0; i < static_cast<int>(in.size()); ++i) {
        const int first64 = i / 64 * 64, first128 = i / 128 * 128, r64 = i % 64;
        int sum = 0, max = in[first128];
        bool seventeen64 = false, seventeen128 = false;
        for (int j = first64; j < first64 + 64; ++j) sum += in[j], seventeen64 |= in[j] == 17;
        for (int j = first128; j < first128 + 128; ++j) max = std::max(max, in[j]), seventeen128 |= in[j] == 17;
        const int* got = &out[6 * i];
        ASSERT_EQ(got[0], sum) << i;
        ASSERT_EQ(got[1], max) << i;
        ASSERT_EQ(got[2], in[first64 + (i / tile_threads * 7 + 37) % 64]) << i;
        ASSERT_EQ(got[3], int(seventeen64) + 2 * int(!seventeen128)) << i;
        ASSERT_EQ(got[4], in[first64 + (r64 + 1) % 64]) << i;
        ASSERT_EQ(got[5], 0) << i;
    }
}

TEST(CooperativeTiles, TilesOfSeveralWarpsOverBlockTileMemory) { check_multi_warp_tiles<true>(); }

#if defined(QIRCU_HOSTRT)
// Devices of compute capability 8.0 reserve the tiles' memory themselves.
TEST(CooperativeTiles, TilesOfSeveralWarpsWithoutMemoryOfTheProgram) { check_multi_warp_tiles<false>(); }
#endif

struct wide {
    double d;
    int i;
    char text[20];
};

// Lane l receives: [0] uint4 from lane 31 - l, [1] the struct from l + 3
// (its own beyond the tile of 32), [2] uint4 from l ^ 5 within tiles of 8,
// [3] the struct from l - 2 within tiles of 16 (its own below), [4] a __half
// through __shfl_sync.
__global__ void wide_shuffles_kf(int* mismatches) {
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(cg::this_thread_block());
    const cg::thread_block_tile<8> octet = cg::tiled_partition<8>(cg::this_thread_block());
    const cg::thread_block_tile<16> sixteen = cg::tiled_partition<16>(cg::this_thread_block());
    const unsigned int l = warp.thread_rank();
    const uint4 u = make_uint4(l, l * 3u + 1u, ~l, l << 24);
    wide w;
    w.d = l + 0.25;
    w.i = -static_cast<int>(l);
    for (int k = 0; k < 20; ++k) w.text[k] = static_cast<char>('a' + (l + k) % 26);
    const uint4 u0 = warp.shfl(u, static_cast<int>(31 - l));
    const wide w1 = warp.shfl_down(w, 3);
    const uint4 u2 = octet.shfl_xor(u, 5);
    const wide w3 = sixteen.shfl_up(w, 2);
    const __half h = __shfl_sync(0xffffffffu, __float2half(static_cast<float>(l) + 0.5f), static_cast<int>(l ^ 1));
    const unsigned int s0 = 31 - l, s1 = l + 3 < 32 ? l + 3 : l, s2 = l ^ 5, s3 = l % 16 >= 2 ? l - 2 : l;
    int bad = 0;
    bad += u0.x != s0 || u0.y != s0 * 3u + 1u || u0.z != ~s0 || u0.w != s0 << 24;
    bad += w1.d != s1 + 0.25 || w1.i != -static_cast<int>(s1);
    for (int k = 0; k < 20; ++k) bad += w1.text[k] != static_cast<char>('a' + (s1 + k) % 26);
    bad += u2.x != s2 || u2.y != s2 * 3u + 1u || u2.z != ~s2 || u2.w != s2 << 24;
    bad += w3.d != s3 + 0.25 || w3.i != -static_cast<int>(s3) || w3.text[19] != static_cast<char>('a' + (s3 + 19) % 26);
    bad += __half2float(h) != static_cast<float>(l ^ 1) + 0.5f;
    if (bad) atomicAdd(mismatches, bad);
}

TEST(CooperativeTiles, ShufflesMoveValuesWiderThan64BitsWhole) {
    device_array<int> d_bad(std::vector<int>{0});
    QIRCU_LAUNCH(wide_shuffles_kf, 2, 64, d_bad.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_bad.read()[0], 0);
}

#if defined(QIRCU_HOSTRT)
// The host backend also shuffles any trivially copyable type through the
// intrinsics, which CUDA offers only for its own overloads.
__global__ void intrinsic_wide_shuffle_kf(int* mismatches) {
    const unsigned int l = threadIdx.x % 32;
    const uint4 u = __shfl_xor_sync(0xffffffffu, make_uint4(l, l + 1, l + 2, l + 3), 9);
    if (u.x != (l ^ 9) || u.w != (l ^ 9) + 3) atomicAdd(mismatches, 1);
}

TEST(CooperativeTiles, IntrinsicShufflesOfAnyTriviallyCopyableType) {
    device_array<int> d_bad(std::vector<int>{0});
    QIRCU_LAUNCH(intrinsic_wide_shuffle_kf, 1, 32, d_bad.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_bad.read()[0], 0);
}
#endif

// The classification functions unqualified, as CUDA's headers declare them
// in the global namespace, for float and double: bit k of out[i] is
// isnan, isinf, isfinite, signbit of float, then the same of double.
__global__ void classify_kf(const float* f, const double* d, int n, int* out) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    out[i] = (isnan(f[i]) ? 1 : 0) | (isinf(f[i]) ? 2 : 0) | (isfinite(f[i]) ? 4 : 0) | (signbit(f[i]) ? 8 : 0) |
             (isnan(d[i]) ? 16 : 0) | (isinf(d[i]) ? 32 : 0) | (isfinite(d[i]) ? 64 : 0) | (signbit(d[i]) ? 128 : 0);
}

int classify_on_host(float f, double d) {
    return (isnan(f) ? 1 : 0) | (isinf(f) ? 2 : 0) | (isfinite(f) ? 4 : 0) | (signbit(f) ? 8 : 0) |
           (isnan(d) ? 16 : 0) | (isinf(d) ? 32 : 0) | (isfinite(d) ? 64 : 0) | (signbit(d) ? 128 : 0);
}

TEST(DeviceMath, ClassificationInTheGlobalNamespaceInDeviceAndHostCode) {
    const std::vector<float> f = {1.5f, -0.0f, INFINITY, -INFINITY, NAN, -NAN, 1e-45f, -3.0f};
    const std::vector<double> d = {-2.5, 0.0, -INFINITY, 5e-324, -NAN, NAN, INFINITY, -1e308};
    const std::vector<int> expected = {4 | 64 | 128, 4 | 8 | 64, 2 | 32 | 128, 2 | 8 | 64, 1 | 16 | 128, 1 | 8 | 16,
                                       4 | 32, 4 | 8 | 64 | 128};
    device_array<float> d_f(f);
    device_array<double> d_d(d);
    device_array<int> d_out(f.size());
    QIRCU_LAUNCH(classify_kf, 1, 32, d_f.get(), d_d.get(), static_cast<int>(f.size()), d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_out.read(), expected);
    for (std::size_t i = 0; i < f.size(); ++i) EXPECT_EQ(classify_on_host(f[i], d[i]), expected[i]) << i;
}

// CUDA's additions to the C library, against identities they must meet.
__global__ void cuda_math_kf(double* out) {
    out[0] = sinpi(1.0) + cospi(0.5) + sinpif(-2.0f) + cospif(1.5f);  // exact zeros
    out[1] = erfinv(erf(0.3)) - 0.3;
    out[2] = erfcinv(erfc(5.0)) - 5.0;
    out[3] = normcdf(normcdfinv(0.975)) - 0.975;
    out[4] = rcbrt(27.0) - 1.0 / 3.0;
    out[5] = norm3d(2.0, 3.0, 6.0) - 7.0 + (rnorm4df(1.0f, 1.0f, 1.0f, 1.0f) - 0.5f);
    out[6] = erfcx(30.0) * 30.0 * 1.7724538509055160 - (1.0 - 1.0 / 1800.0 + 3.0 / (4.0 * 810000.0));
    out[7] = sqrt(2.0f) - 1.41421353816986083984375;  // the float overload, as in CUDA
}

TEST(DeviceMath, CudasAdditionsToTheCLibrary) {
    device_array<double> d_out(8);
    QIRCU_LAUNCH(cuda_math_kf, 1, 1, d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<double> out = d_out.read();
    EXPECT_EQ(out[0], 0.0);
    for (int k = 1; k < 6; ++k) EXPECT_LE(std::fabs(out[k]), 4e-15) << k;
    EXPECT_LE(std::fabs(out[6]), 1e-8);  // the series' next term is 15 / (8 x^6), 2.6e-9
    EXPECT_EQ(out[7], 0.0);
}

// Pairs of halves from braces of any arithmetic type that converts to half.
__global__ void half2_braces_kf(long l, unsigned long ul, float f, int i, unsigned short* bits) {
    const __half a = __float2half(f);
    const half2 pairs[] = {{a, a}, {f, 2.0f}, {l, ul}, {i, 0.5}, {static_cast<short>(i), static_cast<unsigned int>(l)}};
    for (int k = 0; k < 5; ++k) {
        bits[2 * k] = __half_as_ushort(pairs[k].x);
        bits[2 * k + 1] = __half_as_ushort(pairs[k].y);
    }
}

TEST(DeviceMath, Half2FromBracesIsNotAmbiguous) {
    device_array<unsigned short> d_bits(10);
    QIRCU_LAUNCH(half2_braces_kf, 1, 1, -3L, 70000UL, 1.5f, 5, d_bits.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned short> expected = {0x3E00, 0x3E00, 0x3E00, 0x4000, 0xC200,
                                                  0x7C00, 0x4500, 0x3800, 0x4500, 0x7C00};
    EXPECT_EQ(d_bits.read(), expected);
}

}  // namespace
