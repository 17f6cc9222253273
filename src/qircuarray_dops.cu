#include "qircuarray_dops.hpp"

#include "qircu_random.hpp"

#include <climits>
#include <cmath>
#include <cstdio>
#include <new>

namespace qircuda {

namespace {

// First index and stride of the calling device thread. Kept in 64 bits so that
// an oversized grid can neither wrap an index negative nor overflow the stride.
struct grid_stride {
    long long first;
    long long stride;
};

__device__ grid_stride this_thread_stride() {
    return {static_cast<long long>(blockIdx.x) * blockDim.x + threadIdx.x,
            static_cast<long long>(blockDim.x) * gridDim.x};
}

struct reduction_geometry {
    int blocks;
    int threads;
};

// `blocks` blocks of trunc(sqrtf(N / blocks)) threads, clamped to 1 .. 512;
// one thread up to `single_thread_limit` elements.
reduction_geometry reduction_geometry_for(int N, int blocks, int single_thread_limit) {
    if (N <= single_thread_limit) return {1, 1};
    int threads = static_cast<int>(::sqrtf(static_cast<float>(N / blocks)));
    if (threads > 512) threads = 512;
    if (threads < 1) threads = 1;
    return {blocks, threads};
}

// Prints the operation's error line for a pending error, once, and clears it.
void report_pending_error(const char* operation) {
    const cudaError_t err = cudaGetLastError();
    if (err != cudaSuccess) std::printf("qircu::%s error: %s\n", operation, cudaGetErrorString(err));
}

void report_error(const char* operation, cudaError_t err) {
    cudaGetLastError();
    std::printf("qircu::%s error: %s\n", operation, cudaGetErrorString(err));
}

}  // namespace

template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int N, T value) {
    const grid_stride g = this_thread_stride();
    for (long long i = g.first; i < N; i += g.stride) buffer[i] = value;
}

template <typename T>
__global__ void dbuff_sum_kf(T* buffer, int N, T* sums) {
    const grid_stride g = this_thread_stride();
    T s = T(0);
    for (long long i = g.first; i < N; i += g.stride) s = s + buffer[i];
    sums[g.first] = s;
}

template <typename T>
__global__ void dbuff_minmax_kf(T* buffer, int N, T* maxs, T* mins) {
    const grid_stride g = this_thread_stride();
    if (g.first >= N) return;
    T mx = buffer[g.first];
    T mn = mx;
    for (long long i = g.first + g.stride; i < N; i += g.stride) {
        if (buffer[i] > mx) mx = buffer[i];
        if (buffer[i] < mn) mn = buffer[i];
    }
    maxs[g.first] = mx;
    mins[g.first] = mn;
}

__global__ void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds) {
    const grid_stride g = this_thread_stride();
    int seed = seeds[g.first];
    for (long long i = g.first; i < N; i += g.stride) buffer[i] = dpr32_randf(&seed);
}

__global__ void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds) {
    const grid_stride g = this_thread_stride();
    int seed = seeds[g.first];
    for (long long i = g.first; i < N; i += g.stride) buffer[i] = dpr32_randnf(&seed);
}

template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads) {
    if (buffer == nullptr || N <= 0) return;
    QIRCU_LAUNCH(dbuff_setall_kf<T>, nblocks, nthreads, buffer, N, value);
    cudaDeviceSynchronize();
    report_pending_error("dbuff_setall");
}

template <typename T>
T dbuff_sum(T* buffer, int N) {
    if (buffer == nullptr || N <= 0) return T(0);
    const reduction_geometry geometry = reduction_geometry_for(N, 10, 100);
    const int slots = geometry.blocks * geometry.threads;
    // Value-initialised: a failed download combines zeros, never indeterminate values.
    T* host_sums = new T[slots]();
    T* device_sums = nullptr;
    const cudaError_t allocated = cudaMalloc(&device_sums, slots * sizeof(T));
    if (allocated != cudaSuccess) {
        report_error("dbuff_sum", allocated);
        delete[] host_sums;
        return T(0);
    }
    QIRCU_LAUNCH(dbuff_sum_kf<T>, geometry.blocks, geometry.threads, buffer, N, device_sums);
    cudaDeviceSynchronize();
    report_pending_error("dbuff_sum");
    cudaMemcpy(host_sums, device_sums, slots * sizeof(T), cudaMemcpyDeviceToHost);
    T total = T(0);
    for (int k = 0; k < slots; ++k) total = total + host_sums[k];
    cudaFree(device_sums);
    delete[] host_sums;
    return total;
}

