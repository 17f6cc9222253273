// Device-buffer operations seen through the CPU stand-in's controls: launch
// geometry, runtime calls, injected faults and scratch accounting.
#include "fault_sweep.hpp"
#include "qircu_hostrt_control.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray_dops.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using qircu_hostrt::runtime_call;
using qircu_test::capture_stdout;

struct call_counts {
    std::size_t malloc, free, memcpy, launch;
    static call_counts now() {
        return {qircu_hostrt::call_count(runtime_call::malloc), qircu_hostrt::call_count(runtime_call::free),
                qircu_hostrt::call_count(runtime_call::memcpy), qircu_hostrt::call_count(runtime_call::launch)};
    }
    std::size_t since(const call_counts& before) const {
        return (malloc - before.malloc) + (free - before.free) + (memcpy - before.memcpy) + (launch - before.launch);
    }
};

// Every scenario starts from a fresh stand-in with one device buffer of
// `capacity` floats, and must end with only that buffer alive.
class BufferOperations : public ::testing::Test {
protected:
    static constexpr int capacity = 6553600;

    void SetUp() override {
        qircu_hostrt::reset();
        cudaMalloc(&buffer_, capacity * sizeof(float));
        qircuda::dbuff_setall(buffer_, capacity, 1.0f, 64, 256);
        baseline_ = qircu_hostrt::live_allocations();
    }
    void TearDown() override {
        const qircu_hostrt::allocation_stats after = qircu_hostrt::live_allocations();
        EXPECT_EQ(after.count, baseline_.count) << "scratch outlived the call";
        EXPECT_EQ(after.bytes, baseline_.bytes);
        cudaFree(buffer_);
        qircu_hostrt::reset();
    }

    float* buffer_ = nullptr;
    qircu_hostrt::allocation_stats baseline_{};
};

struct geometry_case {
    int n;
    unsigned int blocks, threads;
};

TEST_F(BufferOperations, SumGeometryFollowsItsSizeRule) {
    const std::vector<geometry_case> cases = {{1, 1, 1},          {100, 1, 1},        {101, 10, 3},
                                              {1000, 10, 10},     {2621439, 10, 511}, {2621440, 10, 512},
                                              {capacity, 10, 512}};
    for (const geometry_case& c : cases) {
        qircuda::dbuff_sum(buffer_, c.n);
        const qircu_hostrt::launch_record last = qircu_hostrt::last_launch();
        EXPECT_EQ(last.grid.x, c.blocks) << "N = " << c.n;
        EXPECT_EQ(last.block.x, c.threads) << "N = " << c.n;
        EXPECT_EQ(last.grid.y * last.grid.z * last.block.y * last.block.z, 1u);
    }
}

TEST_F(BufferOperations, MinMaxGeometryFollowsItsSizeRule) {
    const std::vector<geometry_case> cases = {{1, 1, 1},    {25, 1, 1},         {26, 25, 1},
                                              {100, 25, 2}, {6553599, 25, 511}, {6553600, 25, 512}};
    for (const geometry_case& c : cases) {
        float mn = 0, mx = 0;
        qircuda::dbuff_minmax(buffer_, c.n, &mn, &mx);
        const qircu_hostrt::launch_record last = qircu_hostrt::last_launch();
        EXPECT_EQ(last.grid.x, c.blocks) << "N = " << c.n;
        EXPECT_EQ(last.block.x, c.threads) << "N = " << c.n;
    }
    // Both outputs null: the kernel still runs.
    qircu_hostrt::reset();
    cudaMalloc(&buffer_, capacity * sizeof(float));
    qircuda::dbuff_minmax<float>(buffer_, 30, nullptr, nullptr);
    EXPECT_TRUE(qircu_hostrt::last_launch().valid);
    EXPECT_EQ(qircu_hostrt::last_launch().grid.x, 25u);
    baseline_ = qircu_hostrt::live_allocations();
}

