// A plain CUDA program: a scaled vector sum, a block-wise reversal through
// dynamic shared memory and a block sum reduction, each checked on the host.
#include <cuda_runtime.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#define CHECK(call)                                                                       \
    do {                                                                                  \
        const cudaError_t status = (call);                                                \
        if (status != cudaSuccess) {                                                      \
            std::fprintf(stderr, "%s:%d: %s: %s\n", __FILE__, __LINE__, #call,            \
                         cudaGetErrorString(status));                                     \
            std::exit(EXIT_FAILURE);                                                      \
        }                                                                                 \
    } while (0)

template <typename T>
__global__ void axpy(int n, T a, const T* x, T* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

extern __shared__ int staged[];

__global__ void reverse_blocks(int* data) {
    const int t = threadIdx.x;
    const int base = blockIdx.x * blockDim.x;
    staged[t] = data[base + t];
    __syncthreads();
    data[base + t] = staged[blockDim.x - 1 - t];
}

__global__ void block_sums(const float* in, float* sums) {
    extern __shared__ float partial[];
    const unsigned int t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half >>= 1) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) sums[blockIdx.x] = partial[0];
}

int main() {
    const int n = 1 << 12;
    const int threads = 256;
    const int blocks = (n + threads - 1) / threads;
    int failures = 0;

    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = static_cast<float>(i);
        y[i] = 1.0f;
    }
    float *dx = nullptr, *dy = nullptr, *dsums = nullptr;
    CHECK(cudaMalloc(&dx, n * sizeof(float)));
    CHECK(cudaMalloc(&dy, n * sizeof(float)));
    CHECK(cudaMalloc(&dsums, blocks * sizeof(float)));
    CHECK(cudaMemcpy(dx, x.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(dy, y.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    axpy<<<blocks, threads>>>(n, 2.0f, dx, dy);
    CHECK(cudaGetLastError());
    CHECK(cudaMemcpy(y.data(), dy, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i)
        if (y[i] != 2.0f * static_cast<float>(i) + 1.0f) ++failures;

    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    int* dvalues = nullptr;
    CHECK(cudaMalloc(&dvalues, n * sizeof(int)));
    CHECK(cudaMemcpy(dvalues, values.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    cudaStream_t stream;
    CHECK(cudaStreamCreate(&stream));
    reverse_blocks<<<blocks, threads, threads * sizeof(int), stream>>>(dvalues);
    CHECK(cudaGetLastError());
    CHECK(cudaStreamSynchronize(stream));
    CHECK(cudaMemcpy(values.data(), dvalues, n * sizeof(int), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i)
        if (values[i] != (i / threads) * threads + threads - 1 - i % threads) ++failures;

    block_sums<<<blocks, threads, threads * sizeof(float)>>>(dx, dsums);
    CHECK(cudaGetLastError());
    std::vector<float> sums(blocks);
    CHECK(cudaMemcpy(sums.data(), dsums, blocks * sizeof(float), cudaMemcpyDeviceToHost));
    for (int b = 0; b < blocks; ++b) {
        const float first = static_cast<float>(b * threads);
        if (sums[b] != threads * first + threads * (threads - 1) / 2.0f) ++failures;
    }

    CHECK(cudaStreamDestroy(stream));
    CHECK(cudaFree(dvalues));
    CHECK(cudaFree(dsums));
    CHECK(cudaFree(dy));
    CHECK(cudaFree(dx));
    if (failures != 0) {
        std::printf("cuda_program: %d wrong results\n", failures);
        return EXIT_FAILURE;
    }
    std::printf("cuda_program: all results correct\n");
    return EXIT_SUCCESS;
}
