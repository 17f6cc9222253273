// The memory check (QIRCU_CHECK=memory) by guard pages: a device thread that
// reads or writes past the end of an allocation, or into freed memory, is
// reported with its block and thread and the allocation it missed, and its
// launch fails; correct kernels get no report. AddressSanitizer and valgrind
// own the faults, so these run without them; under AddressSanitizer its own
// report names the device thread.
#include "check_report_pattern.hpp"
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool tool_owns_faults = true;
#else
constexpr bool tool_owns_faults = false;
#endif

// Built for the race check (ThreadSanitizer's instrumentation, the
// stand-in's runtime): blocks run one call per thread, so the check names
// the faulting thread at once.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool instrumented = true;
#else
constexpr bool instrumented = false;
#endif
#else
constexpr bool instrumented = false;
#endif

class MemoryCheck : public ::testing::Test {
protected:
    void SetUp() override {
        if (tool_owns_faults || RUNNING_ON_VALGRIND) GTEST_SKIP() << "a tool owns the faults";
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("memory");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

// Correct kernels give no report whoever owns the faults.
class MemoryCheckUnderAnyTool : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("memory");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

constexpr int n = 128;  // floats: 512 bytes, no rounding before the guard page

__global__ void write_next_kf(float* x) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    x[i + 1] = 1.0f;
}

// Known by address to cudaLaunchKernel: reports name it by its symbol.
template <typename T>
__global__ void write_next_tkf(T* x) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    x[i + 1] = T(1);
}

__global__ void write_previous_kf(float* x) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    x[i - 1] = 1.0f;
}

// A page before the start: past the bytes below the allocation, into the guard page.
__global__ void read_page_before_kf(const float* x, float* out) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    out[i] = x[i - 1024];
}

__global__ void read_ahead_kf(const float* x, float* out) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    out[i] = x[i + 4];
}

__global__ void copy_kf(const float* from, float* to) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    to[i] = from[i];
}

__global__ void write_2d_kf(float* x, int width) { x[(threadIdx.y + 1) * width + threadIdx.x] = 2.0f; }

// Through shared memory and a barrier: the threads from 45 on write past the
// end, after the barrier, in a block whose threads the kernel compiler runs
// as loops, several at a time. Run thread by thread, the last to reach the
// barrier goes on first: thread 63 is the one reported.
__global__ void staged_write_kf(float* x, int offset) {
    __shared__ float staged[64];
    const unsigned int t = threadIdx.y * blockDim.x + threadIdx.x;
    staged[t] = static_cast<float>(t);
    __syncthreads();
    x[offset + static_cast<int>(t)] = staged[63 - t];
}

// Writes only while its block's count lasts: when the faulting block runs
// again thread by thread, its count is spent and no thread faults.
__global__ void write_while_counted_kf(float* x, unsigned int* counts) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (atomicAdd(&counts[blockIdx.x], 1u) < blockDim.x) x[i + 1] = 1.0f;
}

using qircu_test::hex;
using qircu_test::pattern;

