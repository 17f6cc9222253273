// How the CPU stand-in schedules a block's threads: run in order with the
// kernel compiled into the loop, or (once a launch's threads wait) as fibers
// from the start. Either way each device thread has its own parameters and
// indices, and a launch through a kernel's address behaves the same.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

class BlockScheduling : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

// Each thread changes its own copy of `value`, lets the others run (at a
// barrier, when `waits`), and writes what its copy holds.
__global__ void own_parameter_kf(int value, bool waits, int* out) {
    const unsigned int local = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int threads = blockDim.x * blockDim.y * blockDim.z;
    value += static_cast<int>(local);
    if (waits) __syncthreads();
    out[blockIdx.x * threads + local] = value;
}

struct schedule_case {
    const char* name;
    int blocks;  // more than the pool's CPU threads take at once, but for whole blocks
    dim3 block;
    bool waits;
    bool through_address;  // cudaLaunchKernel rather than the chevrons' call
};

TEST_F(BlockScheduling, EveryThreadOfEveryBlockKeepsItsOwnParametersAndIndices) {
    const schedule_case cases[] = {
        {"in order, 3-D block", 40, dim3(8, 4, 2), false, false},
        {"waiting, 3-D block", 40, dim3(8, 4, 2), true, false},
        {"waiting, whole blocks of 1024", 3, dim3(1024), true, false},
        {"in order, through the kernel's address", 40, dim3(33), false, true},
        {"waiting, through the kernel's address", 40, dim3(33), true, true},
    };
    constexpr int base = 1000;
    for (const schedule_case& c : cases) {
        SCOPED_TRACE(c.name);
        const int blocks = c.blocks;
        const int threads = static_cast<int>(c.block.x * c.block.y * c.block.z);
        std::vector<int> out(blocks * threads, -1);
        int* target = out.data();
        if (c.through_address) {
            int value = base;
            bool waits = c.waits;
            void* args[] = {&value, &waits, &target};
            ASSERT_EQ(cudaLaunchKernel(own_parameter_kf, dim3(blocks), c.block, args), cudaSuccess);
        } else {
            QIRCU_LAUNCH(own_parameter_kf, blocks, c.block, base, c.waits, target);
        }
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        for (int i = 0; i < blocks * threads; ++i) ASSERT_EQ(out[i], base + i % threads) << "thread " << i;
    }
}

// In block `stuck` thread 0 waits at a warp barrier for its warp, which
// waits at the block's barrier for it; the other blocks complete.
__global__ void late_block_deadlock_kf(unsigned int stuck, int* finished) {
    if (blockIdx.x == stuck && threadIdx.x == 0)
        __syncwarp();
    else
        __syncthreads();
    atomicAdd(finished, 1);
}

TEST_F(BlockScheduling, BlocksThatStartAsFibersStillFailTheLaunchWhenTheyCannotFinish) {
    for (const unsigned int stuck : {0u, 37u, 199u}) {
        SCOPED_TRACE(stuck);
        int finished = 0;
        QIRCU_LAUNCH(late_block_deadlock_kf, 200, 64, stuck, &finished);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
        EXPECT_LT(finished, 200 * 64);
        // The next launch of the same kernel runs clean.
        finished = 0;
        QIRCU_LAUNCH(late_block_deadlock_kf, 200, 64, 200u, &finished);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(finished, 200 * 64);
    }
}

}  // namespace