TEST_F(BufferOperations, NullOrEmptyInputMakesNoRuntimeCall) {
    const std::vector<std::function<void()>> calls = {
        [] { qircuda::dbuff_setall<float>(nullptr, 10, 1.0f, 1, 1); },
        [this] { qircuda::dbuff_setall(buffer_, 0, 1.0f, 1, 1); },
        [] { qircuda::dbuff_sum<float>(nullptr, 10); },
        [this] { qircuda::dbuff_sum(buffer_, -1); },
        [] {
            float mn, mx;
            qircuda::dbuff_minmax<float>(nullptr, 10, &mn, &mx);
        },
        [this] { qircuda::dbuff_minmax<float>(buffer_, 0, nullptr, nullptr); },
        [] {
            int seed = 1;
            qircuda::dbuff_rand_dpr32(nullptr, 10, &seed, 2, 2);
        },
        [this] { qircuda::dbuff_rand_dpr32n(buffer_, 0, nullptr, 2, 2); },
        [this] {
            long seed = 1;
            qircuda::dbuff_rand_dpr64(buffer_, 100, &seed, 2, 2);
        },
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const call_counts before = call_counts::now();
        EXPECT_EQ(capture_stdout(calls[i]), "") << "call " << i;
        EXPECT_EQ(call_counts::now().since(before), 0u) << "call " << i;
    }
}

struct failing_operation {
    const char* name;
    std::function<void(float*)> run;
};

std::vector<failing_operation> every_kernel_operation() {
    return {
        {"dbuff_setall", [](float* b) { qircuda::dbuff_setall(b, 1000, 2.0f, 4, 32); }},
        {"dbuff_sum", [](float* b) { qircuda::dbuff_sum(b, 1000); }},
        {"dbuff_minmax",
         [](float* b) {
             float mn, mx;
             qircuda::dbuff_minmax(b, 1000, &mn, &mx);
         }},
        {"dbuff_rand_dpr32",
         [](float* b) {
             int seed = 5;
             qircuda::dbuff_rand_dpr32(b, 1000, &seed, 4, 32);
         }},
        {"dbuff_rand_dpr32n",
         [](float* b) {
             int seed = 5;
             qircuda::dbuff_rand_dpr32n(b, 1000, &seed, 4, 32);
         }},
    };
}

TEST_F(BufferOperations, KernelErrorPrintsTheOperationsLineOnceAndReleasesScratch) {
    for (const failing_operation& op : every_kernel_operation()) {
        qircu_hostrt::inject_fault(runtime_call::launch, 1, cudaErrorLaunchFailure);
        const std::string out = capture_stdout([&] { op.run(buffer_); });
        EXPECT_EQ(out, std::string("qircu::") + op.name + " error: unspecified launch failure\n");
        EXPECT_EQ(cudaGetLastError(), cudaSuccess) << op.name << ": the error is reported once";
        EXPECT_EQ(qircu_hostrt::live_allocations().count, baseline_.count) << op.name;
    }
}

