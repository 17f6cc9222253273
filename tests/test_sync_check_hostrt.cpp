// The barrier check (QIRCU_CHECK=sync): a block whose threads cannot all
// reach the barrier they wait at, or that complete one __syncthreads at
// different calls, is reported thread by thread and fails its launch; correct
// kernels of every kind of wait, threads that return before a barrier too,
// get no report.
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <cooperative_groups.h>
#include <gtest/gtest.h>
#include <cuda/barrier>

#include <functional>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

class SyncCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("sync");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

// The lines of the barriers below, as the reports give them.
constexpr int crossed_syncwarp_line = __LINE__ + 12;
constexpr int crossed_barrier_line = __LINE__ + 13;
constexpr int first_call_line = __LINE__ + 20;
constexpr int second_call_line = __LINE__ + 23;
constexpr int apart_first_line = __LINE__ + 32;
constexpr int apart_second_line = __LINE__ + 35;
constexpr int whole_warp_line = __LINE__ + 44;
constexpr int after_half_warp_line = __LINE__ + 46;
// Block 1 alone is faulty: half its warp waits at a __syncwarp for the other
// half, which waits at a __syncthreads for the first. The report names it.
__global__ void crossed_waits_kf(int* out) {
    if (blockIdx.x == 1 && threadIdx.x >= 16)
        __syncwarp();
    else
        __syncthreads();
    out[threadIdx.x] = 1;
}

__global__ void two_barrier_calls_kf(int* out) {
    const unsigned int i = threadIdx.x;
    if (i < 4) {
        out[i] = 1;
        __syncthreads();
        out[i] += 10;
    } else {
        out[i] = 2;
        __syncthreads();
        out[i] += 20;
    }
}

// Two barrier calls that stay apart in a compiled block: its threads stop at
// different barriers.
__global__ void barriers_apart_kf(int* out) {
    const unsigned int i = threadIdx.x;
    if (i < 4) {
        __syncthreads();
        out[i] = 1;
    } else {
        out[i] = 2;
        __syncthreads();
        out[i] += out[i - 4];
    }
}

// The upper half of the warp completes its own __syncwarp and goes on to the
// barrier; the lower half waits for the whole warp. The optimiser makes the
// two __syncwarp calls one, whose mask each thread chooses as it runs.
__global__ void half_warp_masks_kf(int* out) {
    if (threadIdx.x < 16)
        __syncwarp();
    else
        __syncwarp(0xffff0000u);
    if (threadIdx.x >= 16) __syncthreads();
    out[threadIdx.x] = 1;
}

// Threads that have returned hold up no barrier and no warp operation.
__global__ void barrier_in_branch_kf(int* out) {
    if (blockIdx.x == 1 && threadIdx.x >= 16) return;
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = 1;
}

__global__ void syncwarp_without_lane_kf(int* out) {
    if (threadIdx.x == 31) return;
    __syncwarp();
    out[threadIdx.x] = 1;
}

__global__ void block_barrier_two_dims_kf(int* out) {
    if (threadIdx.y == 1) return;
    __syncthreads();
    out[threadIdx.x] = 1;
}

std::string at(int line) { return std::string("at ") + __FILE__ + ":" + std::to_string(line); }

struct faulty_case {
    const char* name;
    std::function<void(int*)> launch;
    std::string report;
};

