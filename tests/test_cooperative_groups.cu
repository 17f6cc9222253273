// Cooperative groups and the warp matches and reductions as users write them:
// tiled reductions and scans, warp-aggregated atomics, partitions, a grid that
// synchronises under a cooperative launch, launches through cudaLaunchKernel,
// and a kernel that launches itself. The same source runs on the host backend
// and compiles for a GPU.
#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cooperative_groups/scan.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace cg = cooperative_groups;

namespace {

using qircu_test::device_array;

std::vector<int> test_values(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = (i * 7919) % 1013 - 500;
    return v;
}

// sums[0]: through tiles of 32 and cg::reduce; sums[1]: tiles of 4 cut from
// them, cg::reduce with a lambda; sums[2]: tiles of 4 and their shuffles.
// Tile geometry that disagrees with the block's counts into sums[3].
__global__ void tile_sums_kf(const int* in, int n, unsigned long long* sums) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const cg::thread_block_tile<4> quad = cg::tiled_partition<4>(warp);
    const int i = static_cast<int>(blockIdx.x * blockDim.x + block.thread_rank());
    const int v = i < n ? in[i] : 0;
    const int warp_sum = cg::reduce(warp, v, cg::plus<int>());
    const int quad_sum = cg::reduce(quad, v, [](int a, int b) { return a + b; });
    int shuffled = v;
    for (unsigned int offset = quad.num_threads() / 2; offset > 0; offset /= 2) shuffled += quad.shfl_down(shuffled, offset);
    shuffled = quad.shfl(shuffled, 0);
    if (warp.thread_rank() == 0) atomicAdd(&sums[0], static_cast<unsigned long long>(static_cast<long long>(warp_sum)));
    if (quad.thread_rank() == 0) {
        atomicAdd(&sums[1], static_cast<unsigned long long>(static_cast<long long>(quad_sum)));
        atomicAdd(&sums[2], static_cast<unsigned long long>(static_cast<long long>(shuffled)));
    }
    const bool geometry = warp.thread_rank() == block.thread_rank() % 32 && quad.thread_rank() == block.thread_rank() % 4 &&
                          warp.meta_group_rank() == block.thread_rank() / 32 &&
                          warp.meta_group_size() == (block.num_threads() + 31) / 32 &&
                          quad.meta_group_rank() == warp.thread_rank() / 4 && quad.meta_group_size() == 8 &&
                          quad_sum == shuffled && warp.shfl_xor(v, 1) == warp.shfl(v, static_cast<int>(warp.thread_rank() ^ 1));
    if (!geometry) atomicAdd(&sums[3], 1ull);
}

TEST(CooperativeGroups, TiledReductionsGiveTheExactSum) {
    for (const int n : {64, 1000, 20000}) {
        const std::vector<int> in = test_values(n);
        const long long expected = std::accumulate(in.begin(), in.end(), 0LL);
        device_array<int> d_in(in);
        device_array<unsigned long long> d_sums(4);
        cudaMemset(d_sums.get(), 0, 4 * sizeof(unsigned long long));
        const int threads = 256;
        QIRCU_LAUNCH(tile_sums_kf, (n + threads - 1) / threads, threads, d_in.get(), n, d_sums.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<unsigned long long> sums = d_sums.read();
        for (int k = 0; k < 3; ++k) EXPECT_EQ(static_cast<long long>(sums[k]), expected) << n << " way " << k;
        EXPECT_EQ(sums[3], 0u) << n;
    }
}

// Per tile of 32 (and of 8): inclusive and exclusive prefix sums, and the
// running maximum.
__global__ void tile_scans_kf(const int* in, int* inclusive, int* exclusive, int* running_max, int* inclusive8) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    const cg::thread_block_tile<8> octet = cg::tiled_partition<8>(block);
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    inclusive[i] = cg::inclusive_scan(warp, in[i]);
    exclusive[i] = cg::exclusive_scan(warp, in[i], cg::plus<int>());
    running_max[i] = cg::inclusive_scan(warp, in[i], cg::greater<int>());
    inclusive8[i] = cg::inclusive_scan(octet, in[i], cg::plus<int>());
}

