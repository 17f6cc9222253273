// After a failure, the runtime must still launch, copy and synchronise cleanly.
#ifndef QIRCU_TEST_RUNTIME_USABLE_HPP
#define QIRCU_TEST_RUNTIME_USABLE_HPP

#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qircu_test {

__global__ inline void double_kf(int* v, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) v[i] *= 2;
}

// A launch, its copies and its synchronisation succeed and give the right values.
inline void expect_runtime_usable() {
    std::vector<int> v(1000, 3);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, v.size() * sizeof(int)), cudaSuccess);
    cudaMemcpy(d, v.data(), v.size() * sizeof(int), cudaMemcpyHostToDevice);
    QIRCU_LAUNCH(double_kf, 8, 128, d, 1000);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(v.data(), d, v.size() * sizeof(int), cudaMemcpyDeviceToHost);
    cudaFree(d);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(v, std::vector<int>(1000, 6));
}

}  // namespace qircu_test

#endif
