// The macros a CUDA compiler defines, as code guarded by them sees them:
// __CUDACC__ everywhere in a CUDA source, __CUDA_ARCH__ in device code only,
// equal to what the code was compiled for.
#include "device_array.hpp"
#include "helper_math_style.h"

#include <gtest/gtest.h>

namespace {

#if !defined(__CUDACC__)
#error "a CUDA source sees __CUDACC__"
#endif

// Which branch of each guard device code took.
enum seen_field { arch_value, volta_branch, ifdef_branch, ifndef_branch, helper_branch, seen_fields };

__device__ int arch_of_helper() {
#if defined(__CUDA_ARCH__)
    return __CUDA_ARCH__;
#else
    return -1;
#endif
}

__global__ void guarded_branches_kf(int* seen) {
#ifdef __CUDA_ARCH__
    seen[arch_value] = __CUDA_ARCH__;
    seen[ifdef_branch] = 1;
#else
    seen[arch_value] = 0;
    seen[ifdef_branch] = 2;
#endif
#if __CUDA_ARCH__ >= 700
    seen[volta_branch] = 1;
#else
    seen[volta_branch] = 2;
#endif
#ifndef __CUDA_ARCH__
    seen[ifndef_branch] = 2;
#else
    seen[ifndef_branch] = 1;
#endif
    seen[helper_branch] = arch_of_helper();
}

// Called from host code: the host side, under nvcc as on the host backend.
__host__ __device__ int arch_of_host_side() {
#if defined(__CUDA_ARCH__)
    return __CUDA_ARCH__;
#else
    return -1;
#endif
}

// The sample helpers' functions, called from a kernel: CUDA's own min, max,
// fminf, fmaxf and rsqrtf, since the header's host copies stay out.
__global__ void helper_math_kf(float2* sums, int* clamped, float* roots) {
    const int t = static_cast<int>(threadIdx.x);
    sums[t] = make_float2(t, 1.0f) + make_float2(0.5f, t);
    clamped[t] = clamp(t - 2, 0, 3);
    roots[t] = rsqrtf(4.0f * (t + 1) * (t + 1));
}

TEST(CompilerMacros, DeviceCodeSeesTheArchitectureItRunsOn) {
    qircu_test::device_array<int> seen(seen_fields);
    guarded_branches_kf<<<1, 1>>>(seen.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = seen.read();
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    const int device_arch = prop.major * 100 + prop.minor * 10;
    EXPECT_GE(got[arch_value], 700);
    EXPECT_LE(got[arch_value], device_arch);
#if defined(QIRCU_HOSTRT)
    EXPECT_EQ(got[arch_value], device_arch);
#endif
    EXPECT_EQ(got[volta_branch], 1);
    EXPECT_EQ(got[ifdef_branch], 1);
    EXPECT_EQ(got[ifndef_branch], 1);
    EXPECT_EQ(got[helper_branch], got[arch_value]);
}

TEST(CompilerMacros, HostCodeDoesNotSeeTheArchitecture) {
#if defined(__CUDA_ARCH__)
    ADD_FAILURE() << "__CUDA_ARCH__ is defined in host code";
#endif
    EXPECT_EQ(arch_of_host_side(), -1);
}

TEST(CompilerMacros, SampleStyleHelpersCompileBesideTheRuntime) {
    constexpr int threads = 6;
    qircu_test::device_array<float2> sums(threads);
    qircu_test::device_array<int> clamped(threads);
    qircu_test::device_array<float> roots(threads);
    helper_math_kf<<<1, threads>>>(sums.get(), clamped.get(), roots.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float2> s = sums.read();
    const std::vector<int> c = clamped.read();
    const std::vector<float> r = roots.read();
    const int expected_clamps[threads] = {0, 0, 0, 1, 2, 3};
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(s[t].x, t + 0.5f) << t;
        EXPECT_EQ(s[t].y, t + 1.0f) << t;
        EXPECT_EQ(c[t], expected_clamps[t]) << t;
        EXPECT_NEAR(r[t], 0.5f / (t + 1), 1e-6f) << t;
    }
    const float2 host_sum = make_float2(1, 2) + make_float2(3, 4);
    EXPECT_EQ(host_sum.x, 4.0f);
    EXPECT_EQ(host_sum.y, 6.0f);
    EXPECT_EQ(clamp(7.5f, 0.0f, 2.0f), 2.0f);
}

}  // namespace
