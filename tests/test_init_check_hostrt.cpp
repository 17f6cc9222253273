// The initialisation check (QIRCU_CHECK=init) on device memory, in a program
// compiled with -fsanitize=thread and linked with qircu_racecheck: a kernel
// that reads bytes of a cudaMalloc'd allocation that no copy, memset or store
// has written is reported with its thread, its kernel and the allocation;
// kernels that read only what was written get no report.
#include "check_report_pattern.hpp"
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

class InitCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("init");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

constexpr int n = 128;

// One kernel per case: each instruction is reported once.
__global__ void sum_kf(const float* x, float* out) { atomicAdd(out, x[threadIdx.x]); }
__global__ void tail_kf(const float* x, float* out) { out[threadIdx.x] = x[n / 2 + threadIdx.x]; }
__global__ void copied_kf(const float* x, float* out) { out[threadIdx.x] = x[threadIdx.x] + 1.0f; }

using qircu_test::hex;
using qircu_test::pattern;

TEST_F(InitCheck, EachReadOfUnwrittenDeviceMemoryIsReportedWithItsThreadKernelAndAllocation) {
    std::vector<float> host(n, 2.0f);
    float* fresh = nullptr;
    float* half = nullptr;
    float* from = nullptr;
    float* to = nullptr;
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&fresh, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&half, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&from, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&to, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, n * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(half, host.data(), n / 2 * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    // A device-to-device copy carries what its source had not been written.
    ASSERT_EQ(cudaMemset(from, 0, n / 2 * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(to, from, n * sizeof(float), cudaMemcpyDeviceToDevice), cudaSuccess);
    const struct {
        const char* name;
        std::function<void()> launch;
        std::vector<std::string> report;
    } cases[] = {
        {"memory never written",
         [&] { QIRCU_LAUNCH(sum_kf, 1, 32, fresh, out); },
         {"Uninitialized __global__ memory read of size 4 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel sum_kf",
          "    Address " + hex(fresh) + " is 0 bytes inside the 512-byte allocation at " + hex(fresh) +
              ", made SITE, never written"}},
        {"past what a copy wrote",
         [&] { QIRCU_LAUNCH(tail_kf, 1, 32, half, out); },
         {"Uninitialized __global__ memory read of size 4 bytes", "    SITE",
          "    by thread (0,0,0) in block (0,0,0) of kernel tail_kf",
          "    Address " + hex(half + n / 2) + " is 256 bytes inside the 512-byte allocation at " + hex(half) +
              ", made SITE, never written"}},
        {"what a device-to-device copy brought unwritten",
         [&] { QIRCU_LAUNCH(copied_kf, 1, n, to, out); },
         {"Uninitialized __global__ memory read of size 4 bytes", "    SITE",
          "    by thread (64,0,0) in block (0,0,0) of kernel copied_kf",
          "    Address " + hex(to + n / 2) + " is 256 bytes inside the 512-byte allocation at " + hex(to) +
              ", made SITE, never written"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u) << ::testing::PrintToString(reports);
        EXPECT_TRUE(std::regex_match(reports[0], std::regex(pattern(c.report)))) << reports[0];
    }
    for (float* p : {fresh, half, from, to, out}) EXPECT_EQ(cudaFree(p), cudaSuccess);
}

__global__ void fill_kf(int* x, int value) { x[blockIdx.x * blockDim.x + threadIdx.x] = value; }
__global__ void count_kf(const int* x, int* bins) { atomicAdd(&bins[x[threadIdx.x] & 3], 1); }
__global__ void shift_kf(const int* x, int* y) { y[threadIdx.x] = x[threadIdx.x] + x[(threadIdx.x + 1) % 64]; }
__global__ void read_bins_kf(const int* bins, int* y) { y[threadIdx.x] = bins[threadIdx.x % 4]; }
__global__ void bump_kf(int* x) { atomicAdd(&x[threadIdx.x % 4], 1); }
__global__ void read_pitched_kf(const int* x, std::size_t pitch, int* y) {
    y[threadIdx.x] = *reinterpret_cast<const int*>(reinterpret_cast<const char*>(x) + threadIdx.y * pitch +
                                                   threadIdx.x * sizeof(int));
}

TEST_F(InitCheck, KernelsThatReadOnlyWrittenMemoryGetNoReport) {
    int* x = nullptr;
    int* y = nullptr;
    int* bins = nullptr;
    int* pitched = nullptr;
    std::size_t pitch = 0;
    int* managed = nullptr;
    ASSERT_EQ(cudaMalloc(&x, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&y, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&bins, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&pitched), &pitch, 64 * sizeof(int), 2), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&managed, 64 * sizeof(int)), cudaSuccess);
    std::vector<int> host(64);
    for (int i = 0; i < 64; ++i) host[i] = i;
    for (int i = 0; i < 64; ++i) managed[i] = -1;  // host stores to managed memory are not tracked
    const struct {
        const char* name;
        std::function<void()> launch;
    } cases[] = {
        {"a kernel reads what another wrote, all-ones bytes too",
         [&] {
             QIRCU_LAUNCH(fill_kf, 2, 32, x, -1);
             QIRCU_LAUNCH(shift_kf, 1, 64, x, y);
         }},
        {"reads after cudaMemcpy, atomics after cudaMemset",
         [&] {
             ASSERT_EQ(cudaMemcpy(x, host.data(), 64 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
             ASSERT_EQ(cudaMemset(bins, 0, 4 * sizeof(int)), cudaSuccess);
             QIRCU_LAUNCH(count_kf, 1, 64, x, bins);
             QIRCU_LAUNCH(read_bins_kf, 1, 64, bins, y);
         }},
        {"a device-to-device copy of written memory",
         [&] {
             ASSERT_EQ(cudaMemcpy(y, x, 64 * sizeof(int), cudaMemcpyDeviceToDevice), cudaSuccess);
             QIRCU_LAUNCH(shift_kf, 1, 64, y, x);
         }},
        {"pitched rows written by cudaMemcpy2D",
         [&] {
             ASSERT_EQ(cudaMemcpy2D(pitched, pitch, host.data(), 32 * sizeof(int), 32 * sizeof(int), 2,
                                    cudaMemcpyHostToDevice),
                       cudaSuccess);
             QIRCU_LAUNCH(read_pitched_kf, 1, dim3(32, 2), pitched, pitch, y);
         }},
        {"atomics on memory a kernel wrote, managed memory the host wrote",
         [&] {
             QIRCU_LAUNCH(fill_kf, 1, 4, bins, 0);
             QIRCU_LAUNCH(bump_kf, 1, 64, bins);
             QIRCU_LAUNCH(shift_kf, 1, 64, managed, y);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    }
    std::vector<int> back(4);
    ASSERT_EQ(cudaMemcpy(back.data(), bins, 4 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, std::vector<int>(4, 16));
    for (int* p : {x, y, bins, pitched, managed}) EXPECT_EQ(cudaFree(p), cudaSuccess);
}

}  // namespace
