// The CPU stand-in itself: launch geometry, device memory tracking, error
// state, emulated devices and the test controls.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using qircu_hostrt::runtime_call;

class HostRuntime : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

__global__ void record_indices_kf(int* marks, unsigned int* coordinates) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned int id = block * (blockDim.x * blockDim.y * blockDim.z) + thread;
    marks[id] += 1;
    unsigned int* c = coordinates + 6 * id;
    c[0] = blockIdx.x;
    c[1] = blockIdx.y;
    c[2] = blockIdx.z;
    c[3] = threadIdx.x;
    c[4] = threadIdx.y;
    c[5] = threadIdx.z;
}

__global__ void count_kf(std::atomic<int>* runs) { runs->fetch_add(1); }

__global__ void fill_kf(int* out, int n, int value) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) out[i] = value + i;
}

TEST_F(HostRuntime, EveryDeviceThreadRunsOnceWithItsIndices) {
    const dim3 grid(3, 2, 2), block(4, 2, 3);
    const unsigned int total = 3 * 2 * 2 * 4 * 2 * 3;
    std::vector<int> marks(total, 0);
    std::vector<unsigned int> coordinates(6 * total, 0);
    QIRCU_LAUNCH(record_indices_kf, grid, block, marks.data(), coordinates.data());
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_TRUE(std::all_of(marks.begin(), marks.end(), [](int m) { return m == 1; }));
    for (unsigned int id = 0; id < total; ++id) {
        const unsigned int* c = &coordinates[6 * id];
        const unsigned int block_id = c[0] + 3 * (c[1] + 2 * c[2]);
        const unsigned int thread_id = c[3] + 4 * (c[4] + 2 * c[5]);
        EXPECT_EQ(block_id * 24 + thread_id, id);
    }
    const qircu_hostrt::launch_record last = qircu_hostrt::last_launch();
    EXPECT_TRUE(last.valid);
    EXPECT_EQ(last.grid.y, 2u);
    EXPECT_EQ(last.block.z, 3u);
}

struct geometry_case {
    dim3 grid, block;
    bool valid;
};

TEST_F(HostRuntime, GeometryIsCheckedAsOnTheDevice) {
    const std::vector<geometry_case> cases = {{dim3(1), dim3(1), true},
                                              {dim3(0), dim3(1), false},
                                              {dim3(1), dim3(0), false},
                                              {dim3(2), dim3(1024), true},
                                              {dim3(1), dim3(1025), false},
                                              {dim3(1), dim3(32, 32, 1), true},
                                              {dim3(1), dim3(32, 32, 2), false},
                                              {dim3(1), dim3(1, 1, 65), false},
                                              {dim3(1), dim3(1, 1, 64), true},
                                              {dim3(2147483648u), dim3(1), false},
                                              {dim3(1, 65536), dim3(1), false},
                                              {dim3(1, 1, 0), dim3(1), false},
                                              {dim3(static_cast<unsigned int>(-1)), dim3(512), false}};
    for (const geometry_case& c : cases) {
        std::atomic<int> runs{0};
        QIRCU_LAUNCH(count_kf, c.grid, c.block, &runs);
        const cudaError_t err = cudaGetLastError();
        const unsigned int threads = c.grid.x * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
        if (c.valid) {
            EXPECT_EQ(err, cudaSuccess);
            EXPECT_EQ(runs.load(), static_cast<int>(threads));
        } else {
            EXPECT_EQ(err, cudaErrorInvalidConfiguration) << c.grid.x << "x" << c.block.x;
            EXPECT_EQ(runs.load(), 0);
        }
        const qircu_hostrt::launch_record last = qircu_hostrt::last_launch();
        EXPECT_EQ(last.grid.x, c.grid.x);
        EXPECT_EQ(last.block.x, c.block.x);
    }
}

TEST_F(HostRuntime, LargeGridsUseTheWorkerPool) {
    const int n = 1 << 20;
    std::vector<int> out(n, -1);
    QIRCU_LAUNCH(fill_kf, 64, 256, out.data(), n, 7);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 7 + i);
}

