// Kernels named by an untyped pointer, as C callers and CUDA's samples name
// them: launches, cooperative launches, attributes, occupancy and graph
// kernel nodes through `(void*)kernel`, a template instantiation by its
// address, and an address that names no kernel. Every check holds on a GPU as
// on the stand-in.
#include <cooperative_groups.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace cg = cooperative_groups;

namespace {

__global__ void affine_kf(const float* x, float* y, int n, float a, float b) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) y[i] = a * x[i] + b;
}

// Each thread writes its element, then after the grid barrier reads the
// element of the thread one block further on.
__global__ void rotate_kf(int* values, int* rotated) {
    cg::grid_group grid = cg::this_grid();
    const unsigned long long n = grid.num_threads();
    const unsigned long long i = grid.thread_rank();
    values[i] = static_cast<int>(i) * 5;
    grid.sync();
    rotated[i] = values[(i + blockDim.x) % n];
}

template <typename T>
__global__ void iota_kf(T* out, int n, T step) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = static_cast<T>(i) * step;
}

void not_a_kernel(float*) {}

template <typename T>
class device_buffer {
public:
    explicit device_buffer(int n) : n_(n) { EXPECT_EQ(cudaMalloc(&data_, n * sizeof(T)), cudaSuccess); }
    ~device_buffer() { cudaFree(data_); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    T* get() { return data_; }
    std::vector<T> read() const {
        std::vector<T> host(n_);
        EXPECT_EQ(cudaMemcpy(host.data(), data_, n_ * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
    void write(const std::vector<T>& host) {
        EXPECT_EQ(cudaMemcpy(data_, host.data(), n_ * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    }

private:
    T* data_ = nullptr;
    int n_;
};

class KernelAddresses : public ::testing::Test {
protected:
    static constexpr int n = 1000;

    void SetUp() override {
        std::vector<float> host(n);
        for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i);
        x.write(host);
    }
    void TearDown() override {
        cudaDeviceSynchronize();
        cudaGetLastError();
    }

    void expect_affine(float a, float b) {
        const std::vector<float> got = y.read();
        for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], a * static_cast<float>(i) + b) << i;
    }

    device_buffer<float> x{n};
    device_buffer<float> y{n};
};

TEST_F(KernelAddresses, LaunchThroughAnUntypedPointer) {
    const float* in = x.get();
    float* out = y.get();
    int count = n;
    float a = 2.0f, b = -1.0f;
    void* args[] = {&in, &out, &count, &a, &b};
    ASSERT_EQ(cudaLaunchKernel((void*)affine_kf, dim3((n + 255) / 256), dim3(256), args, 0, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    expect_affine(2.0f, -1.0f);

    // The arguments are read when the launch is made.
    a = 0.5f;
    const void* as_c_callers_hold_it = reinterpret_cast<const void*>(&affine_kf);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaLaunchKernel(as_c_callers_hold_it, dim3((n + 127) / 128), dim3(128), args, 0, stream), cudaSuccess);
    a = 99.0f;
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    expect_affine(0.5f, -1.0f);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(KernelAddresses, AttributesAndOccupancyThroughAnUntypedPointer) {
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, (const void*)affine_kf), cudaSuccess);
    EXPECT_GE(attributes.maxThreadsPerBlock, 256);
    int blocks = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, (const void*)affine_kf, 256, 0), cudaSuccess);
    EXPECT_GT(blocks, 0);
    ASSERT_EQ(cudaFuncSetAttribute((const void*)affine_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50),
              cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, (const void*)affine_kf), cudaSuccess);
    EXPECT_EQ(attributes.preferredShmemCarveout, 50);
}

TEST_F(KernelAddresses, CooperativeLaunchThroughAnUntypedPointer) {
    const int threads = 64;
    int per_multiprocessor = 0, multiprocessors = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&per_multiprocessor, (const void*)rotate_kf, threads, 0),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceGetAttribute(&multiprocessors, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    ASSERT_GT(per_multiprocessor, 0);
    const int blocks = std::min(per_multiprocessor, 2) * multiprocessors;
    const int total = blocks * threads;
    device_buffer<int> values(total), rotated(total);
    int* v = values.get();
    int* r = rotated.get();
    void* args[] = {&v, &r};
    ASSERT_EQ(cudaLaunchCooperativeKernel((void*)rotate_kf, dim3(blocks), dim3(threads), args, 0, nullptr),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> got = rotated.read();
    for (int i = 0; i < total; ++i) ASSERT_EQ(got[i], ((i + threads) % total) * 5) << i;
}

TEST_F(KernelAddresses, GraphKernelNodesNameTheirKernelByAddress) {
    const float* in = x.get();
    float* out = y.get();
    int count = n;
    float a = 3.0f, b = 4.0f;
    void* args[] = {&in, &out, &count, &a, &b};
    cudaKernelNodeParams params{};
    params.func = (void*)affine_kf;
    params.gridDim = dim3((n + 255) / 256);
    params.blockDim = dim3(256);
    params.sharedMemBytes = 0;
    params.kernelParams = args;
    params.extra = nullptr;
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t node = nullptr;
    ASSERT_EQ(cudaGraphAddKernelNode(&node, graph, nullptr, 0, &params), cudaSuccess);
    a = 0.0f;  // the node keeps the values it was given
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    expect_affine(3.0f, 4.0f);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// iota_kf<double> is named nowhere but by its address: taking it makes the
// instantiation, which nvcc registers, and so does the translation.
TEST_F(KernelAddresses, ATemplateInstantiationByItsAddress) {
    device_buffer<double> out(n);
    double* o = out.get();
    int count = n;
    double step = 0.25;
    void* args[] = {&o, &count, &step};
    ASSERT_EQ(cudaLaunchKernel((const void*)iota_kf<double>, dim3((n + 255) / 256), dim3(256), args, 0, nullptr),
              cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<double> got = out.read();
    for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i * 0.25) << i;
}

TEST_F(KernelAddresses, AnAddressThatNamesNoKernelIsRefused) {
    const void* host_function = reinterpret_cast<const void*>(&not_a_kernel);
    const void* data = x.get();
    const float* in = x.get();
    void* args[] = {&in};
    for (const void* func : {host_function, data}) {
        EXPECT_EQ(cudaLaunchKernel(func, dim3(1), dim3(1), args, 0, nullptr), cudaErrorInvalidDeviceFunction);
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDeviceFunction);
        EXPECT_EQ(cudaLaunchCooperativeKernel(func, dim3(1), dim3(1), args, 0, nullptr),
                  cudaErrorInvalidDeviceFunction);
        cudaFuncAttributes attributes{};
        EXPECT_EQ(cudaFuncGetAttributes(&attributes, func), cudaErrorInvalidDeviceFunction);
        int blocks = 0;
        EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, func, 32, 0), cudaErrorInvalidDeviceFunction);
        cudaGetLastError();
    }
}

}  // namespace
