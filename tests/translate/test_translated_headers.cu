// Kernels, launches and extern __shared__ arrays in the files that a .cu
// includes with quotes: a header in a folder below (which reaches another by a
// relative path) and an included .cu.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <vector>

#include "included/block_sums.cuh"
#include "included/reverse_blocks.cu"

namespace {

TEST(TranslatedHeaders, RunAHeadersKernelThroughItsLaunchWithDynamicSharedMemory) {
    const int blocks = 3;
    const int threads = 4;
    std::vector<int> in(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) in[i] = i;
    int* d_in = nullptr;
    int* d_out = nullptr;
    ASSERT_EQ(cudaMalloc(&d_in, in.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_out, blocks * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d_in, in.data(), in.size() * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    launch_block_sums(d_in, d_out, blocks, threads);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> out(blocks);
    ASSERT_EQ(cudaMemcpy(out.data(), d_out, out.size() * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    // 0+1+4+9, 16+25+36+49, 64+81+100+121
    EXPECT_EQ(out, (std::vector<int>{14, 126, 366}));
    EXPECT_EQ(cudaFree(d_in), cudaSuccess);
    EXPECT_EQ(cudaFree(d_out), cudaSuccess);
}

TEST(TranslatedHeaders, RunAnIncludedCuFilesKernelWithItsNamespaceScopeSharedArray) {
    const int blocks = 2;
    const int threads = 4;
    std::vector<float> data{0, 1, 2, 3, 4, 5, 6, 7};
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, data.size() * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d, data.data(), data.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    reverse_blocks(d, blocks, threads);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(data.data(), d, data.size() * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(data, (std::vector<float>{3, 2, 1, 0, 7, 6, 5, 4}));
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

}  // namespace
