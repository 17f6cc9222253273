// The leak check (QIRCU_CHECK=leak): what is alive at cudaDeviceReset or at
// exit is reported with the call that made it and that call's caller, and a
// program that releases everything gets no report.
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

// Outside an anonymous namespace, so that the program's exported symbols
// name the callers the reports give.
namespace leak_sites {

__attribute__((noinline)) std::string leak_memory() {
    void* p = nullptr;
    cudaMalloc(&p, 256);
    return "Leaked 256 bytes at " + std::to_string(reinterpret_cast<std::uintptr_t>(p)) +
           " on device 0, made by cudaMalloc";
}

__attribute__((noinline)) std::string leak_managed() {
    void* p = nullptr;
    cudaMallocManaged(&p, 48);
    return "Leaked 48 bytes at " + std::to_string(reinterpret_cast<std::uintptr_t>(p)) +
           " on device 0, made by cudaMallocManaged";
}

__attribute__((noinline)) std::string leak_pitched() {
    void* p = nullptr;
    std::size_t pitch = 0;
    cudaMallocPitch(&p, &pitch, 10, 3);
    return "Leaked " + std::to_string(pitch * 3) + " bytes at " + std::to_string(reinterpret_cast<std::uintptr_t>(p)) +
           " on device 0, made by cudaMalloc";
}

__attribute__((noinline)) std::string leak_stream() {
    cudaStream_t s = nullptr;
    cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking);
    return "Leaked stream " + std::to_string(reinterpret_cast<std::uintptr_t>(s)) +
           " on device 0, made by cudaStreamCreate";
}

__attribute__((noinline)) std::string leak_event() {
    cudaEvent_t e = nullptr;
    cudaEventCreate(&e);
    return "Leaked event " + std::to_string(reinterpret_cast<std::uintptr_t>(e)) +
           " on device 0, made by cudaEventCreate";
}

__attribute__((noinline)) std::string leak_graph() {
    cudaGraph_t g = nullptr;
    cudaGraphCreate(&g, 0);
    return "Leaked graph " + std::to_string(reinterpret_cast<std::uintptr_t>(g)) +
           " on device 0, made by cudaGraphCreate";
}

__attribute__((noinline)) std::string leak_graph_exec() {
    cudaGraph_t g = nullptr;
    cudaGraphCreate(&g, 0);
    cudaGraphExec_t exec = nullptr;
    cudaGraphInstantiate(&exec, g, 0);
    cudaGraphDestroy(g);
    return "Leaked executable graph " + std::to_string(reinterpret_cast<std::uintptr_t>(exec)) +
           " on device 0, made by cudaGraphInstantiate";
}

// Its storage freed: the texture alone leaks.
__attribute__((noinline)) std::string leak_texture() {
    void* storage = nullptr;
    cudaMalloc(&storage, 64);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeLinear;
    res.res.linear.devPtr = storage;
    res.res.linear.desc = cudaCreateChannelDesc<float>();
    res.res.linear.sizeInBytes = 64;
    cudaTextureDesc desc = {};
    cudaTextureObject_t tex = 0;
    cudaCreateTextureObject(&tex, &res, &desc, nullptr);
    cudaFree(storage);
    return "Leaked texture object " + std::to_string(tex) + " on device 0, made by cudaCreateTextureObject";
}

}  // namespace leak_sites