TEST_F(HostRuntime, AnyNumberOfWorkerThreadsGivesTheSameGrid) {
    const int n = 200000;
    for (int threads : {1, 2, 5, 0}) {
        qircu_hostrt::set_worker_threads(threads);
        std::vector<int> out(n, -1);
        QIRCU_LAUNCH(fill_kf, 37, 96, out.data(), n, 3);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        for (int i = 0; i < n; i += 101) ASSERT_EQ(out[i], 3 + i) << threads << " threads";
        EXPECT_EQ(out[n - 1], 3 + n - 1);
    }
}

struct range_record {
    std::atomic<long long> threads{0};
    std::vector<std::atomic<int>>* visits;
};

void count_ranges(long long first, long long last, long long threads, range_record* record) {
    record->threads = threads;
    for (long long t = first; t < last; ++t) (*record->visits)[t] += 1;
}

TEST_F(HostRuntime, ThreadRangesCoverEveryThreadOnce) {
    for (unsigned int blocks : {1u, 3u, 256u}) {
        std::vector<std::atomic<int>> visits(blocks * 100);
        range_record record;
        record.visits = &visits;
        qircu_hostrt::launch_thread_ranges(dim3(blocks), dim3(100), 1LL << 30, count_ranges, &record);
        ASSERT_EQ(cudaGetLastError(), cudaSuccess);
        EXPECT_EQ(record.threads.load(), blocks * 100);
        for (auto& v : visits) ASSERT_EQ(v.load(), 1);
        EXPECT_EQ(qircu_hostrt::last_launch().grid.x, blocks);
    }
    range_record record;
    std::vector<std::atomic<int>> none(1);
    record.visits = &none;
    qircu_hostrt::launch_thread_ranges(dim3(0), dim3(100), 1LL << 30, count_ranges, &record);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(none[0].load(), 0);
}