TEST_F(BufferOperations, SumWithoutDeviceScratchReturnsZero) {
    qircu_hostrt::inject_fault(runtime_call::malloc, 1, cudaErrorMemoryAllocation);
    float sum = -1;
    const call_counts before = call_counts::now();
    const std::string out = capture_stdout([&] { sum = qircuda::dbuff_sum(buffer_, 1000); });
    EXPECT_EQ(out, "qircu::dbuff_sum error: out of memory\n");
    EXPECT_EQ(sum, 0.0f);
    EXPECT_EQ(call_counts::now().launch, before.launch) << "no kernel runs without scratch";
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(BufferOperations, MinMaxWithoutDeviceScratchStoresZeros) {
    for (int failing = 1; failing <= 2; ++failing) {
        qircu_hostrt::inject_fault(runtime_call::malloc, failing, cudaErrorMemoryAllocation);
        float mn = -1, mx = -1;
        const std::string out = capture_stdout([&] { qircuda::dbuff_minmax(buffer_, 1000, &mn, &mx); });
        EXPECT_EQ(out, "qircu::dbuff_minmax error: out of memory\n") << "allocation " << failing;
        EXPECT_EQ(mn, 0.0f);
        EXPECT_EQ(mx, 0.0f);
        EXPECT_EQ(qircu_hostrt::live_allocations().count, baseline_.count) << "allocation " << failing;
    }
}

TEST_F(BufferOperations, FailedDownloadCombinesZerosAndLeavesTheErrorPending) {
    // Upload of the buffer happened in SetUp; the first copy of dbuff_sum is its download.
    qircu_hostrt::inject_fault(runtime_call::memcpy, 1, cudaErrorInvalidValue);
    EXPECT_EQ(qircuda::dbuff_sum(buffer_, 1000), 0.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    qircu_hostrt::inject_fault(runtime_call::memcpy, 1, cudaErrorInvalidValue);
    float mn = -1, mx = -1;
    qircuda::dbuff_minmax(buffer_, 1000, &mn, &mx);
    EXPECT_EQ(mx, 0.0f);
    EXPECT_EQ(mn, 1.0f);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

// The host twins derive their threads' seeds themselves: a fill launches its
// kernel and allocates, copies and frees nothing.
TEST_F(BufferOperations, RandomFillsNeedNoDeviceScratch) {
    const int seed = 9;
    const std::vector<std::function<void()>> fills = {
        [&] {
            int advancing = seed;
            qircuda::dbuff_rand_dpr32(buffer_, capacity, &advancing, 64, 512);
        },
        [&] {
            int advancing = seed;
            qircuda::dbuff_rand_dpr32n(buffer_, 100000, &advancing, 64, 512);
        },
        [&] { qircuda::dbuff_rand_dpr32_slice(buffer_, 1000, 500000, capacity, &seed, 64, 512); },
        [&] { qircuda::dbuff_rand_dpr32n_slice(buffer_, 1000, 50000, capacity, &seed, 64, 512); },
    };
    for (std::size_t i = 0; i < fills.size(); ++i) {
        const call_counts before = call_counts::now();
        EXPECT_EQ(capture_stdout(fills[i]), "") << "fill " << i;
        const call_counts after = call_counts::now();
        EXPECT_EQ(after.launch - before.launch, 1u) << "fill " << i;
        EXPECT_EQ(after.since(before), 1u) << "fill " << i;
    }
}

// On one CPU thread the fill is a few long runs, on eight many short ones;
// each run starts mid-row and derives its first threads' seeds on its own.
// Rows of 7 x 97 threads end in part of a chain of 32 threads, rows of
// 64 x 512 in whole ones; the slice starts mid-row.
TEST_F(BufferOperations, LongRunsOfTheUniformFillWriteWhatShortRunsWrite) {
    struct grid {
        int blocks, threads;
    };
    const int n = capacity;
    const long long slice_first = 1000003;
    const int slice_count = 5000001;
    for (const grid g : {grid{7, 97}, grid{64, 512}}) {
        std::vector<std::vector<float>> fields;
        for (const int workers : {8, 1}) {
            qircu_hostrt::set_worker_threads(workers);
            int seed = 15;
            qircuda::dbuff_rand_dpr32(buffer_, n, &seed, g.blocks, g.threads);
            fields.emplace_back(n);
            cudaMemcpy(fields.back().data(), buffer_, sizeof(float) * n, cudaMemcpyDeviceToHost);
        }
        const int seed = 15;
        qircuda::dbuff_rand_dpr32_slice(buffer_, slice_first, slice_count, n, &seed, g.blocks, g.threads);
        std::vector<float> slice(slice_count);
        cudaMemcpy(slice.data(), buffer_, sizeof(float) * slice_count, cudaMemcpyDeviceToHost);
        qircu_hostrt::set_worker_threads(0);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(qircu_test::bits(fields[1][i]), qircu_test::bits(fields[0][i])) << g.threads << ": element " << i;
        for (int j = 0; j < slice_count; ++j)
            ASSERT_EQ(qircu_test::bits(slice[j]), qircu_test::bits(fields[0][slice_first + j]))
                << g.threads << ": slice element " << j;
    }
}

TEST_F(BufferOperations, EveryRuntimeCallOfEveryOperationCanFailSafely) {
    for (const failing_operation& op : every_kernel_operation()) {
        const qircu_test::call_tally calls = qircu_test::count_calls([&] { op.run(buffer_); });
        std::string out;
        qircu_test::for_each_fault(
            calls, cudaErrorInvalidValue, [] {}, [&] { out = capture_stdout([&] { op.run(buffer_); }); },
            [&](runtime_call, std::size_t n) {
                const bool left_pending = cudaGetLastError() != cudaSuccess;
                EXPECT_EQ(qircu_hostrt::live_allocations().count, baseline_.count) << op.name << " call " << n;
                // Printed as the operation's line, or (a failed download) left pending for the caller.
                EXPECT_TRUE(out.find(op.name) != std::string::npos || left_pending)
                    << op.name << ": failure of call " << n << " went unnoticed";
            });
    }
}

}  // namespace