TEST(CooperativeGroups, TileScansMatchTheSequentialPrefixes) {
    const int n = 4 * 64;
    const std::vector<int> in = test_values(n);
    device_array<int> d_in(in), d_inc(n), d_exc(n), d_max(n), d_inc8(n);
    QIRCU_LAUNCH(tile_scans_kf, 4, 64, d_in.get(), d_inc.get(), d_exc.get(), d_max.get(), d_inc8.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> inc = d_inc.read(), exc = d_exc.read(), max = d_max.read(), inc8 = d_inc8.read();
    for (int i = 0; i < n; ++i) {
        int sum = 0, best = in[i - i % 32], sum8 = 0;
        for (int k = i - i % 32; k <= i; ++k) {
            sum += in[k];
            best = std::max(best, in[k]);
        }
        for (int k = i - i % 8; k <= i; ++k) sum8 += in[k];
        ASSERT_EQ(inc[i], sum) << i;
        ASSERT_EQ(exc[i], sum - in[i]) << i;
        ASSERT_EQ(max[i], best) << i;
        ASSERT_EQ(inc8[i], sum8) << i;
    }
}

// The threads whose element passes take consecutive slots of `out`, one
// atomic per warp through the coalesced group of the passing lanes.
__global__ void compact_kf(const int* in, int n, int* out, int* count, int* group_sizes) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n && in[i] % 3 != 0) {
        const cg::coalesced_group active = cg::coalesced_threads();
        int first = 0;
        if (active.thread_rank() == 0) first = atomicAdd(count, static_cast<int>(active.num_threads()));
        first = active.shfl(first, 0);
        out[first + static_cast<int>(active.thread_rank())] = in[i];
        group_sizes[i] = static_cast<int>(active.num_threads());
    }
}

// The same with each block's elements staged through shared memory first: the
// passing lanes group right after the barrier releases the whole block.
__global__ void staged_compact_kf(const int* in, int n, int* out, int* count, int* group_sizes) {
    __shared__ int staged[128];
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    staged[threadIdx.x] = i < n ? in[i] : 0;
    __syncthreads();
    const int v = staged[threadIdx.x];
    if (i < n && v % 3 != 0) {
        const cg::coalesced_group active = cg::coalesced_threads();
        int first = 0;
        if (active.thread_rank() == 0) first = atomicAdd(count, static_cast<int>(active.num_threads()));
        first = active.shfl(first, 0);
        out[first + static_cast<int>(active.thread_rank())] = v;
        group_sizes[i] = static_cast<int>(active.num_threads());
    }
}

TEST(CooperativeGroups, WarpAggregatedAtomicsThroughCoalescedThreads) {
    const int n = 1000;
    const std::vector<int> in = test_values(n);
    std::vector<int> passing;
    for (int v : in)
        if (v % 3 != 0) passing.push_back(v);
    std::sort(passing.begin(), passing.end());
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged through shared memory" : "straight from global memory");
        device_array<int> d_in(in), d_out(n), d_count(1), d_sizes(n);
        cudaMemset(d_count.get(), 0, sizeof(int));
        if (staged)
            QIRCU_LAUNCH(staged_compact_kf, (n + 127) / 128, 128, d_in.get(), n, d_out.get(), d_count.get(),
                         d_sizes.get());
        else
            QIRCU_LAUNCH(compact_kf, (n + 127) / 128, 128, d_in.get(), n, d_out.get(), d_count.get(), d_sizes.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int> count = d_count.read(), sizes = d_sizes.read();
        ASSERT_EQ(count[0], static_cast<int>(passing.size()));
        std::vector<int> out = d_out.read();
        out.resize(passing.size());
        std::sort(out.begin(), out.end());
        EXPECT_EQ(out, passing);
        for (int i = 0; i < n; ++i) {
            if (in[i] % 3 == 0) continue;
            int lanes = 0;
            for (int k = i - i % 32; k < std::min(n, i - i % 32 + 32); ++k) lanes += in[k] % 3 != 0;
            ASSERT_EQ(sizes[i], lanes) << i;
        }
    }
}

