// Classic CUDA kernels that run unchanged on a GPU and, without one, on the
// host backend: a block reduction with warp shuffles and shared memory, a
// histogram with shared-memory atomics, and a two-stream pipeline timed with
// events. Copy it as the start of your own.
#include <qircu_cudafunctions.hpp>
#include <qircu_random.hpp>

#include <cstdio>
#include <vector>

constexpr int bins = 16;
constexpr unsigned int all_lanes = 0xffffffffu;

// One partial sum per block: grid-stride loads, a shuffle tree per warp, then
// the warps' sums through shared memory.
__global__ void block_sum_kf(const float* in, int n, float* partial) {
    __shared__ float warp_sums[32];
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    for (int offset = warpSize / 2; offset > 0; offset /= 2) s += __shfl_down_sync(all_lanes, s, offset);
    const int lane = threadIdx.x % warpSize, warp = threadIdx.x / warpSize;
    if (lane == 0) warp_sums[warp] = s;
    __syncthreads();
    if (warp == 0) {
        s = lane < static_cast<int>(blockDim.x / warpSize) ? warp_sums[lane] : 0.0f;
        for (int offset = warpSize / 2; offset > 0; offset /= 2) s += __shfl_down_sync(all_lanes, s, offset);
        if (lane == 0) partial[blockIdx.x] = s;
    }
}

// Values in [0, 1) counted into `bins` bins: per block in dynamic shared
// memory, then merged with global atomics.
__global__ void histogram_kf(const float* in, int n, unsigned int* counts) {
    QIRCU_DYNAMIC_SHARED(unsigned int, local);
    for (int b = threadIdx.x; b < bins; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        const int scaled = static_cast<int>(in[i] * bins);
        const int b = scaled < bins ? scaled : bins - 1;
        atomicAdd(&local[b], 1u);
    }
    __syncthreads();
    for (int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&counts[b], local[b]);
}

// Uniform deviates, one generator per element, from the library's dpr32.
__global__ void uniform_kf(float* out, int n, int seed) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        int s = seed + i;
        qircuda::dpr32_nextseed(&s);
        out[i] = qircuda::dpr32_randf(&s) * 0.999999f;
    }
}

int main() {
    const int n = 1 << 20, half = n / 2, blocks = 64, threads = 256;
    float* values = nullptr;
    float* partial = nullptr;
    unsigned int* counts = nullptr;
    cudaMalloc(&values, n * sizeof(float));
    cudaMalloc(&partial, blocks * sizeof(float));
    cudaMalloc(&counts, bins * sizeof(unsigned int));
    cudaMemset(counts, 0, bins * sizeof(unsigned int));

    // Two streams each fill and count one half; events time the whole.
    cudaStream_t streams[2];
    cudaEvent_t start, stop;
    for (cudaStream_t& s : streams) cudaStreamCreate(&s);
    cudaEventCreate(&start);
    cudaEventCreate(&stop);
    cudaEventRecord(start, streams[0]);
    for (int k = 0; k < 2; ++k) {
        float* part = values + k * half;
        QIRCU_LAUNCH_EX(uniform_kf, blocks, threads, 0, streams[k], part, half, 7 + k * half);
        QIRCU_LAUNCH_EX(histogram_kf, blocks, threads, bins * sizeof(unsigned int), streams[k], part, half, counts);
    }
    cudaStreamSynchronize(streams[0]);
    cudaStreamSynchronize(streams[1]);
    cudaEventRecord(stop, streams[1]);
    cudaEventSynchronize(stop);
    float ms = 0;
    cudaEventElapsedTime(&ms, start, stop);

    QIRCU_LAUNCH(block_sum_kf, blocks, threads, values, n, partial);
    cudaDeviceSynchronize();
    std::vector<float> sums(blocks);
    std::vector<unsigned int> histogram(bins);
    cudaMemcpy(sums.data(), partial, blocks * sizeof(float), cudaMemcpyDeviceToHost);
    cudaMemcpy(histogram.data(), counts, bins * sizeof(unsigned int), cudaMemcpyDeviceToHost);
    const int failed = qircuda::cuda_errortrap("kernels example:");

    double total = 0;
    for (float s : sums) total += s;
    unsigned int counted = 0;
    for (unsigned int c : histogram) counted += c;
    std::printf("mean of %d uniform deviates: %.4f\n", n, total / n);
    std::printf("counted %u of %d into %d bins, first bin %u\n", counted, n, bins, histogram[0]);
    std::printf("fill and count took %.3f ms\n", ms);

    for (cudaStream_t s : streams) cudaStreamDestroy(s);
    cudaEventDestroy(start);
    cudaEventDestroy(stop);
    cudaFree(values);
    cudaFree(partial);
    cudaFree(counts);
    return failed == 0 && counted == static_cast<unsigned int>(n) ? 0 : 1;
}
