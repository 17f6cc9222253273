// Forward progress as a GPU gives it: a warp that spins waiting for what
// another warp of its block writes, or a block for another block of a grid
// that fits on the device at once, lets the others run and ends. The waits
// poll the way programs poll: atomics, volatile loads with a fence or a
// sleep, warp shuffles. The same source runs on the host backend and on a GPU.
#include "device_array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using qircu_test::device_array;

enum class polling { atomic_load, fenced_volatile_load, sleeping_volatile_load, warp_shuffle };

__device__ int poll(polling how, int* flag) {
    switch (how) {
        case polling::atomic_load:
            return atomicAdd(flag, 0);
        case polling::fenced_volatile_load:
            __threadfence();
            return *static_cast<volatile int*>(flag);
        case polling::sleeping_volatile_load:
            __nanosleep(100);
            return *static_cast<volatile int*>(flag);
        case polling::warp_shuffle:
            return __shfl_sync(0xffffffffu, *static_cast<volatile int*>(flag), 0);
    }
    return 0;
}

// The warp `waiting` spins until the block's other warp has set the flag; each
// thread then records what it saw.
__global__ void warp_waits_for_warp_kf(polling how, int waiting, int* flag, int* seen) {
    const int warp = static_cast<int>(threadIdx.x) / 32;
    if (warp == waiting) {
        while (poll(how, flag) == 0) {
        }
    } else {
        if (threadIdx.x % 32 == 0) atomicExch(flag, 1);
    }
    seen[threadIdx.x] = atomicAdd(flag, 0);
}

const struct {
    const char* name;
    polling how;
} pollings[] = {{"atomic loads", polling::atomic_load},
                {"volatile loads and fences", polling::fenced_volatile_load},
                {"volatile loads and __nanosleep", polling::sleeping_volatile_load},
                {"warp shuffles", polling::warp_shuffle}};

TEST(ForwardProgress, AWarpSpinningOnAFlagLetsTheWarpThatSetsItRun) {
    for (const auto& p : pollings) {
        for (const int waiting : {0, 1}) {
            SCOPED_TRACE(p.name);
            SCOPED_TRACE(waiting == 0 ? "the first warp waits" : "the second warp waits");
            device_array<int> flag(std::vector<int>{0});
            device_array<int> seen(64);
            warp_waits_for_warp_kf<<<1, 64>>>(p.how, waiting, flag.get(), seen.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(seen.read(), std::vector<int>(64, 1));
        }
    }
}

// Blocks that wait for each other without a grid barrier of CUDA's, as a
// chained scan or a hand-made grid barrier does: each block's first warp
// polls while the rest of the block waits at __syncthreads.
enum class meeting { all_blocks, chain, last_block };

__global__ void blocks_wait_for_blocks_kf(polling how, meeting m, int* arrived, int* flags, int* seen) {
    const int block = static_cast<int>(blockIdx.x);
    const int blocks = static_cast<int>(gridDim.x);
    if (threadIdx.x < 32) {
        if (m == meeting::all_blocks) {
            if (threadIdx.x == 0) atomicAdd(arrived, 1);
            while (poll(how, arrived) < blocks) {
            }
        } else if (m == meeting::chain) {
            if (block > 0)
                while (poll(how, &flags[block - 1]) == 0) {
                }
            if (threadIdx.x == 0) atomicExch(&flags[block], 1);
        } else if (block != blocks - 1) {
            while (poll(how, &flags[blocks - 1]) == 0) {
            }
        } else if (threadIdx.x == 0) {
            atomicExch(&flags[block], 1);
        }
    }
    __syncthreads();
    if (threadIdx.x == 0) seen[block] = 1;
}

TEST(ForwardProgress, BlocksSpinningOnEachOtherEndWhenTheGridFitsOnTheDevice) {
    constexpr int threads = 64;
    int device = 0, multiprocessors = 0, per_multiprocessor = 0;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, device), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, blocks_wait_for_blocks_kf, threads, 0),
              cudaSuccess);
    const int blocks = std::min(20, multiprocessors * per_multiprocessor);
    const struct {
        const char* name;
        meeting m;
    } meetings[] = {{"every block meets every other", meeting::all_blocks},
                    {"each block waits for the one before", meeting::chain},
                    {"every block waits for the last", meeting::last_block}};
    for (const auto& p : pollings) {
        for (const auto& m : meetings) {
            SCOPED_TRACE(p.name);
            SCOPED_TRACE(m.name);
            device_array<int> arrived(std::vector<int>{0});
            device_array<int> flags(std::vector<int>(blocks, 0));
            device_array<int> seen(std::vector<int>(blocks, 0));
            blocks_wait_for_blocks_kf<<<blocks, threads>>>(p.how, m.m, arrived.get(), flags.get(), seen.get());
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(seen.read(), std::vector<int>(blocks, 1));
        }
    }
}

}  // namespace
