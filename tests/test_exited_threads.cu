// Threads that have returned, as the hardware counts them: a barrier waits
// only for the block's threads that have not exited, and a warp operation
// whose mask names returned lanes completes among the live ones. Programs
// that let some threads return early (a tree builder's idle threads, a
// solver's lanes past the end of a row) rely on it. The same source runs on
// the host backend and on a GPU.
#include "device_array.hpp"

#include <cooperative_groups.h>
#include <gtest/gtest.h>

#include <vector>

namespace cg = cooperative_groups;

namespace {

using qircu_test::device_array;

constexpr int block_threads = 96;

// Which threads of a block return at once.
enum class leaving { none, first_forty, last_forty, odd, middle_warp, all_but_one };

__host__ __device__ bool leaves(leaving pattern, int t) {
    switch (pattern) {
        case leaving::none: return false;
        case leaving::first_forty: return t < 40;
        case leaving::last_forty: return t >= block_threads - 40;
        case leaving::odd: return t % 2 != 0;
        case leaving::middle_warp: return t >= 32 && t < 64;
        case leaving::all_but_one: return t != 77;
    }
    return false;
}

// What each staying thread sees across its barriers: the sum of what every
// staying thread staged before the first, and the three barrier votes.
struct seen {
    int staged_sum;
    int count, all, any;
};

__global__ void barrier_after_returns_kf(leaving pattern, seen* out) {
    __shared__ int stage[block_threads];
    const int t = static_cast<int>(threadIdx.x);
    if (leaves(pattern, t)) return;
    stage[t] = t + 1;
    __syncthreads();
    int sum = 0;
    for (int k = 0; k < block_threads; ++k)
        if (!leaves(pattern, k)) sum += stage[k];
    const int count = __syncthreads_count(1);
    const int all = __syncthreads_and(t % 3 != 0);
    const int any = __syncthreads_or(t == block_threads - 1);
    cg::this_thread_block().sync();
    out[blockIdx.x * block_threads + t] = seen{sum, count, all, any};
}

TEST(ExitedThreads, BarriersWaitOnlyForTheThreadsThatHaveNotReturned) {
    const struct {
        const char* name;
        leaving pattern;
    } cases[] = {{"none", leaving::none},           {"the first forty", leaving::first_forty},
                 {"the last forty", leaving::last_forty}, {"every odd thread", leaving::odd},
                 {"a whole warp", leaving::middle_warp},  {"all but one", leaving::all_but_one}};
    // Several blocks: the later blocks of a launch whose threads wait start otherwise.
    constexpr int blocks = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device_array<seen> out(blocks * block_threads);
        barrier_after_returns_kf<<<blocks, block_threads>>>(c.pattern, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<seen> got = out.read();
        int sum = 0, count = 0, all = 1;
        for (int k = 0; k < block_threads; ++k) {
            if (leaves(c.pattern, k)) continue;
            sum += k + 1;
            ++count;
            all &= k % 3 != 0;
        }
        const int any = leaves(c.pattern, block_threads - 1) ? 0 : 1;
        for (int i = 0; i < blocks * block_threads; ++i) {
            if (leaves(c.pattern, i % block_threads)) continue;
            const seen& s = got[i];
            ASSERT_EQ(s.staged_sum, sum) << "thread " << i;
            ASSERT_EQ(s.count, count) << "thread " << i;
            ASSERT_EQ(s.all, all) << "thread " << i;
            ASSERT_EQ(s.any, any) << "thread " << i;
        }
    }
}

// What each live lane receives from warp operations over the whole warp.
struct lane_results {
    unsigned int ballot;
    int all, any, live_lanes;
    int shuffled_sum;  // of the values of lanes 0..15, at lane 0
};

__global__ void warp_after_returns_kf(unsigned int live, lane_results* out) {
    const unsigned int lane = threadIdx.x;
    if (!(live >> lane & 1u)) return;
    lane_results r{};
    __syncwarp(0xffffffffu);
    r.ballot = __ballot_sync(0xffffffffu, lane % 2 == 1);
    r.all = __all_sync(0xffffffffu, 1);
    r.any = __any_sync(0xffffffffu, lane == 31);
    r.live_lanes = __popc(__ballot_sync(0xffffffffu, 1));
    int v = static_cast<int>(lane) * 3 + 1;
    for (int offset = 8; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    r.shuffled_sum = v;
    out[lane] = r;
}

TEST(ExitedThreads, WarpOperationsCompleteAmongTheLanesThatHaveNotReturned) {
    const struct {
        const char* name;
        unsigned int live;
    } cases[] = {{"every lane", 0xffffffffu},         {"the first half", 0x0000ffffu},
                 {"the second half", 0xffff0000u},    {"every even lane", 0x55555555u},
                 {"lanes 0 to 15 and 31", 0x8000ffffu}, {"the two ends", 0x80000001u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device_array<lane_results> out(32);
        warp_after_returns_kf<<<1, 32>>>(c.live, out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<lane_results> got = out.read();
        int live_lanes = 0;
        for (unsigned int k = 0; k < 32; ++k) live_lanes += (c.live >> k & 1u) ? 1 : 0;
        for (unsigned int lane = 0; lane < 32; ++lane) {
            if (!(c.live >> lane & 1u)) continue;
            EXPECT_EQ(got[lane].ballot, c.live & 0xaaaaaaaau) << "lane " << lane;
            EXPECT_EQ(got[lane].all, 1) << "lane " << lane;
            EXPECT_EQ(got[lane].any, (c.live >> 31) != 0 ? 1 : 0) << "lane " << lane;
            EXPECT_EQ(got[lane].live_lanes, live_lanes) << "lane " << lane;
        }
        // Lane 0's sum reads only lanes 0..15 (a shuffle from a returned lane
        // reads an unspecified value).
        if ((c.live & 0xffffu) == 0xffffu) {
            int sum = 0;
            for (int k = 0; k < 16; ++k) sum += k * 3 + 1;
            EXPECT_EQ(got[0].shuffled_sum, sum);
        }
    }
}

}  // namespace