// Per lane: the size, rank and lane sum of its labeled partition (label lane
// % 3) and of its binary partition (lane < 10).
__global__ void partitions_kf(int* labeled, int* binary) {
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(cg::this_thread_block());
    const int lane = static_cast<int>(warp.thread_rank());
    const cg::coalesced_group same_label = cg::labeled_partition(warp, lane % 3);
    const cg::coalesced_group same_side = cg::binary_partition(warp, lane < 10);
    labeled[3 * lane] = static_cast<int>(same_label.num_threads());
    labeled[3 * lane + 1] = static_cast<int>(same_label.thread_rank());
    labeled[3 * lane + 2] = cg::reduce(same_label, lane, cg::plus<int>());
    binary[3 * lane] = static_cast<int>(same_side.num_threads());
    binary[3 * lane + 1] = static_cast<int>(same_side.thread_rank());
    binary[3 * lane + 2] = cg::reduce(same_side, lane, cg::plus<int>());
}

TEST(CooperativeGroups, LabeledAndBinaryPartitionsGroupTheLanesThatAgree) {
    device_array<int> d_labeled(96), d_binary(96);
    QIRCU_LAUNCH(partitions_kf, 1, 32, d_labeled.get(), d_binary.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> labeled = d_labeled.read(), binary = d_binary.read();
    for (int lane = 0; lane < 32; ++lane) {
        int size = 0, rank = 0, sum = 0;
        for (int k = 0; k < 32; ++k) {
            if (k % 3 != lane % 3) continue;
            ++size;
            rank += k < lane;
            sum += k;
        }
        EXPECT_EQ(labeled[3 * lane], size) << lane;
        EXPECT_EQ(labeled[3 * lane + 1], rank) << lane;
        EXPECT_EQ(labeled[3 * lane + 2], sum) << lane;
        const bool low = lane < 10;
        EXPECT_EQ(binary[3 * lane], low ? 10 : 22) << lane;
        EXPECT_EQ(binary[3 * lane + 1], low ? lane : lane - 10) << lane;
        EXPECT_EQ(binary[3 * lane + 2], low ? 45 : (31 * 32 / 2) - 45) << lane;
    }
}

// __reduce_*_sync exist from compute capability 8.0 on.
#if defined(__CUDA_ARCH__) && __CUDA_ARCH__ < 800
#define QIRCU_TEST_WARP_REDUCTIONS 0
#else
#define QIRCU_TEST_WARP_REDUCTIONS 1
#endif

constexpr int match_fields = 6;
constexpr int reduce_fields = 9;

// Per lane of one warp: matches over values shared by runs of four lanes, and
// every reduction over the upper half-warp.
__global__ void match_reduce_kf(unsigned int* matches, int* reductions) {
    const unsigned int lane = threadIdx.x;
    unsigned int* m = matches + match_fields * lane;
    m[0] = __match_any_sync(0xffffffffu, static_cast<int>(lane / 4));
    m[1] = __match_any_sync(0xffffffffu, static_cast<float>(lane % 5) * 0.5f);
    m[2] = __match_any_sync(0xffffffffu, static_cast<unsigned long long>(lane % 2) << 40);
    int all_same = -1, mixed = -1;
    m[3] = __match_all_sync(0xffffffffu, 2.5, &all_same);
    m[4] = __match_all_sync(0xffffffffu, static_cast<long long>(lane == 7), &mixed);
    m[5] = static_cast<unsigned int>(all_same * 10 + mixed);
    if (lane < 16) return;
#if QIRCU_TEST_WARP_REDUCTIONS
    const unsigned int upper = 0xffff0000u;
    const int signed_value = static_cast<int>(lane) * (lane % 2 == 0 ? 1 : -1);
    const unsigned int bits = 1u << lane | 0x5u;
    int* r = reductions + reduce_fields * lane;
    r[0] = __reduce_add_sync(upper, signed_value);
    r[1] = __reduce_min_sync(upper, signed_value);
    r[2] = __reduce_max_sync(upper, signed_value);
    r[3] = static_cast<int>(__reduce_add_sync(upper, lane));
    r[4] = static_cast<int>(__reduce_min_sync(upper, static_cast<unsigned int>(signed_value)));
    r[5] = static_cast<int>(__reduce_max_sync(upper, static_cast<unsigned int>(signed_value)));
    r[6] = static_cast<int>(__reduce_and_sync(upper, bits));
    r[7] = static_cast<int>(__reduce_or_sync(upper, bits));
    r[8] = static_cast<int>(__reduce_xor_sync(upper, bits));
#else
    (void)reductions;
#endif
}

bool warp_reductions_available() {
#if defined(QIRCU_HOSTRT)
    return true;
#else
    int major = 0;
    cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, 0);
    return major >= 8;
#endif
}