TEST_F(HostRuntime, DeviceMemoryIsTracked) {
    void* zero = reinterpret_cast<void*>(1);
    EXPECT_EQ(cudaMalloc(&zero, 0), cudaSuccess);
    EXPECT_EQ(zero, nullptr);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);

    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 10 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(d) % 512, 0u);  // textures bind to it as it is
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 1u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 40u);

    int host[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int back[10] = {};
    EXPECT_EQ(cudaMemcpy(d, host, sizeof host, cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::vector<int>(back, back + 10), std::vector<int>(host, host + 10));

    // Device sides outside a live allocation are refused and recorded.
    EXPECT_EQ(cudaMemcpy(d + 1, host, sizeof host, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, host, sizeof back, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(host, back, sizeof back, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy(d + 5, host, 5 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);

    EXPECT_EQ(cudaFree(d + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(host), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back, d, sizeof back, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    cudaGetLastError();
}

TEST_F(HostRuntime, LargeCopiesArriveWhole) {
    const std::size_t n = (std::size_t(20) << 20) / sizeof(int) + 3;  // above the parallel-copy size, odd length
    std::vector<int> host(n), back(n, -1);
    for (std::size_t i = 0; i < n; ++i) host[i] = static_cast<int>(i * 2654435761u);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, n * sizeof(int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(d, host.data(), n * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(back.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

TEST_F(HostRuntime, CapacityLimitReportsOutOfMemory) {
    qircu_hostrt::set_device_capacity(1000);
    void* a = nullptr;
    void* b = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 600), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 600), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaFree(a), cudaSuccess);
}

TEST_F(HostRuntime, ErrorTextsAreTheRuntimes) {
    const std::vector<std::pair<int, std::string>> texts = {
        {0, "no error"},
        {1, "invalid argument"},
        {2, "out of memory"},
        {9, "invalid configuration argument"},
        {100, "no CUDA-capable device is detected"},
        {101, "invalid device ordinal"},
        {719, "unspecified launch failure"},
        {12345, "unrecognized error code"},
    };
    for (const auto& t : texts) EXPECT_EQ(cudaGetErrorString(static_cast<cudaError_t>(t.first)), t.second);
}

TEST_F(HostRuntime, LastErrorIsPerHostThread) {
    EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
    cudaError_t seen_elsewhere = cudaErrorLaunchFailure;
    std::thread([&] { seen_elsewhere = cudaGetLastError(); }).join();
    EXPECT_EQ(seen_elsewhere, cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(HostRuntime, EmulatedDevicesWithAPerThreadCurrentDevice) {
    int device = -1;
    int count = 0;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorInvalidDevice);

    qircu_hostrt::set_device_count(2);
    EXPECT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 1);
    void* p = nullptr;
    ASSERT_EQ(cudaMalloc(&p, 64), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations(1).count, 1u);
    EXPECT_EQ(qircu_hostrt::live_allocations(0).count, 0u);

    int other_thread_device = -1;
    std::thread([&] { cudaGetDevice(&other_thread_device); }).join();
    EXPECT_EQ(other_thread_device, 0);

    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaSetDevice(-1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaFree(p), cudaSuccess);

    qircu_hostrt::set_device_count(1);
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    cudaGetLastError();
}

TEST_F(HostRuntime, NoDeviceAtAll) {
    qircu_hostrt::set_device_count(0);
    int device = 0;
    void* p = nullptr;
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice);
    EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorNoDevice);
    std::atomic<int> runs{0};
    QIRCU_LAUNCH(count_kf, 1, 1, &runs);
    EXPECT_EQ(cudaGetLastError(), cudaErrorNoDevice);
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(HostRuntime, InjectedFaultsHitTheNthCall) {
    qircu_hostrt::inject_fault(runtime_call::malloc, 2, cudaErrorMemoryAllocation);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);

    qircu_hostrt::inject_fault(runtime_call::memcpy, 1, cudaErrorLaunchFailure);
    int v = 3;
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaErrorLaunchFailure);
    EXPECT_EQ(cudaMemcpy(a, &v, sizeof v, cudaMemcpyHostToDevice), cudaSuccess);

    qircu_hostrt::inject_fault(runtime_call::launch, 1, cudaErrorLaunchFailure);
    std::atomic<int> runs{0};
    QIRCU_LAUNCH(count_kf, 1, 1, &runs);
    EXPECT_EQ(runs.load(), 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);

    qircu_hostrt::inject_fault(runtime_call::free, 1, cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 2u);

    qircu_hostrt::inject_fault(runtime_call::malloc, 1, cudaErrorMemoryAllocation);
    qircu_hostrt::inject_fault(runtime_call::malloc, 0, cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::malloc), 4u);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::memcpy), 2u);
    EXPECT_EQ(qircu_hostrt::call_count(runtime_call::launch), 1u);
    cudaGetLastError();
}

TEST_F(HostRuntime, ResetReleasesEverything) {
    void* p = nullptr;
    qircu_hostrt::set_device_count(3);
    cudaSetDevice(2);
    cudaMalloc(&p, 128);
    cudaSetDevice(7);
    qircu_hostrt::reset();
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int device = -1, count = 0;
    cudaGetDevice(&device);
    cudaGetDeviceCount(&count);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(qircu_hostrt::last_launch().valid);
}

TEST_F(HostRuntime, SeveralHostThreadsLaunchAndAllocateAtOnce) {
    constexpr int threads = 4;
    constexpr int n = 100000;
    std::vector<std::vector<int>> results(threads, std::vector<int>(n));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                int* d = nullptr;
                cudaMalloc(&d, n * sizeof(int));
                QIRCU_LAUNCH(fill_kf, 16, 128, d, n, 1000 * t + round);
                cudaMemcpy(results[t].data(), d, n * sizeof(int), cudaMemcpyDeviceToHost);
                cudaFree(d);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < n; i += 997) ASSERT_EQ(results[t][i], 1000 * t + 4 + i);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

}  // namespace