TEST_F(SyncCheck, EachFaultyBarrierIsReportedThreadByThreadAndFailsItsLaunch) {
    const faulty_case cases[] = {
        {"__syncthreads and __syncwarp waiting for each other",
         [](int* out) { QIRCU_LAUNCH(crossed_waits_kf, 2, 32, out); },
         "Barrier error detected. Divergent thread(s) in block (1,0,0) of kernel crossed_waits_kf\n"
         "    threads (0,0,0)..(15,0,0) waiting at __syncthreads, " +
             at(crossed_barrier_line) +
             "\n"
             "    threads (16,0,0)..(31,0,0) waiting at a warp operation (__syncwarp, shuffle, vote or match), " +
             at(crossed_syncwarp_line)},
        {"__syncthreads at two calls", [](int* out) { QIRCU_LAUNCH(two_barrier_calls_kf, 1, 8, out); },
         "Barrier error detected. Threads reached one __syncthreads at different calls in block (0,0,0) of kernel "
         "two_barrier_calls_kf\n"
         "    threads (0,0,0)..(3,0,0) called it " +
             at(first_call_line) +
             "\n"
             "    threads (4,0,0)..(7,0,0) called it " +
             at(second_call_line)},
        {"__syncthreads at two calls that a compiled block keeps apart",
         [](int* out) { QIRCU_LAUNCH(barriers_apart_kf, 1, 8, out); },
         "Barrier error detected. Threads reached one __syncthreads at different calls in block (0,0,0) of kernel "
         "barriers_apart_kf\n"
         "    threads (0,0,0)..(3,0,0) called it " +
             at(apart_first_line) +
             "\n"
             "    threads (4,0,0)..(7,0,0) called it " +
             at(apart_second_line)},
        {"__syncwarp of the whole warp whose upper half went on after its own",
         [](int* out) { QIRCU_LAUNCH(half_warp_masks_kf, 1, 32, out); },
         "Barrier error detected. Divergent thread(s) in block (0,0,0) of kernel half_warp_masks_kf\n"
         "    threads (0,0,0)..(15,0,0) waiting at a warp operation (__syncwarp, shuffle, vote or match), " +
             at(whole_warp_line) +
             "\n"
             "    threads (16,0,0)..(31,0,0) waiting at __syncthreads, " +
             at(after_half_warp_line)},
    };
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
    for (const faulty_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch(out);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], c.report);
    }
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(SyncCheck, WithoutTheCheckTheBarrierAtTwoCallsCompletesAndCrossedWaitsFailSilently) {
    qircu_hostrt::set_checks("");
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, 32 * sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH(two_barrier_calls_kf, 1, 8, out);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(out[0], 11);
    EXPECT_EQ(out[7], 22);
    QIRCU_LAUNCH(crossed_waits_kf, 2, 32, out);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// Correct kernels with every kind of wait.
__global__ void tree_sum_kf(const int* in, int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = in[threadIdx.x];
    for (unsigned int half = 32; half > 0; half /= 2) {
        __syncthreads();
        if (threadIdx.x < half) s[threadIdx.x] += s[threadIdx.x + half];
    }
    if (threadIdx.x == 0) out[blockIdx.x] = s[0];
}

__global__ void warp_ops_kf(const int* in, int* out) {
    int v = in[threadIdx.x];
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    const unsigned int odd = __ballot_sync(0xffffffffu, in[threadIdx.x] % 2);
    __syncwarp();
    const int votes = __syncthreads_count(in[threadIdx.x] > 0);
    if (threadIdx.x % 32 == 0) atomicAdd(out, v + static_cast<int>(__popc(odd)) + votes);
}

__global__ void group_ops_kf(const int* in, int* out) {
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<8> tile = cg::tiled_partition<8>(block);
    int v = in[threadIdx.x];
    for (unsigned int offset = 4; offset > 0; offset /= 2) v += tile.shfl_down(v, offset);
    tile.sync();
    block.sync();
    if (tile.thread_rank() == 0) atomicAdd(out, v);
}

__global__ void split_barrier_kf(const int* in, int* out) {
    __shared__ cuda::barrier<cuda::thread_scope_block> bar;
    __shared__ int s[64];
    if (threadIdx.x == 0) init(&bar, blockDim.x);
    __syncthreads();
    s[threadIdx.x] = in[threadIdx.x];
    bar.arrive_and_wait();
    atomicAdd(out, s[63 - threadIdx.x]);
}

// Barriers only some blocks reach, as every thread of such a block does.
__global__ void block_dependent_barriers_kf(const int* in, int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = in[threadIdx.x];
    if (blockIdx.x % 2 == 0) __syncthreads();
    if (threadIdx.x == 0) atomicAdd(out, s[0]);
}

TEST_F(SyncCheck, CorrectKernelsOfEveryKindOfWaitGetNoReport) {
    int* in = nullptr;
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&in, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 64; ++i) in[i] = i + 1;
    const struct {
        const char* name;
        std::function<void()> launch;
        int expected;  // out[0]
    } cases[] = {
        {"shared-memory tree sum", [&] { QIRCU_LAUNCH(tree_sum_kf, 2, 64, in, out); }, 2080},
        {"shuffles, ballot, __syncwarp, __syncthreads_count", [&] { QIRCU_LAUNCH(warp_ops_kf, 1, 64, in, out); },
         2080 + 2 * 16 + 2 * 64},
        {"cooperative groups tiles", [&] { QIRCU_LAUNCH(group_ops_kf, 1, 64, in, out); }, 2080},
        {"cuda::barrier", [&] { QIRCU_LAUNCH(split_barrier_kf, 1, 64, in, out); }, 2080},
        {"barriers of whole blocks", [&] { QIRCU_LAUNCH(block_dependent_barriers_kf, 4, 64, in, out); }, 4},
        {"__syncthreads after half a block returned", [&] { QIRCU_LAUNCH(barrier_in_branch_kf, 2, 32, out); }, 1},
        {"__syncwarp of a full mask after a lane returned",
         [&] { QIRCU_LAUNCH(syncwarp_without_lane_kf, 1, 32, out); }, 1},
        {"__syncthreads of a 2-D block after a row returned",
         [&] { QIRCU_LAUNCH(block_barrier_two_dims_kf, 1, dim3(4, 2), out); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        out[0] = 0;
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    }
    EXPECT_EQ(cudaFree(in), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

}  // namespace
