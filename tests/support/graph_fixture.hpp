// What the graph test programs share: two kernels over n floats and a
// fixture with device memory, a stream and node parameters for the kernels.
#ifndef QIRCU_TEST_GRAPH_FIXTURE_HPP
#define QIRCU_TEST_GRAPH_FIXTURE_HPP

#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace graph_testing {

constexpr int n = 256;

__global__ void scale_kf(float* x, float a, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] *= a;
}

__global__ void add_one_kf(float* x, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] += 1.0f;
}


// device_: n floats; stream_; scale_kf and add_one_kf known by address.
class GraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cudaMalloc(&device_, n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
        cudaFuncAttributes attributes;
        ASSERT_EQ(cudaFuncGetAttributes(&attributes, scale_kf), cudaSuccess);
        ASSERT_EQ(cudaFuncGetAttributes(&attributes, add_one_kf), cudaSuccess);
    }
    void TearDown() override {
        EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
        EXPECT_EQ(cudaFree(device_), cudaSuccess);
        cudaGetLastError();
    }

    // Node parameters of scale_kf(device_, *factor, n).
    cudaGraphNodeParams scale_node(float* factor) {
        scale_args_[0] = &device_;
        scale_args_[1] = factor;
        scale_args_[2] = &count_;
        cudaGraphNodeParams p{};
        p.type = cudaGraphNodeTypeKernel;
        p.kernel.func = reinterpret_cast<void*>(scale_kf);
        p.kernel.gridDim = dim3(n / 64);
        p.kernel.blockDim = dim3(64);
        p.kernel.kernelParams = scale_args_;
        return p;
    }
    // Node parameters of add_one_kf(device_, n).
    cudaGraphNodeParams add_one_node() {
        add_args_[0] = &device_;
        add_args_[1] = &count_;
        cudaGraphNodeParams p{};
        p.type = cudaGraphNodeTypeKernel;
        p.kernel.func = reinterpret_cast<void*>(add_one_kf);
        p.kernel.gridDim = dim3(n / 64);
        p.kernel.blockDim = dim3(64);
        p.kernel.kernelParams = add_args_;
        return p;
    }

    void upload(float value) {
        const std::vector<float> v(n, value);
        ASSERT_EQ(cudaMemcpy(device_, v.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    }
    // Every element equals `value`.
    void expect_all(float value) {
        std::vector<float> out(n);
        ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], value) << i;
    }
    void launch(cudaGraphExec_t exec) {
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    }

    float* device_ = nullptr;
    cudaStream_t stream_ = nullptr;
    int count_ = n;
    void* scale_args_[3] = {};
    void* add_args_[2] = {};
};

}  // namespace graph_testing

#endif