TEST(CooperativeGroups, WarpMatchesAndReductionsSeeEveryLaneOfTheMask) {
    device_array<unsigned int> d_matches(32 * match_fields);
    device_array<int> d_reductions(32 * reduce_fields);
    QIRCU_LAUNCH(match_reduce_kf, 1, 32, d_matches.get(), d_reductions.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned int> matches = d_matches.read();
    for (unsigned int lane = 0; lane < 32; ++lane) {
        const unsigned int* m = &matches[match_fields * lane];
        unsigned int fifths = 0;
        for (unsigned int k = 0; k < 32; ++k) fifths |= (k % 5 == lane % 5 ? 1u : 0u) << k;
        EXPECT_EQ(m[0], 0xfu << (lane & ~3u)) << lane;
        EXPECT_EQ(m[1], fifths) << lane;
        EXPECT_EQ(m[2], lane % 2 == 0 ? 0x55555555u : 0xaaaaaaaau) << lane;
        EXPECT_EQ(m[3], 0xffffffffu) << lane;
        EXPECT_EQ(m[4], 0u) << lane;
        EXPECT_EQ(m[5], 10u) << lane;
    }
    if (!warp_reductions_available()) GTEST_SKIP() << "__reduce_*_sync need compute capability 8.0";
    const std::vector<int> reductions = d_reductions.read();
    int sum = 0, lo = 1 << 30, hi = -(1 << 30);
    unsigned int usum = 0, ulo = ~0u, uhi = 0, all = ~0u, any = 0, parity = 0;
    for (unsigned int lane = 16; lane < 32; ++lane) {
        const int v = static_cast<int>(lane) * (lane % 2 == 0 ? 1 : -1);
        const unsigned int bits = 1u << lane | 0x5u;
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        usum += lane;
        ulo = std::min(ulo, static_cast<unsigned int>(v));
        uhi = std::max(uhi, static_cast<unsigned int>(v));
        all &= bits;
        any |= bits;
        parity ^= bits;
    }
    const int expected[reduce_fields] = {sum, lo, hi, static_cast<int>(usum), static_cast<int>(ulo),
                                         static_cast<int>(uhi), static_cast<int>(all), static_cast<int>(any),
                                         static_cast<int>(parity)};
    for (unsigned int lane = 16; lane < 32; ++lane)
        for (int f = 0; f < reduce_fields; ++f)
            EXPECT_EQ(reductions[reduce_fields * lane + f], expected[f]) << "lane " << lane << " field " << f;
}

// Phase one writes every element; after the grid barrier each thread reads an
// element written by another block, then after a second barrier the first
// block's threads read what phase two left.
__global__ void two_phase_kf(int* values, int* shifted, int* folded, int* valid) {
    cg::grid_group grid = cg::this_grid();
    const unsigned long long n = grid.num_threads();
    const unsigned long long i = grid.thread_rank();
    if (i == 0) *valid = grid.is_valid() && grid.num_blocks() == gridDim.x && grid.block_rank() == blockIdx.x;
    values[i] = static_cast<int>(i) * 3;
    grid.sync();
    shifted[i] = values[(i + blockDim.x) % n];
    grid.sync();
    if (blockIdx.x == 0) {
        int s = 0;
        for (unsigned long long k = threadIdx.x; k < n; k += blockDim.x) s += shifted[k];
        folded[threadIdx.x] = s;
    }
}

TEST(CooperativeGroups, GridSyncUnderACooperativeLaunchOrdersTheWholeGrid) {
    const int threads = 128;
    int per_multiprocessor = 0, multiprocessors = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, two_phase_kf, threads, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    ASSERT_GT(per_multiprocessor, 0);
    const int blocks = std::min(per_multiprocessor, 2) * multiprocessors;
    const int n = blocks * threads;
    device_array<int> d_values(n), d_shifted(n), d_folded(threads), d_valid(1);
    int* values = d_values.get();
    int* shifted = d_shifted.get();
    int* folded = d_folded.get();
    int* valid = d_valid.get();
    void* args[] = {&values, &shifted, &folded, &valid};
    ASSERT_EQ(cudaLaunchCooperativeKernel(two_phase_kf, dim3(blocks), dim3(threads), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = d_shifted.read(), fold = d_folded.read();
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], ((i + threads) % n) * 3) << i;
    long long total = 0;
    for (int v : fold) total += v;
    EXPECT_EQ(total, 3LL * n * (n - 1) / 2);
    EXPECT_EQ(d_valid.read()[0], 1);
}

__global__ void axpy_kf(float a, const float* x, float* y, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] += a * x[i];
}

