// The kernels of the users' kernel benchmarks (a-g), shared by the benchmark
// against OpenMP loops and the one of the checks' costs. Each includer has
// its own copies.
#ifndef QIRCU_BENCH_USER_KERNELS_HPP
#define QIRCU_BENCH_USER_KERNELS_HPP

#include "zarovedo2.hpp"

#include <cstddef>
#include <vector>

namespace {

// A device buffer of `count` values filled from the host.
template <typename T, typename Fill>
T* device_buffer(std::size_t count, Fill fill) {
    std::vector<T> host(count);
    for (std::size_t i = 0; i < count; ++i) host[i] = fill(i);
    T* b = nullptr;
    cudaMalloc(&b, sizeof(T) * count);
    cudaMemcpy(b, host.data(), sizeof(T) * count, cudaMemcpyHostToDevice);
    return b;
}

constexpr int stride_blocks = 256;  // grid-stride kernels: 256 x 512
constexpr int stride_threads = 512;
constexpr int bins = 256;
constexpr int tile = 32;  // transpose: 32 x 32 tiles, 32 x 8 threads
constexpr int tile_rows = 8;
constexpr int scan_block = 1024;

// --- a, b: saxpy ---------------------------------------------------------------

__global__ void saxpy_one_per_thread_kf(int n, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

__global__ void saxpy_grid_stride_kf(int n, float a, const float* x, float* y) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) y[i] = a * x[i] + y[i];
}

// --- c, d: sums -----------------------------------------------------------------

// Grid-stride load, a tree in shared memory with a barrier per level, one
// atomicAdd per block.
__global__ void shared_tree_sum_kf(const float* in, int n, float* total) {
    __shared__ float cache[stride_threads];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    cache[threadIdx.x] = s;
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) cache[threadIdx.x] += cache[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) atomicAdd(total, cache[0]);
}

// Grid-stride load, warp shuffles, the warps' sums through shared memory.
__global__ void warp_shuffle_sum_kf(const float* in, int n, float* total) {
    __shared__ float warp_sums[stride_threads / 32];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(0xffffffffu, s, offset);
    if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = s;
    __syncthreads();
    if (threadIdx.x < 32) {
        s = threadIdx.x < blockDim.x / 32 ? warp_sums[threadIdx.x] : 0.0f;
        for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(0xffffffffu, s, offset);
        if (threadIdx.x == 0) atomicAdd(total, s);
    }
}

// --- e: histogram -----------------------------------------------------------------

// Grid-stride over the bytes into the block's bins in shared memory, then one
// global atomic per bin and block.
__global__ void histogram_kf(const unsigned char* data, int n, unsigned int* histogram) {
    __shared__ unsigned int local[bins];
    for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) atomicAdd(&local[data[i]], 1u);
    __syncthreads();
    for (unsigned int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&histogram[b], local[b]);
}

// --- f: transpose -----------------------------------------------------------------

// A 32 x 33 tile in shared memory (the extra column keeps a GPU's banks apart),
// 32 x 8 threads each moving four elements.
__global__ void transpose_kf(const float* in, float* out, int n) {
    __shared__ float staged[tile][tile + 1];
    int x = blockIdx.x * tile + threadIdx.x;
    int y = blockIdx.y * tile + threadIdx.y;
    for (int r = 0; r < tile; r += tile_rows) staged[threadIdx.y + r][threadIdx.x] = in[(y + r) * n + x];
    __syncthreads();
    x = blockIdx.y * tile + threadIdx.x;
    y = blockIdx.x * tile + threadIdx.y;
    for (int r = 0; r < tile; r += tile_rows) out[(y + r) * n + x] = staged[threadIdx.x][threadIdx.y + r];
}

// --- g: scan ----------------------------------------------------------------------

// Inclusive scan of each block's 1024 elements, Hillis-Steele: ten levels of
// two barriers each.
__global__ void block_scan_kf(const float* in, float* out) {
    __shared__ float values[scan_block];
    const unsigned int t = threadIdx.x;
    const unsigned int i = blockIdx.x * blockDim.x + t;
    values[t] = in[i];
    __syncthreads();
    for (unsigned int offset = 1; offset < blockDim.x; offset *= 2) {
        const float left = t >= offset ? values[t - offset] : 0.0f;
        __syncthreads();
        values[t] += left;
        __syncthreads();
    }
    out[i] = values[t];
}

}  // namespace

#endif
