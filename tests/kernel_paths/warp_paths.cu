// Warp operations of every shape the block function exchanges itself
// (shuffles of each kind and width, ballots, __syncwarp), and one it leaves
// to the runtime, compiled twice like kernel_paths.cu: constant and
// per-thread masks, offsets and widths, 32- and 64-bit values, lanes that
// returned before the operation, partial last warps, shuffles in loops.
#include "kernel_paths.hpp"

#include <cuda_runtime.h>

#include <vector>

namespace {

constexpr unsigned int full = 0xffffffffu;

template <typename T>
std::vector<T> read_back(T* device, int n) {
    cudaDeviceSynchronize();
    std::vector<T> out(n);
    cudaMemcpy(out.data(), device, sizeof(T) * n, cudaMemcpyDeviceToHost);
    cudaFree(device);
    return out;
}

template <typename T>
T* device_copy(const std::vector<T>& values) {
    T* device = nullptr;
    cudaMalloc(&device, sizeof(T) * values.size());
    cudaMemcpy(device, values.data(), sizeof(T) * values.size(), cudaMemcpyHostToDevice);
    return device;
}

template <typename T>
T* device_zeros(int n) {
    T* device = nullptr;
    cudaMalloc(&device, sizeof(T) * n);
    cudaMemset(device, 0, sizeof(T) * n);
    return device;
}

std::vector<float> inputs(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = 0.31f * static_cast<float>(i % 89) - 0.07f * static_cast<float>(i % 11);
    return v;
}

__device__ unsigned int bits(float value) { return __float_as_uint(value); }

constexpr int shuffle_results = 12;

// Each kind at constant and launch-given widths, offsets from the thread,
// out-of-range offsets, a per-thread mask (two half-warps), a double.
__global__ void shuffle_kinds_kf(const float* in, int width, unsigned int* out) {
    const unsigned int t = threadIdx.x;
    const float v = in[blockIdx.x * blockDim.x + t];
    unsigned int* mine = out + shuffle_results * (blockIdx.x * blockDim.x + t);
    mine[0] = bits(__shfl_sync(full, v, static_cast<int>((t * 5) % 37)));
    mine[1] = bits(__shfl_sync(full, v, 3, 8));
    mine[2] = bits(__shfl_up_sync(full, v, 3, 16));
    mine[3] = bits(__shfl_up_sync(full, v, t % 4));
    mine[4] = bits(__shfl_down_sync(full, v, 5, 4));
    mine[5] = bits(__shfl_down_sync(full, v, 2, width));
    mine[6] = bits(__shfl_down_sync(full, v, 40));
    mine[7] = bits(__shfl_xor_sync(full, v, 17, 16));
    mine[8] = bits(__shfl_xor_sync(full, v, 5, width));
    const unsigned int half = (t & 16u) != 0 ? 0xffff0000u : 0x0000ffffu;
    mine[9] = bits(__shfl_xor_sync(half, v, 1));
    const double wide = __shfl_xor_sync(full, static_cast<double>(v) * 1.25, 3);
    const auto wide_bits = static_cast<unsigned long long>(__double_as_longlong(wide));
    mine[10] = static_cast<unsigned int>(wide_bits);
    mine[11] = static_cast<unsigned int>(wide_bits >> 32);
}

// Lanes whose value is over the limit return first; the others shuffle and
// vote without them.
__global__ void after_exits_kf(const float* in, float limit, unsigned int* out) {
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    const float v = in[i];
    if (v > limit) return;
    const float down = __shfl_down_sync(full, v, 1);
    const float across = __shfl_xor_sync(full, v, 2);
    const unsigned int votes = __ballot_sync(full, v > 0.5f * limit);
    __syncwarp();
    out[4 * i] = bits(down);
    out[4 * i + 1] = bits(across);
    out[4 * i + 2] = votes;
    out[4 * i + 3] = static_cast<unsigned int>(__any_sync(full, v < 0.0f));
}

// Offsets from a loop of the launch's trip count; a loop whose trip count
// differs from warp to warp; a vote under a per-thread mask; a reduction
// (the runtime's).
__global__ void warp_loops_kf(const float* in, int levels, float* out, unsigned int* votes) {
    const unsigned int t = threadIdx.x;
    const unsigned int i = blockIdx.x * blockDim.x + t;
    float v = in[i];
    for (int offset = 1; offset < levels; offset *= 2) v += __shfl_xor_sync(full, v, offset);
    for (unsigned int r = 0; r <= t / 32; ++r) v = v * 0.5f + __shfl_down_sync(full, v, 1 + r % 3);
    out[i] = v;
    const unsigned int half = t % 32 < 16 ? 0x0000ffffu : 0xffff0000u;
    votes[2 * i] = __ballot_sync(half, v > 1.0f);
    votes[2 * i + 1] = __reduce_add_sync(full, t);
}

// The benchmark's reduction: a grid-stride sum, shuffles, the warps' sums
// through shared memory, shuffles in the first warp.
__global__ void block_shuffle_sum_kf(const float* in, int n, float* out) {
    __shared__ float warp_sums[32];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(full, s, offset);
    if (threadIdx.x % 32 == 0) warp_sums[threadIdx.x / 32] = s;
    __syncthreads();
    if (threadIdx.x < 32) {
        s = threadIdx.x < (blockDim.x + 31) / 32 ? warp_sums[threadIdx.x] : 0.0f;
        for (int offset = 16; offset > 0; offset /= 2) s += __shfl_down_sync(full, s, offset);
        if (threadIdx.x == 0) out[blockIdx.x] = s;
    }
}

}  // namespace

namespace QIRCU_KERNEL_PATH {

std::vector<unsigned int> shuffle_kinds(int blocks, int threads, int width) {
    const int n = blocks * threads;
    float* in = device_copy(inputs(n));
    unsigned int* out = device_zeros<unsigned int>(shuffle_results * n);
    shuffle_kinds_kf<<<blocks, threads>>>(in, width, out);
    std::vector<unsigned int> result = read_back(out, shuffle_results * n);
    cudaFree(in);
    return result;
}

std::vector<unsigned int> shuffles_after_exits(int blocks, int threads, float limit) {
    const int n = blocks * threads;
    float* in = device_copy(inputs(n));
    unsigned int* out = device_zeros<unsigned int>(4 * n);
    after_exits_kf<<<blocks, threads>>>(in, limit, out);
    std::vector<unsigned int> result = read_back(out, 4 * n);
    cudaFree(in);
    return result;
}

warp_loop_result warp_loops(int blocks, int threads, int levels) {
    const int n = blocks * threads;
    float* in = device_copy(inputs(n));
    float* out = device_zeros<float>(n);
    unsigned int* votes = device_zeros<unsigned int>(2 * n);
    warp_loops_kf<<<blocks, threads>>>(in, levels, out, votes);
    warp_loop_result result{read_back(out, n), read_back(votes, 2 * n)};
    cudaFree(in);
    return result;
}

std::vector<float> block_shuffle_sums(int blocks, int threads, int n) {
    float* in = device_copy(inputs(n));
    float* out = device_zeros<float>(blocks);
    block_shuffle_sum_kf<<<blocks, threads>>>(in, n, out);
    std::vector<float> result = read_back(out, blocks);
    cudaFree(in);
    return result;
}

}  // namespace QIRCU_KERNEL_PATH
