// Thrust in a target that links nothing but the package's usual target, as a
// CUDA project's own does (Thrust comes with the toolkit): sort and reduce
// over device_vectors whose storage is device memory to the runtime, and a
// kernel over it. The same source runs on the host backend (on Thrust's C++
// system, or its OpenMP system in the target that links OpenMP) and compiles
// for a GPU with the toolkit's Thrust.
#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>
#include <thrust/device_vector.h>
#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/reduce.h>
#include <thrust/sort.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

namespace {

__global__ void negate_kf(int* values, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) values[i] = -values[i];
}

TEST(ThrustByDefault, SortAndReduceOverDeviceVectors) {
    std::vector<int> values(3000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int>((i * 7919u) % 2003u) - 1000;
    thrust::device_vector<int> d(values.begin(), values.end());
    thrust::sort(d.begin(), d.end());
    std::vector<int> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> back(d.size());
    thrust::copy(d.begin(), d.end(), back.begin());
    EXPECT_EQ(back, sorted);
    EXPECT_EQ(thrust::reduce(d.begin(), d.end(), 0LL), std::accumulate(values.begin(), values.end(), 0LL));
    EXPECT_EQ(thrust::reduce(thrust::cuda::par, d.begin(), d.end(), INT_MIN, thrust::maximum<int>()), sorted.back());

    // The storage is device memory to the runtime: copies and kernels take it.
    int* raw = thrust::raw_pointer_cast(d.data());
    cudaPointerAttributes attributes;
    ASSERT_EQ(cudaPointerGetAttributes(&attributes, raw), cudaSuccess);
    EXPECT_EQ(attributes.type, cudaMemoryTypeDevice);
    const int n = static_cast<int>(d.size());
    QIRCU_LAUNCH(negate_kf, (n + 255) / 256, 256, raw, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    thrust::sort(d.begin(), d.end(), thrust::greater<int>());
    int first = 0;
    ASSERT_EQ(cudaMemcpy(&first, raw, sizeof first, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(first, -sorted.front());
}

TEST(ThrustByDefault, SortByKeyKeepsThePairs) {
    const std::vector<int> keys = {5, 1, 4, 1, 3, 9, 2, 6};
    const std::vector<float> items = {0.5f, 0.1f, 0.4f, 0.11f, 0.3f, 0.9f, 0.2f, 0.6f};
    thrust::device_vector<int> d_keys(keys.begin(), keys.end());
    thrust::device_vector<float> d_items(items.begin(), items.end());
    thrust::stable_sort_by_key(d_keys.begin(), d_keys.end(), d_items.begin());
    std::vector<float> got(items.size());
    thrust::copy(d_items.begin(), d_items.end(), got.begin());
    EXPECT_EQ(got, (std::vector<float>{0.1f, 0.11f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.9f}));
}

#if defined(QIRCU_HOSTRT)
TEST(ThrustByDefault, TheDeviceSystemIsOpenMPWhereTheTargetLinksIt) {
#if defined(_OPENMP)
    EXPECT_EQ(THRUST_DEVICE_SYSTEM, THRUST_DEVICE_SYSTEM_OMP);
#else
    EXPECT_EQ(THRUST_DEVICE_SYSTEM, THRUST_DEVICE_SYSTEM_CPP);
#endif
}
#endif

}  // namespace
