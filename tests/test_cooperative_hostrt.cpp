// Cooperative launches and launches from device code on the CPU stand-in:
// what a GPU refuses or traps on (grids too large to be resident, grid
// barriers outside a cooperative launch, blocks that leave a grid barrier
// waiting), the C launch forms, and the isolation and failure of nested grids.
#include "runtime_usable.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <cooperative_groups.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace cg = cooperative_groups;

namespace {

class CooperativeLaunch : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

using qircu_test::double_kf;
using qircu_test::expect_runtime_usable;

__global__ void grid_sync_kf(int* arrived, int leaver) {
    if (static_cast<int>(blockIdx.x) == leaver) return;
    atomicAdd(arrived, 1);
    cg::this_grid().sync();
    atomicAdd(arrived, 1);
}

__global__ void count_kf(int* threads) { atomicAdd(threads, 1); }

int resident_blocks(int threads) {
    int per_multiprocessor = 0, multiprocessors = 0;
    cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, count_kf, threads, 0);
    cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0);
    return per_multiprocessor * multiprocessors;
}

TEST_F(CooperativeLaunch, GridsThatCannotAllBeResidentAreRefused) {
    for (const int threads : {32, 256, 1024}) {
        SCOPED_TRACE(threads);
        const int most = resident_blocks(threads);
        ASSERT_GT(most, 0);
        int counted = 0;
        int* p = &counted;
        void* args[] = {&p};
        EXPECT_EQ(cudaLaunchCooperativeKernel(count_kf, dim3(most + 1), dim3(threads), args, 0, nullptr),
                  cudaErrorCooperativeLaunchTooLarge);
        EXPECT_EQ(cudaGetLastError(), cudaErrorCooperativeLaunchTooLarge);
        EXPECT_EQ(counted, 0);
        ASSERT_EQ(cudaLaunchCooperativeKernel(count_kf, dim3(most), dim3(threads), args, 0, nullptr), cudaSuccess);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(counted, most * threads);
    }
}

TEST_F(CooperativeLaunch, GridBarriersThatCannotCompleteFailTheLaunch) {
    struct barrier_case {
        const char* name;
        bool cooperative;
        unsigned int blocks, threads;
        int leaver;
    };
    const barrier_case cases[] = {
        {"plain launch of several blocks", false, 4, 64, -1},
        {"plain launch of one thread", false, 1, 1, -1},
        {"cooperative launch, a block returns first", true, 4, 64, 2},
    };
    for (const barrier_case& c : cases) {
        SCOPED_TRACE(c.name);
        int arrived = 0;
        int* p = &arrived;
        void* args[] = {&p, const_cast<int*>(&c.leaver)};
        if (c.cooperative)
            ASSERT_EQ(cudaLaunchCooperativeKernel(grid_sync_kf, dim3(c.blocks), dim3(c.threads), args, 0, nullptr),
                      cudaSuccess);
        else
            QIRCU_LAUNCH(grid_sync_kf, c.blocks, c.threads, p, c.leaver);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        EXPECT_LT(arrived, static_cast<int>(2 * c.blocks * c.threads));
        cudaGetLastError();
        expect_runtime_usable();
    }
}

__global__ void grid_validity_kf(int* valid) { *valid = cg::this_grid().is_valid(); }

TEST_F(CooperativeLaunch, OnlyACooperativeGridIsValid) {
    int valid = -1;
    int* p = &valid;
    void* args[] = {&p};
    QIRCU_LAUNCH(grid_validity_kf, 1, 1, p);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(valid, 0);
    ASSERT_EQ(cudaLaunchCooperativeKernel(grid_validity_kf, dim3(1), dim3(1), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(valid, 1);
}

TEST_F(CooperativeLaunch, UntypedKernelPointersCannotBeLaunched) {
    int v = 1;
    int* p = &v;
    int n = 1;
    void* args[] = {&p, &n};
    const void* untyped = reinterpret_cast<const void*>(&double_kf);
    EXPECT_EQ(cudaLaunchKernel(untyped, dim3(1), dim3(1), args, 0, nullptr), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaLaunchCooperativeKernel(untyped, dim3(1), dim3(1), args, 0, nullptr),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(v, 1);
}

// Every level keeps a block-wide sum in shared memory across the launch of the
// next level, whose blocks accumulate into their own; a level whose tile
// changed counts into `corrupted`. The deepest level throws when `fail_deepest`.
__global__ void nested_tiles_kf(int level, bool fail_deepest, int* corrupted, int* deepest) {
    __shared__ int tile[64];
    __shared__ int block_total;
    if (threadIdx.x == 0) block_total = 0;
    tile[threadIdx.x] = level * 10000 + static_cast<int>(blockIdx.x * 1000 + threadIdx.x);
    __syncthreads();
    atomicAdd(&block_total, 1);
    if (level > 1 && threadIdx.x == 0)
        QIRCU_LAUNCH(nested_tiles_kf, 2, 32, level - 1, fail_deepest, corrupted, deepest);
    else if (level == 1 && fail_deepest && threadIdx.x == 5)
        throw std::runtime_error("deepest level traps");
    else if (level == 1)
        atomicAdd(deepest, 1);
    __syncthreads();
    for (unsigned int k = 0; k < blockDim.x; ++k)
        if (tile[k] != level * 10000 + static_cast<int>(blockIdx.x * 1000 + k)) atomicAdd(corrupted, 1);
    if (block_total != static_cast<int>(blockDim.x)) atomicAdd(corrupted, 1);
}

TEST_F(CooperativeLaunch, NestedGridsKeepTheirOwnSharedMemoryAndFailTheirParents) {
    int corrupted = 0, deepest = 0;
    // Four levels of 2 x 32, the first thread of every block launching: 1, 2, 4 and 8 grids.
    QIRCU_LAUNCH(nested_tiles_kf, 2, 32, 4, false, &corrupted, &deepest);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(corrupted, 0);
    EXPECT_EQ(deepest, 8 * 64);

    corrupted = 0;
    QIRCU_LAUNCH(nested_tiles_kf, 2, 32, 4, true, &corrupted, &deepest);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    cudaGetLastError();
    expect_runtime_usable();
}

}  // namespace