TEST(CooperativeGroups, LaunchKernelReadsTheArgumentsAtTheLaunch) {
    const int n = 1000;
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(i);
        y[i] = 1.0f;
    }
    device_array<float> d_x(x), d_y(y);
    float a = 2.0f;
    const float* px = d_x.get();
    float* py = d_y.get();
    int count = n;
    void* args[] = {&a, &px, &py, &count};
    ASSERT_EQ(cudaLaunchKernel(axpy_kf, dim3((n + 255) / 256), dim3(256), args, 0, nullptr), cudaSuccess);
    a = 100.0f;  // the launch has copied its arguments already
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> got = d_y.read();
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], 1.0f + 2.0f * static_cast<float>(i)) << i;
    EXPECT_EQ(cudaLaunchKernel(axpy_kf, dim3(1), dim3(2048), args, 0, nullptr), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
}

// Each block fills its shared tile, its first thread launches the next level,
// and every thread then checks the whole tile and its built-in indices.
__global__ void recursive_tiles_kf(int level, int* visits, int* corrupted) {
    __shared__ int tile[32];
    tile[threadIdx.x] = level * 1000 + static_cast<int>(blockIdx.x * 100 + threadIdx.x);
    __syncthreads();
    const unsigned int block_before = blockIdx.x, thread_before = threadIdx.x;
    if (level > 1 && threadIdx.x == 0) QIRCU_LAUNCH(recursive_tiles_kf, 2, 32, level - 1, visits, corrupted);
    __syncthreads();
    for (unsigned int k = 0; k < 32; ++k)
        if (tile[k] != level * 1000 + static_cast<int>(blockIdx.x * 100 + k)) atomicAdd(corrupted, 1);
    if (blockIdx.x != block_before || threadIdx.x != thread_before || blockDim.x != 32u || gridDim.x != 2u)
        atomicAdd(corrupted, 1);
    atomicAdd(visits, 1);
}

TEST(CooperativeGroups, KernelsLaunchedFromKernelsHaveSharedMemoryOfTheirOwn) {
    device_array<int> d_counts(2);
    cudaMemset(d_counts.get(), 0, 2 * sizeof(int));
    QIRCU_LAUNCH(recursive_tiles_kf, 2, 32, 4, d_counts.get(), d_counts.get() + 1);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> counts = d_counts.read();
    EXPECT_EQ(counts[0], 64 * (1 + 2 + 4 + 8));  // 1 grid, then 2 per block of the level above
    EXPECT_EQ(counts[1], 0);
}

}  // namespace
