// Thrust next to the program's own kernels: its algorithms over memory that a
// kernel wrote (device_vector storage and cudaMalloc memory behind
// device_ptr), and kernels over the storage of a device_vector. Its device
// memory must be device memory to the runtime. The same source runs on the
// host backend and compiles for a GPU with the toolkit's Thrust.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>
#include <thrust/copy.h>
#include <thrust/device_free.h>
#include <thrust/device_malloc.h>
#include <thrust/device_ptr.h>
#include <thrust/device_vector.h>
#include <thrust/execution_policy.h>
#include <thrust/functional.h>
#include <thrust/host_vector.h>
#include <thrust/reduce.h>
#include <thrust/scan.h>
#include <thrust/sequence.h>
#include <thrust/sort.h>
#include <thrust/transform.h>

#include <algorithm>
#include <cstddef>
#include <new>
#include <numeric>
#include <vector>

namespace {

// A permutation of [0, n) for n a power of two: odd multiplier, modulo n.
__global__ void scrambled_kf(int* out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = static_cast<int>((static_cast<unsigned int>(i) * 2654435761u) & static_cast<unsigned int>(n - 1));
}

__global__ void square_kf(int* values, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) values[i] *= values[i];
}

struct affine {
    int scale, offset;
    __host__ __device__ int operator()(int x) const { return scale * x + offset; }
};

constexpr int n = 1 << 12;
constexpr int threads = 128;

bool is_device_memory(const void* p) {
    cudaPointerAttributes attributes{};
    return cudaPointerGetAttributes(&attributes, p) == cudaSuccess && attributes.type == cudaMemoryTypeDevice;
}

std::vector<int> read_back(const int* device, std::size_t count) {
    std::vector<int> host(count, -1);
    EXPECT_EQ(cudaMemcpy(host.data(), device, count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
}

std::vector<int> iota_vector(int count, int first) {
    std::vector<int> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(Thrust, SortsAndReducesWhatAKernelWroteIntoCudaMallocMemory) {
    int* raw = nullptr;
    ASSERT_EQ(cudaMalloc(&raw, n * sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH(scrambled_kf, n / threads, threads, raw, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const thrust::device_ptr<int> values = thrust::device_pointer_cast(raw);
    EXPECT_EQ(thrust::raw_pointer_cast(values), raw);
    EXPECT_EQ(thrust::reduce(values, values + n), n * (n - 1) / 2);
    thrust::sort(thrust::device, values, values + n, thrust::greater<int>());
    std::vector<int> expected = iota_vector(n, 0);
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(read_back(raw, n), expected);
    EXPECT_EQ(thrust::reduce(thrust::device, values, values + n, 0, thrust::maximum<int>()), n - 1);
    EXPECT_EQ(cudaFree(raw), cudaSuccess);
}

TEST(Thrust, DeviceVectorStorageIsDeviceMemoryThatKernelsAndCopiesReach) {
    const thrust::host_vector<int> host(iota_vector(n, -n / 2));
    thrust::device_vector<int> values = host;
    int* raw = thrust::raw_pointer_cast(values.data());
    EXPECT_TRUE(is_device_memory(raw));
    QIRCU_LAUNCH(square_kf, n / threads, threads, raw, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(host.begin(), host.end());
    for (int& x : expected) x *= x;
    EXPECT_EQ(read_back(raw, n), expected);

    // Back to the host through Thrust as well, and device to device.
    thrust::host_vector<int> back = values;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), expected.begin()));
    thrust::device_vector<int> copy(n);
    thrust::copy(values.begin(), values.end(), copy.begin());
    EXPECT_TRUE(is_device_memory(thrust::raw_pointer_cast(copy.data())));
    EXPECT_NE(thrust::raw_pointer_cast(copy.data()), raw);
    EXPECT_EQ(read_back(thrust::raw_pointer_cast(copy.data()), n), expected);
}

TEST(Thrust, TransformsWithAFunctorAndScansForTheKernelsThatFollow) {
    thrust::device_vector<int> values(iota_vector(n, 0));
    thrust::device_vector<int> mapped(n);
    thrust::transform(values.begin(), values.end(), mapped.begin(), affine{3, -7});
    thrust::inclusive_scan(thrust::device, mapped.begin(), mapped.end(), mapped.begin());
    QIRCU_LAUNCH(square_kf, 1, 16, thrust::raw_pointer_cast(mapped.data()), 16);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(n);
    int running = 0;
    for (int i = 0; i < n; ++i) {
        running += 3 * i - 7;
        expected[i] = i < 16 ? running * running : running;
    }
    EXPECT_EQ(read_back(thrust::raw_pointer_cast(mapped.data()), n), expected);
    thrust::host_vector<int> host(n, 0);
    thrust::copy(mapped.begin(), mapped.end(), host.begin());
    EXPECT_TRUE(std::equal(host.begin(), host.end(), expected.begin()));
}

TEST(Thrust, RunsOnAStreamThroughTheCudaPolicy) {
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    thrust::device_vector<int> values(n);
    QIRCU_LAUNCH_EX(scrambled_kf, n / threads, threads, 0, stream, thrust::raw_pointer_cast(values.data()), n);
    thrust::sort(thrust::cuda::par.on(stream), values.begin(), values.end());
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(read_back(thrust::raw_pointer_cast(values.data()), n), iota_vector(n, 0));
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST(Thrust, DeviceMallocGivesDeviceMemory) {
    const thrust::device_ptr<int> p = thrust::device_malloc<int>(n);
    EXPECT_TRUE(is_device_memory(p.get()));
    thrust::sequence(p, p + n, 5);
    EXPECT_EQ(read_back(p.get(), n), iota_vector(n, 5));
    thrust::device_free(p);
}

TEST(Thrust, AnAllocationTheDeviceCannotHoldThrowsBadAllocAndLeavesNoError) {
    EXPECT_THROW(thrust::device_vector<char>(std::size_t(1) << 60), std::bad_alloc);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // The device is still usable afterwards.
    thrust::device_vector<int> values(4, 9);
    EXPECT_EQ(thrust::reduce(values.begin(), values.end()), 36);
}

}  // namespace
