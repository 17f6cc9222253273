// How the CPU stand-in runs users' kernels when they go wrong or nest:
// throwing device threads, barriers that cannot complete, launches and copies
// from device code, and runtime calls racing from several host threads.
#include "runtime_usable.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class KernelFailures : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

using qircu_test::double_kf;
using qircu_test::expect_runtime_usable;

// Throws from device thread `thrower`, before or after a barrier.
__global__ void throwing_kf(int thrower, bool after_barrier, int* finished) {
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (after_barrier) __syncthreads();
    if (t == thrower) throw std::out_of_range("device thread out of range");
    if (!after_barrier) __syncthreads();
    atomicAdd(finished, 1);
}

struct failure_case {
    const char* name;
    int blocks, threads, thrower;
    bool after_barrier;
};

TEST_F(KernelFailures, ThrowingDeviceThreadFailsTheLaunchAndTheRuntimeGoesOn) {
    const failure_case cases[] = {
        {"first thread, before its barrier", 4, 64, 0, false},
        {"last thread of a block, before", 4, 64, 127, false},
        {"the thread that waited first, after", 4, 64, 64, true},
        {"a fiber, after the barrier", 4, 64, 70, true},
        {"single-thread block", 16, 1, 5, false},
        {"large grid", 512, 256, 100000, false},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        int finished = 0;
        QIRCU_LAUNCH(throwing_kf, c.blocks, c.threads, c.thrower, c.after_barrier, &finished);
        EXPECT_LT(finished, c.blocks * c.threads);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);  // reported once
        expect_runtime_usable();
    }
}

// Threads below `split` wait at a barrier; the others, alive, at a warp
// barrier: a warp that holds both kinds can never go on, on a GPU as here.
__global__ void divergent_barrier_kf(int split, int* finished) {
    if (static_cast<int>(threadIdx.x) < split)
        __syncthreads();
    else
        __syncwarp();
    atomicAdd(finished, 1);
}

// Lane 0 waits for lane 1, which waits at a barrier for lane 0.
__global__ void shuffle_with_waiting_lane_kf(int* out) {
    if (threadIdx.x == 1) {
        __syncthreads();
        return;
    }
    out[threadIdx.x] = __shfl_sync(0x3u, static_cast<int>(threadIdx.x), 1);
}

TEST_F(KernelFailures, BarriersThatCannotCompleteFailTheLaunchInsteadOfHanging) {
    const struct {
        int split;
        bool hangs;  // a warp straddles the split
    } cases[] = {{1, true}, {31, true}, {127, true}, {0, false}, {64, false}, {128, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.split);
        int finished = 0;
        QIRCU_LAUNCH(divergent_barrier_kf, 3, 128, c.split, &finished);
        if (c.hangs) {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
            EXPECT_LT(finished, 3 * 128);
        } else {
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(finished, 3 * 128);
        }
        cudaGetLastError();
    }
    std::vector<int> out(32, -1);
    QIRCU_LAUNCH(shuffle_with_waiting_lane_kf, 1, 32, out.data());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
    cudaGetLastError();
    expect_runtime_usable();
}

__global__ void uniform_barrier_kf(int* counter) {
    __syncthreads();
    atomicAdd(counter, 1);
    __syncthreads();
}

TEST_F(KernelFailures, BlocksOfOneThreadAndWholeBlocksPassTheirBarriers) {
    for (const int threads : {1, 2, 33, 1024}) {
        int counter = 0;
        QIRCU_LAUNCH(uniform_barrier_kf, 5, threads, &counter);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << threads;
        EXPECT_EQ(counter, 5 * threads);
    }
}

__global__ void child_kf(int* v, int base) {
    __shared__ int stage[64];
    stage[threadIdx.x] = base + static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    __syncthreads();
    v[blockIdx.x * blockDim.x + threadIdx.x] = stage[blockDim.x - 1 - threadIdx.x];
}

// Every parent thread launches a child grid, after a barrier of its own, and
// checks that the child has finished and its own indices are back.
__global__ void parent_kf(int* out, int* seen, int children_threads) {
    __syncthreads();
    const int t = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    const unsigned int before = threadIdx.x;
    int* mine = out + t * children_threads;
    QIRCU_LAUNCH(child_kf, children_threads / 64, 64, mine, t * 1000);
    seen[t] = (threadIdx.x == before && blockDim.x == 4u && gridDim.x == 3u) ? mine[0] : -1;
}

TEST_F(KernelFailures, LaunchFromDeviceCodeRunsTheChildGridFirst) {
    const int parents = 12, children_threads = 128;
    std::vector<int> out(parents * children_threads, 0), seen(parents, 0);
    QIRCU_LAUNCH(parent_kf, 3, 4, out.data(), seen.data(), children_threads);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int t = 0; t < parents; ++t) {
        // Each child block reverses its 64 values.
        EXPECT_EQ(seen[t], t * 1000 + 63) << t;
        EXPECT_EQ(out[t * children_threads + 64], t * 1000 + 127) << t;
    }
}