TEST_F(MemoryCheck, EachFaultyAccessIsReportedWithItsThreadAndAllocationAndFailsItsLaunch) {
    float* x = nullptr;
    float* out = nullptr;
    float* managed = nullptr;
    float* odd = nullptr;  // 400 bytes: rounded up to 512
    float* stale = nullptr;
    unsigned int* counts = nullptr;
    ASSERT_EQ(cudaMallocManaged(&counts, 4 * sizeof(unsigned int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&x, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&out, 4 * n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, 4 * 32 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&odd, 100 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&stale, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaFree(stale), cudaSuccess);
    const struct {
        const char* name;
        std::function<void()> launch;
        std::vector<std::string> report;
    } cases[] = {
        {"a write one element past the end",
         [&] { QIRCU_LAUNCH(write_next_kf, 4, 32, x); },
         {"Invalid __global__ write", "    SITE", "    by thread (31,0,0) in block (3,0,0) of kernel write_next_kf",
          "    Address " + hex(x + n) + " is 0 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a write past the end by a kernel template launched by address",
         [&] {
             void* args[] = {&x};
             EXPECT_EQ(cudaLaunchKernel(write_next_tkf<float>, dim3(4), dim3(32), args), cudaSuccess);
         },
         {"Invalid __global__ write", "    SITE",
          "    by thread (31,0,0) in block (3,0,0) of kernel write_next_tkf<float>",
          "    Address " + hex(x + n) + " is 0 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a read past the end",
         [&] { QIRCU_LAUNCH(read_ahead_kf, 4, 32, x, out); },
         {"Invalid __global__ read", "    SITE", "    by thread (28,0,0) in block (3,0,0) of kernel read_ahead_kf",
          "    Address " + hex(x + n) + " is 0 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a write just before the start, found when the launch ends",
         [&] { QIRCU_LAUNCH(write_previous_kf, 1, 32, x); },
         {"Invalid __global__ write, found when kernel write_previous_kf ended",
          "    Address " + hex(x - 1) + " is 4 bytes before the start of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a read a page before the start",
         [&] { QIRCU_LAUNCH(read_page_before_kf, 1, 32, x, out); },
         {"Invalid __global__ read", "    SITE", "    by thread (0,0,0) in block (0,0,0) of kernel read_page_before_kf",
          "    Address " + hex(x - 1024) + " is 4096 bytes before the start of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a read of freed memory",
         [&] { QIRCU_LAUNCH(copy_kf, 1, 32, stale, out); },
         {"Invalid __global__ read", "    SITE", "    by thread (0,0,0) in block (0,0,0) of kernel copy_kf",
          "    Address " + hex(stale) + " is 0 bytes inside the 512-byte allocation at " + hex(stale) +
              ", made SITE, since freed SITE"}},
        {"a 2-D block writing a row past managed memory",
         [&] { QIRCU_LAUNCH(write_2d_kf, 1, dim3(32, 4), managed, 32); },
         {"Invalid __global__ write", "    SITE", "    by thread (0,3,0) in block (0,0,0) of kernel write_2d_kf",
          "    Address " + hex(managed + 128) + " is 0 bytes after the end of the 512-byte allocation at " +
              hex(managed) + ", made SITE"}},
        {"one of many threads of a compiled block writing past the end after a barrier",
         [&] { QIRCU_LAUNCH(staged_write_kf, 1, dim3(8, 8), x, n - 45); },
         {"Invalid __global__ write", "    SITE", "    by thread (7,7,0) in block (0,0,0) of kernel staged_write_kf",
          "    Address " + hex(x + n + 18) + " is 72 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a write past the end in the last of many blocks that one CPU thread runs",
         [&] {
             qircu_hostrt::set_worker_threads(1);
             QIRCU_LAUNCH(write_next_kf, n / 2, 2, x);
             qircu_hostrt::set_worker_threads(0);
         },
         {"Invalid __global__ write", "    SITE", "    by thread (1,0,0) in block (63,0,0) of kernel write_next_kf",
          "    Address " + hex(x + n) + " is 0 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a write past the end that the block's run thread by thread does not make again",
         [&] {
             for (int b = 0; b < 4; ++b) counts[b] = 0;
             QIRCU_LAUNCH(write_while_counted_kf, 4, 32, x, counts);
         },
         {"Invalid __global__ write", "    SITE",
          instrumented ? "    by thread (31,0,0) in block (3,0,0) of kernel write_while_counted_kf"
                       : "    by a thread in block (3,0,0) of kernel write_while_counted_kf, not found again when its "
                         "threads ran one by one",
          "    Address " + hex(x + n) + " is 0 bytes after the end of the 512-byte allocation at " + hex(x) +
              ", made SITE"}},
        {"a write into the rounding of an allocation, found when the launch ends",
         [&] { QIRCU_LAUNCH(write_next_kf, 1, 100, odd); },
         {"Invalid __global__ write, found when kernel write_next_kf ended",
          "    Address " + hex(odd + 100) + " is 0 bytes after the end of the 400-byte allocation at " + hex(odd) +
              ", made SITE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(std::regex_match(reports[0], std::regex(pattern(c.report)))) << reports[0];
    }
    EXPECT_EQ(cudaFree(x), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaFree(odd), cudaSuccess);
    EXPECT_EQ(cudaFree(counts), cudaSuccess);
}

TEST_F(MemoryCheck, AnInvalidFreeIsReportedWithWhatLiesThere) {
    float* freed = nullptr;
    float* live = nullptr;
    ASSERT_EQ(cudaMalloc(&freed, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&live, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaFree(freed), cudaSuccess);
    float on_stack = 0.0f;
    const struct {
        const char* name;
        void* pointer;
        std::string report;
    } cases[] = {
        {"freed twice", freed,
         "Invalid cudaFree of " + hex(freed) +
             ": the 512-byte allocation there was freed already, made SITE, freed SITE"},
        {"inside an allocation", live + 4,
         "Invalid cudaFree of " + hex(live + 4) + ": it is 16 bytes inside the 512-byte allocation at " + hex(live) +
             ", made SITE"},
        {"host memory", &on_stack, "Invalid cudaFree of " + hex(&on_stack) + ": no device allocation starts there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cudaFree(c.pointer), cudaErrorInvalidValue);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(std::regex_match(reports[0], std::regex(pattern({c.report}) + "(\n    at [^\n]+)?"))) << reports[0];
    }
    EXPECT_EQ(cudaFree(live), cudaSuccess);
}

__global__ void histogram_kf(const float* x, int* bins) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    atomicAdd(&bins[static_cast<int>(x[i]) % 4], 1);
}

__global__ void fetch_kf(cudaTextureObject_t tex, float* out) {
    const int i = static_cast<int>(threadIdx.x);
    out[i] = tex1Dfetch<float>(tex, i);
}

TEST_F(MemoryCheckUnderAnyTool, CorrectKernelsAndCopiesToTheLastByteGetNoReport) {
    std::vector<float> host(n);
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i);
    float* x = nullptr;
    float* y = nullptr;
    int* bins = nullptr;
    ASSERT_EQ(cudaMalloc(&x, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&y, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&bins, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(x, host.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    ASSERT_EQ(cudaMemset(bins, 0, 4 * sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH(copy_kf, 4, 32, x, y);
    QIRCU_LAUNCH(histogram_kf, 4, 32, y, bins);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeLinear;
    res.res.linear.devPtr = x;
    res.res.linear.desc = cudaCreateChannelDesc<float>();
    res.res.linear.sizeInBytes = n * sizeof(float);
    cudaTextureDesc desc = {};
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
    float* fetched = nullptr;
    ASSERT_EQ(cudaMallocManaged(&fetched, n * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(fetch_kf, 1, n, tex, fetched);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> back(n);
    ASSERT_EQ(cudaMemcpy(back.data(), y, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, host);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(bins[b], n / 4);
    EXPECT_EQ(fetched[n - 1], host[n - 1]);
    EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(fetched), cudaSuccess);
    EXPECT_EQ(cudaFree(bins), cudaSuccess);
    EXPECT_EQ(cudaFree(y), cudaSuccess);
    EXPECT_EQ(cudaFree(x), cudaSuccess);
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer finds the access and ends the process; its report gains
// the device thread.
TEST(MemoryCheckUnderAddressSanitizer, ItsReportNamesTheDeviceThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qircu_hostrt::set_checks("memory");
            float* x = nullptr;
            cudaMalloc(&x, n * sizeof(float));
            QIRCU_LAUNCH(write_next_kf, 4, 32, x);
            cudaDeviceSynchronize();
        },
        "heap-buffer-overflow.*========= In device code, by thread \\(31,0,0\\) in block \\(3,0,0\\) of kernel "
        "write_next_kf");
}
#endif

}  // namespace