template <typename T>
void dbuff_minmax(T* buffer, int N, T* minout, T* maxout) {
    const auto store = [minout, maxout](T mn, T mx) {
        if (maxout != nullptr) *maxout = mx;
        if (minout != nullptr) *minout = mn;
    };
    if (buffer == nullptr || N <= 0) {
        store(T(0), T(0));
        return;
    }
    const reduction_geometry geometry = reduction_geometry_for(N, 25, 25);
    const int slots = geometry.blocks * geometry.threads;
    T* host_maxs = new T[slots]();
    T* host_mins = new T[slots]();
    T* device_maxs = nullptr;
    T* device_mins = nullptr;
    cudaError_t allocated = cudaMalloc(&device_maxs, slots * sizeof(T));
    if (allocated == cudaSuccess) allocated = cudaMalloc(&device_mins, slots * sizeof(T));
    if (allocated != cudaSuccess) {
        report_error("dbuff_minmax", allocated);
        cudaFree(device_maxs);
        delete[] host_maxs;
        delete[] host_mins;
        store(T(0), T(0));
        return;
    }
    QIRCU_LAUNCH(dbuff_minmax_kf<T>, geometry.blocks, geometry.threads, buffer, N, device_maxs, device_mins);
    cudaDeviceSynchronize();
    report_pending_error("dbuff_minmax");
    cudaMemcpy(host_maxs, device_maxs, slots * sizeof(T), cudaMemcpyDeviceToHost);
    cudaMemcpy(host_mins, device_mins, slots * sizeof(T), cudaMemcpyDeviceToHost);
    T mx = host_maxs[0];
    T mn = host_mins[0];
    for (int k = 1; k < slots; ++k) {
        mx = (host_maxs[k] > mx) ? host_maxs[k] : mx;
        mn = (host_mins[k] < mn) ? host_mins[k] : mn;
    }
    store(mn, mx);
    cudaFree(device_maxs);
    cudaFree(device_mins);
    delete[] host_maxs;
    delete[] host_mins;
}

namespace {

using random_fill_kernel = void (*)(float*, int, int*);

// Shared body of the dpr32 fills: derives one seed per launched thread on the
// host, uploads the table, advances the caller's seed and runs the kernel.
void dbuff_rand_dpr32_fill(const char* operation, random_fill_kernel kernel, float* buffer, int N, int* seed,
                           int nblocks, int nthreads) {
    if (buffer == nullptr || N <= 0) return;
    const long long threads = static_cast<long long>(nblocks) * nthreads;
    if (threads > INT_MAX) {
        // A table for more than 2^31 - 1 threads cannot be indexed, let alone held.
        report_error(operation, cudaErrorMemoryAllocation);
        return;
    }
    const int count = static_cast<int>(threads);
    int* host_seeds = new (std::nothrow) int[count];
    if (host_seeds == nullptr) {
        report_error(operation, cudaErrorMemoryAllocation);
        return;
    }
    int* device_seeds = nullptr;
    const cudaError_t allocated = cudaMalloc(&device_seeds, static_cast<std::size_t>(count) * sizeof(int));
    if (allocated != cudaSuccess) {
        report_error(operation, allocated);
        delete[] host_seeds;
        return;
    }
    int x = seed != nullptr ? *seed : 1;
    for (int j = 0; j < count; ++j) {
        x = static_cast<int>(static_cast<unsigned int>(x) + static_cast<unsigned int>(j) + 1u);
        dpr32_nextseed(&x);
        host_seeds[j] = x;
    }
    cudaMemcpy(device_seeds, host_seeds, static_cast<std::size_t>(count) * sizeof(int), cudaMemcpyHostToDevice);
    if (seed != nullptr) *seed = x;
    QIRCU_LAUNCH(kernel, nblocks, nthreads, buffer, N, device_seeds);
    cudaDeviceSynchronize();
    report_pending_error(operation);
    cudaFree(device_seeds);
    delete[] host_seeds;
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32", dbuff_rand_dpr32_kf, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32n", dbuff_rand_dpr32n_kf, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

template __global__ void dbuff_setall_kf<float>(float*, int, float);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);

}  // namespace qircuda