__global__ void big_copy_kf(char* dst, const char* src, std::size_t bytes, int* status) {
    status[blockIdx.x] = cudaMemcpy(dst + blockIdx.x * bytes, src, bytes, cudaMemcpyDeviceToDevice);
}

TEST_F(KernelFailures, LargeCopiesFromDeviceCodeComplete) {
    const std::size_t bytes = std::size_t(9) << 20;  // above the pool's split size
    char* src = nullptr;
    char* dst = nullptr;
    ASSERT_EQ(cudaMalloc(&src, bytes), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dst, 2 * bytes), cudaSuccess);
    cudaMemset(src, 0x5A, bytes);
    std::vector<int> status(2, -1);
    QIRCU_LAUNCH(big_copy_kf, 2, 1, dst, src, bytes, status.data());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(status, std::vector<int>(2, cudaSuccess));
    std::vector<char> back(2 * bytes);
    cudaMemcpy(back.data(), dst, back.size(), cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::count(back.begin(), back.end(), 0x5A), static_cast<long>(2 * bytes));
    cudaFree(src);
    cudaFree(dst);
}

TEST_F(KernelFailures, CopiesRacingWithFreesNeverTouchReleasedMemory) {
    // One thread frees and reallocates while others copy from and to it: every
    // copy either succeeds on live memory or is refused (AddressSanitizer
    // reports any use of released memory).
    const std::size_t bytes = std::size_t(16) << 20;
    std::atomic<char*> shared_buffer{nullptr};
    char* first = nullptr;
    ASSERT_EQ(cudaMalloc(&first, bytes), cudaSuccess);
    shared_buffer = first;
    std::atomic<bool> stop{false};
    std::atomic<int> copies{0}, refused{0};
    std::vector<std::thread> copiers;
    for (int k = 0; k < 3; ++k) {
        copiers.emplace_back([&] {
            std::vector<char> host(bytes, 1);
            while (!stop.load()) {
                char* d = shared_buffer.load();
                const cudaError_t err = (copies.load() % 2 == 0)
                                            ? cudaMemcpy(host.data(), d, bytes, cudaMemcpyDeviceToHost)
                                            : cudaMemcpy(d, host.data(), bytes, cudaMemcpyHostToDevice);
                (err == cudaSuccess ? copies : refused).fetch_add(1);
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        // A copy succeeds on every buffer before it goes (the copiers find it
        // live while this thread waits).
        while (copies.load() <= round) std::this_thread::yield();
        char* next = nullptr;
        ASSERT_EQ(cudaMalloc(&next, bytes), cudaSuccess);
        char* old = shared_buffer.exchange(next);
        EXPECT_EQ(cudaFree(old), cudaSuccess);
    }
    stop = true;
    for (std::thread& t : copiers) t.join();
    cudaFree(shared_buffer.load());
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

TEST_F(KernelFailures, LaunchesAreCheckedAsOnTheDevice) {
    int v = 0;
    QIRCU_LAUNCH_EX(double_kf, 1, 1, 48 * 1024 + 1, 0, &v, 1);  // more dynamic shared memory than a block has
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    cudaStream_t stream;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaErrorInvalidResourceHandle);
    QIRCU_LAUNCH_EX(double_kf, 1, 1, 0, stream, &v, 1);  // a destroyed stream
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpy(&v, &v, sizeof v, static_cast<cudaMemcpyKind>(7)), cudaErrorInvalidMemcpyDirection);
    cudaGetLastError();
}

TEST_F(KernelFailures, DeviceResetReleasesTheDevicesMemory) {
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 1024), cudaSuccess);
    QIRCU_LAUNCH(throwing_kf, 1, 1, 0, false, d);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(KernelFailures, BlocksRunInParallelAndThreadsOfABlockShareOneInstance) {
    // Each block's shared counter sees exactly its own threads.
    struct check {
        static __global__ void kf(int* counts) {
            __shared__ int counter;
            if (threadIdx.x == 0) counter = 0;
            __syncthreads();
            atomicAdd(&counter, 1);
            __syncthreads();
            if (threadIdx.x == 0) counts[blockIdx.x] = counter;
        }
    };
    qircu_hostrt::set_worker_threads(4);
    std::vector<int> counts(64, 0);
    QIRCU_LAUNCH(check::kf, 64, 96, counts.data());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(counts, std::vector<int>(64, 96));
    qircu_hostrt::set_worker_threads(0);
}

}  // namespace
