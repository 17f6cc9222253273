// Users' own kernels on the host backend against what a user would write
// instead on the CPU: OpenMP loops over the same buffers (persistent threads,
// static schedule). Compare items_per_second within one run.
#include "zarovedo2.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

namespace {

constexpr int elements = 25000000;
constexpr int blocks = 256;
constexpr int threads = 512;

float* device_input() {
    static float* buffer = [] {
        std::vector<float> host(elements);
        for (int i = 0; i < elements; ++i) host[i] = static_cast<float>(i % 7) * 0.25f;
        float* b = nullptr;
        cudaMalloc(&b, sizeof(float) * elements);
        cudaMemcpy(b, host.data(), sizeof(float) * elements, cudaMemcpyHostToDevice);
        return b;
    }();
    return buffer;
}

// Grid-stride load, then a tree in shared memory with a barrier per level.
__global__ void shared_tree_sum_kf(const float* in, int n, float* partial) {
    __shared__ float cache[threads];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    cache[threadIdx.x] = s;
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) cache[threadIdx.x] += cache[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) partial[blockIdx.x] = cache[0];
}

// Grid-stride load, warp shuffles, warp sums through shared memory.
__global__ void warp_shuffle_sum_kf(const float* in, int n, float* partial) {
    __shared__ float warp_sums[threads / 32];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(0xffffffffu, s, offset);
    if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = s;
    __syncthreads();
    if (threadIdx.x < 32) {
        s = threadIdx.x < blockDim.x / 32 ? warp_sums[threadIdx.x] : 0.0f;
        for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(0xffffffffu, s, offset);
        if (threadIdx.x == 0) partial[blockIdx.x] = s;
    }
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(elements));
    state.SetBytesProcessed(state.iterations() * int64_t(elements) * int64_t(sizeof(float)));
    state.counters["cores"] = omp_get_max_threads();
}

void BM_baseline_openmp_reduction(benchmark::State& state) {
    const float* in = device_input();
    for (auto _ : state) {
        float total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int i = 0; i < elements; ++i) total += in[i];
        benchmark::DoNotOptimize(total);
    }
    report(state);
}

// What bounds the kernels: the same per-thread loop (131,072 threads, each
// reading every 131,072nd element) written as an OpenMP loop over the threads.
__attribute__((noipa)) float strided_thread_sum(const float* in, int first, int n, int stride) {
    float s = 0;
    for (int i = first; i < n; i += stride) s += in[i];
    return s;
}

void BM_baseline_openmp_kernel_order(benchmark::State& state) {
    const float* in = device_input();
    std::vector<float> sums(blocks * threads);
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int t = 0; t < blocks * threads; ++t) sums[t] = strided_thread_sum(in, t, elements, blocks * threads);
        benchmark::DoNotOptimize(sums.data());
    }
    report(state);
}

template <void (*kernel)(const float*, int, float*)>
void BM_block_reduction(benchmark::State& state) {
    const float* in = device_input();
    float* partial = nullptr;
    cudaMalloc(&partial, blocks * sizeof(float));
    float host_partial[blocks];
    for (auto _ : state) {
        QIRCU_LAUNCH(kernel, blocks, threads, in, elements, partial);
        cudaDeviceSynchronize();
        cudaMemcpy(host_partial, partial, sizeof host_partial, cudaMemcpyDeviceToHost);
        float total = 0;
        for (float p : host_partial) total += p;
        benchmark::DoNotOptimize(total);
    }
    cudaFree(partial);
    report(state);
}

// saxpy over the same buffer: y = a x + y.
float* device_output() {
    static float* buffer = [] {
        float* b = nullptr;
        cudaMalloc(&b, sizeof(float) * elements);
        cudaMemset(b, 0, sizeof(float) * elements);
        return b;
    }();
    return buffer;
}

__global__ void saxpy_one_per_thread_kf(int n, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

__global__ void saxpy_grid_stride_kf(int n, float a, const float* x, float* y) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) y[i] = a * x[i] + y[i];
}

void BM_baseline_openmp_saxpy(benchmark::State& state) {
    const float* x = device_input();
    float* y = device_output();
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < elements; ++i) y[i] = 0.5f * x[i] + y[i];
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_saxpy_one_element_per_thread(benchmark::State& state) {
    const float* x = device_input();
    float* y = device_output();
    for (auto _ : state) {
        QIRCU_LAUNCH(saxpy_one_per_thread_kf, (elements + 255) / 256, 256, elements, 0.5f, x, y);
        cudaDeviceSynchronize();
    }
    report(state);
}

void BM_saxpy_grid_stride(benchmark::State& state) {
    const float* x = device_input();
    float* y = device_output();
    for (auto _ : state) {
        QIRCU_LAUNCH(saxpy_grid_stride_kf, blocks, threads, elements, 0.5f, x, y);
        cudaDeviceSynchronize();
    }
    report(state);
}

BENCHMARK(BM_baseline_openmp_saxpy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_saxpy_one_element_per_thread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_saxpy_grid_stride)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline_openmp_reduction)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_baseline_openmp_kernel_order)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_reduction<shared_tree_sum_kf>)->Name("BM_shared_tree_reduction")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_block_reduction<warp_shuffle_sum_kf>)->Name("BM_warp_shuffle_reduction")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