namespace {

class LeakCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("leak");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

// The handles in the expected heads are decimal; the reports give them in hex.
std::string hex_handles(const std::string& head) {
    static const std::regex number(" ([0-9]+) on device");
    std::smatch m;
    if (!std::regex_search(head, m, number)) return head;
    char hex[32];
    std::snprintf(hex, sizeof hex, " 0x%llx on device", std::stoull(m[1]));
    return m.prefix().str() + hex + m.suffix().str();
}

// A report: its head, then the caller with its offsets in the function and in the program.
void expect_report(const std::string& report, const std::string& head, const std::string& caller) {
    const std::string expected_head = hex_handles(head);
    ASSERT_GE(report.size(), expected_head.size());
    EXPECT_EQ(report.substr(0, report.find('\n')), expected_head);
    const std::regex site("\n    at " + caller + "\\+0x[0-9a-f]+ \\(test_leak_check_hostrt\\+0x[0-9a-f]+\\)");
    EXPECT_TRUE(std::regex_match(report.substr(report.find('\n')), site)) << report;
}

struct leak_case {
    const char* caller;                 // as the report names it: the helpers return a std::string
    std::function<std::string()> leak;  // leaks one resource, gives the report's head
};

TEST_F(LeakCheck, EachKindOfResourceAliveAtDeviceResetIsReportedWithItsMaker) {
    const leak_case cases[] = {
        {"leak_sites::leak_memory\\[abi:cxx11\\]\\(\\)", leak_sites::leak_memory},
        {"leak_sites::leak_managed\\[abi:cxx11\\]\\(\\)", leak_sites::leak_managed},
        {"leak_sites::leak_pitched\\[abi:cxx11\\]\\(\\)", leak_sites::leak_pitched},
        {"leak_sites::leak_stream\\[abi:cxx11\\]\\(\\)", leak_sites::leak_stream},
        {"leak_sites::leak_event\\[abi:cxx11\\]\\(\\)", leak_sites::leak_event},
        {"leak_sites::leak_graph\\[abi:cxx11\\]\\(\\)", leak_sites::leak_graph},
        {"leak_sites::leak_graph_exec\\[abi:cxx11\\]\\(\\)", leak_sites::leak_graph_exec},
        {"leak_sites::leak_texture\\[abi:cxx11\\]\\(\\)", leak_sites::leak_texture},
    };
    for (const leak_case& c : cases) {
        SCOPED_TRACE(c.caller);
        const std::string head = c.leak();
        ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        ASSERT_EQ(reports.size(), 1u);
        expect_report(reports[0], head, c.caller);
    }
}

__global__ void scale_kf(float* x, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) x[i] *= 2.0f;
}

TEST_F(LeakCheck, AProgramThatReleasesWhatItMadeGetsNoReport) {
    constexpr int n = 64;
    float* x = nullptr;
    ASSERT_EQ(cudaMalloc(&x, n * sizeof(float)), cudaSuccess);
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
    cudaEvent_t e = nullptr;
    ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
    // A captured graph, instantiated and launched.
    ASSERT_EQ(cudaStreamBeginCapture(s, cudaStreamCaptureModeGlobal), cudaSuccess);
    QIRCU_LAUNCH_EX(scale_kf, 1, n, 0, s, x, n);
    cudaGraph_t g = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(s, &g), cudaSuccess);
    cudaGraph_t copy = nullptr;
    ASSERT_EQ(cudaGraphClone(&copy, g), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, copy, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, s), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(e, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeLinear;
    res.res.linear.devPtr = x;
    res.res.linear.desc = cudaCreateChannelDesc<float>();
    res.res.linear.sizeInBytes = n * sizeof(float);
    cudaTextureDesc desc = {};
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &desc, nullptr), cudaSuccess);
    cudaSurfaceObject_t surf = 0;
    cudaArray_t array = nullptr;
    const cudaChannelFormatDesc channel = cudaCreateChannelDesc<float>();
    ASSERT_EQ(cudaMallocArray(&array, &channel, 8, 8, cudaArraySurfaceLoadStore), cudaSuccess);
    cudaResourceDesc array_res = {};
    array_res.resType = cudaResourceTypeArray;
    array_res.res.array.array = array;
    ASSERT_EQ(cudaCreateSurfaceObject(&surf, &array_res), cudaSuccess);

    EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(copy), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaFree(x), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
}

TEST_F(LeakCheck, ADeviceResetReportsOnlyWhatItsDeviceHolds) {
    qircu_hostrt::set_device_count(2);
    void* on_first = nullptr;
    void* on_second = nullptr;
    ASSERT_EQ(cudaMalloc(&on_first, 16), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&on_second, 32), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    std::vector<std::string> reports = qircu_hostrt::take_check_reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].substr(0, reports[0].find('\n')),
              hex_handles("Leaked 32 bytes at " + std::to_string(reinterpret_cast<std::uintptr_t>(on_second)) +
                          " on device 1, made by cudaMalloc"));
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaFree(on_first), cudaSuccess);
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
}

TEST(LeakCheckAtExit, WhatIsAliveAtExitIsReportedAndTheProcessFails) {
    // The child starts afresh: the pool's threads do not survive a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* checks;
        int status;
    } cases[] = {{"leak", 1}, {"leak,exitcode=7", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checks);
        EXPECT_EXIT(
            {
                qircu_hostrt::set_checks(c.checks);
                void* p = nullptr;
                cudaMalloc(&p, 40);
                std::exit(0);
            },
            ::testing::ExitedWithCode(c.status),
            "========= Leaked 40 bytes at 0x[0-9a-f]+ on device 0, made by cudaMalloc\n"
            "=========     at [^\n]*\n"
            "========= LEAK SUMMARY: 40 bytes leaked in 1 allocations, 0 other resources\n"
            "========= ERROR SUMMARY: 1 error\n");
    }
}

}  // namespace
