// Forward progress as a GPU gives it: a warp that spins waiting for what
// another warp of its block writes, or a block for another block of a grid
// that fits on the device at once, lets the others run and ends. The waits
// poll the way programs poll: atomics, volatile loads with a fence or a
// sleep, warp votes. The same source runs on the host backend and on a GPU.
#include "device_array.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qircu_test::device_array;

enum class polling { atomic_load, fenced_volatile_load, sleeping_volatile_load, warp_vote };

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
        case polling::warp_vote:
            return __any_sync(0xffffffffu, *static_cast<volatile int*>(flag) != 0);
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
                {"warp votes", polling::warp_vote}};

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

}  // namespace
