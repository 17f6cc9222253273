// The C library calls that kernels make: an assert that holds does nothing,
// and the device heap (malloc and free, new and delete) serves each thread.
#undef NDEBUG
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <cassert>
#include <cstdlib>
#include <vector>

namespace {

__global__ void checked_square_kf(const int* in, int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= n) return;
    assert(in[i] >= 0);
    out[i] = in[i] * in[i];
}

TEST(DeviceLibrary, AssertThatHoldsLeavesTheKernelAlone) {
    const int n = 300;
    std::vector<int> in(n), out(n, -1);
    for (int i = 0; i < n; ++i) in[i] = i;
    int *d_in = nullptr, *d_out = nullptr;
    ASSERT_EQ(cudaMalloc(&d_in, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&d_out, n * sizeof(int)), cudaSuccess);
    cudaMemcpy(d_in, in.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    QIRCU_LAUNCH(checked_square_kf, 3, 128, d_in, d_out, n);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(out.data(), d_out, n * sizeof(int), cudaMemcpyDeviceToHost);
    cudaFree(d_in);
    cudaFree(d_out);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], i * i) << i;
}

// Each thread fills blocks of its own from the device heap, in both ways, and
// sums them after the others have written theirs.
__global__ void heap_sums_kf(int* sums, int length) {
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    int* with_malloc = static_cast<int*>(malloc(length * sizeof(int)));
    int* with_new = new int[length];
    if (with_malloc == nullptr || with_new == nullptr) {
        sums[t] = -1;
        return;
    }
    for (int k = 0; k < length; ++k) {
        with_malloc[k] = t;
        with_new[k] = k;
    }
    __syncthreads();
    int sum = 0;
    for (int k = 0; k < length; ++k) sum += with_malloc[k] + with_new[k];
    free(with_malloc);
    delete[] with_new;
    sums[t] = sum;
}

TEST(DeviceLibrary, DeviceHeapServesEveryThread) {
    const int threads = 2 * 64, length = 100;
    int* d_sums = nullptr;
    ASSERT_EQ(cudaMalloc(&d_sums, threads * sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH(heap_sums_kf, 2, 64, d_sums, length);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> sums(threads);
    cudaMemcpy(sums.data(), d_sums, threads * sizeof(int), cudaMemcpyDeviceToHost);
    cudaFree(d_sums);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(sums[t], t * length + length * (length - 1) / 2) << t;
}

}  // namespace
