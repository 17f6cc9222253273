// Classic kernels as users write them: shared memory, barriers, warp
// operations, atomics, dynamic shared memory, streams and events. The same
// source runs on the host backend and compiles for a GPU.
#include "device_array.hpp"
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

constexpr unsigned int full_mask = 0xffffffffu;

using qircu_test::device_array;

constexpr int tile = 32;

// out (cols x rows) = transpose of in (rows x cols), through a padded tile.
__global__ void transpose_kf(const float* in, float* out, int rows, int cols) {
    __shared__ float block_tile[tile][tile + 1];
    const int x = blockIdx.x * tile + threadIdx.x;
    for (int j = threadIdx.y; j < tile; j += blockDim.y) {
        const int y = blockIdx.y * tile + j;
        if (x < cols && y < rows) block_tile[j][threadIdx.x] = in[y * cols + x];
    }
    __syncthreads();
    const int tx = blockIdx.y * tile + threadIdx.x;
    for (int j = threadIdx.y; j < tile; j += blockDim.y) {
        const int ty = blockIdx.x * tile + j;
        if (tx < rows && ty < cols) out[ty * rows + tx] = block_tile[threadIdx.x][j];
    }
}

TEST(UserKernels, TiledTransposeWithSharedMemory) {
    const int rows = 67, cols = 45;
    std::vector<float> in(rows * cols);
    std::iota(in.begin(), in.end(), 0.0f);
    device_array<float> d_in(in), d_out(in.size());
    const dim3 grid((cols + tile - 1) / tile, (rows + tile - 1) / tile), block(tile, 8);
    QIRCU_LAUNCH(transpose_kf, grid, block, d_in.get(), d_out.get(), rows, cols);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> out = d_out.read();
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) ASSERT_EQ(out[c * rows + r], in[r * cols + c]) << r << "," << c;
}

// Grid-stride load, then a tree in dynamic shared memory; one partial sum per block.
__global__ void block_sum_kf(const int* in, int n, int* partial) {
    QIRCU_DYNAMIC_SHARED(int, cache);
    int s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    cache[threadIdx.x] = s;
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) cache[threadIdx.x] += cache[threadIdx.x + half];
        __syncthreads();
    }
    if (threadIdx.x == 0) partial[blockIdx.x] = cache[0];
}

TEST(UserKernels, SharedMemoryTreeReductionWithDynamicSharedMemory) {
    struct shape {
        int n, blocks, threads;
    };
    for (const shape s : {shape{1, 1, 2}, shape{1000, 3, 64}, shape{100000, 8, 256}, shape{4097, 2, 1024}}) {
        std::vector<int> in(s.n);
        for (int i = 0; i < s.n; ++i) in[i] = (i * 7919) % 1013 - 500;
        device_array<int> d_in(in), d_partial(s.blocks);
        QIRCU_LAUNCH_EX(block_sum_kf, s.blocks, s.threads, s.threads * sizeof(int), 0, d_in.get(), s.n,
                        d_partial.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<int> partial = d_partial.read();
        EXPECT_EQ(std::accumulate(partial.begin(), partial.end(), 0LL), std::accumulate(in.begin(), in.end(), 0LL))
            << s.n << " elements on " << s.blocks << " x " << s.threads;
    }
}

// Reverses each block's part of v through dynamic shared memory of T: two
// instantiations of one kernel template, each with its own element type.
template <typename T>
__global__ void reverse_blocks_kf(T* v) {
    QIRCU_DYNAMIC_SHARED(T, stage);
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    stage[threadIdx.x] = v[i];
    __syncthreads();
    v[i] = stage[blockDim.x - 1 - threadIdx.x];
}

template <typename T>
std::vector<T> reversed_blocks(std::vector<T> values, unsigned int block) {
    device_array<T> d(values);
    auto* kernel = reverse_blocks_kf<T>;
    QIRCU_LAUNCH_EX(kernel, static_cast<unsigned int>(values.size()) / block, block, block * sizeof(T), 0, d.get());
    cudaDeviceSynchronize();
    return d.read();
}

TEST(UserKernels, DynamicSharedMemoryInKernelTemplatesOfSeveralTypes) {
    const std::vector<double> doubles = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<short> shorts = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(reversed_blocks(doubles, 4), (std::vector<double>{4, 3, 2, 1, 8, 7, 6, 5}));
    EXPECT_EQ(reversed_blocks(shorts, 3), (std::vector<short>{3, 2, 1, 6, 5, 4}));
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

constexpr int bins = 64;

// Per-block histogram in shared memory, merged into the global one.
__global__ void histogram_kf(const unsigned char* in, int n, unsigned int* histogram) {
    __shared__ unsigned int local[bins];
    for (int b = threadIdx.x; b < bins; b += blockDim.x) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        atomicAdd(&local[in[i] % bins], 1u);
    __syncthreads();
    for (int b = threadIdx.x; b < bins; b += blockDim.x) atomicAdd(&histogram[b], local[b]);
}

TEST(UserKernels, HistogramWithSharedAndGlobalAtomics) {
    const int n = 200003;
    std::vector<unsigned char> in(n);
    std::vector<unsigned int> expected(bins, 0);
    for (int i = 0; i < n; ++i) {
        in[i] = static_cast<unsigned char>((i * 2654435761u) >> 24);
        ++expected[in[i] % bins];
    }
    device_array<unsigned char> d_in(in);
    device_array<unsigned int> d_hist(bins);
    ASSERT_EQ(cudaMemset(d_hist.get(), 0, bins * sizeof(unsigned int)), cudaSuccess);
    QIRCU_LAUNCH(histogram_kf, 40, 96, d_in.get(), n, d_hist.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_hist.read(), expected);
}

__device__ float warp_sum(float v) {
    for (int offset = warpSize / 2; offset > 0; offset /= 2) v += __shfl_down_sync(full_mask, v, offset);
    return v;
}

// Warp-shuffle reduction: warp sums in shared memory, then the first warp.
__global__ void warp_reduce_kf(const float* in, int n, float* out) {
    __shared__ float warp_sums[32];
    float v = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v += in[i];
    v = warp_sum(v);
    const int lane = threadIdx.x % warpSize, warp = threadIdx.x / warpSize;
    if (lane == 0) warp_sums[warp] = v;
    __syncthreads();
    if (warp == 0) {
        v = lane < static_cast<int>(blockDim.x / warpSize) ? warp_sums[lane] : 0.0f;
        v = warp_sum(v);
        if (lane == 0) atomicAdd(out, v);
    }
}

TEST(UserKernels, WarpShuffleReduction) {
    const int n = 123457;
    std::vector<float> in(n);
    for (int i = 0; i < n; ++i) in[i] = static_cast<float>(i % 17);  // sums stay exact in float
    device_array<float> d_in(in), d_out(1);
    cudaMemset(d_out.get(), 0, sizeof(float));
    QIRCU_LAUNCH(warp_reduce_kf, 13, 256, d_in.get(), n, d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_out.read()[0], std::accumulate(in.begin(), in.end(), 0.0f));
}

// Every warp operation of one warp, per lane: results[lane * 8 + k].
__global__ void warp_operations_kf(int* results) {
    const int lane = threadIdx.x % warpSize;
    int* r = results + (blockIdx.x * blockDim.x + threadIdx.x) * 8;
    r[0] = __shfl_sync(full_mask, lane * 10, 3);                // broadcast from lane 3
    r[1] = __shfl_sync(full_mask, lane * 10, lane + 1, 8);      // rotate inside segments of 8
    r[2] = __shfl_up_sync(full_mask, lane, 2);                  // lanes 0, 1 keep their own
    r[3] = __shfl_down_sync(full_mask, lane, 5, 16);            // stays inside halves
    r[4] = __shfl_xor_sync(full_mask, lane, 1);                 // pairs swap
    r[5] = static_cast<int>(__ballot_sync(full_mask, lane % 3 == 0));
    r[6] = __any_sync(full_mask, lane == 31) * 2 + __all_sync(full_mask, lane < 32);
    double d = lane + 0.5;
    r[7] = static_cast<int>(__shfl_xor_sync(full_mask, d, 16) * 2);  // 64-bit values move whole
    __syncwarp();
}

TEST(UserKernels, WarpShufflesAndVotesInLaneOrder) {
    const int threads = 64;
    device_array<int> d_results(threads * 8);
    QIRCU_LAUNCH(warp_operations_kf, 1, threads, d_results.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> r = d_results.read();
    unsigned int thirds = 0;
    for (int lane = 0; lane < 32; lane += 3) thirds |= 1u << lane;
    for (int t = 0; t < threads; ++t) {
        const int lane = t % 32;
        const int* got = &r[t * 8];
        EXPECT_EQ(got[0], 30) << t;
        EXPECT_EQ(got[1], ((lane & ~7) + ((lane + 1) & 7)) * 10) << t;
        EXPECT_EQ(got[2], lane >= 2 ? lane - 2 : lane) << t;
        EXPECT_EQ(got[3], (lane % 16) + 5 < 16 ? lane + 5 : lane) << t;
        EXPECT_EQ(got[4], lane ^ 1) << t;
        EXPECT_EQ(static_cast<unsigned int>(got[5]), thirds) << t;
        EXPECT_EQ(got[6], 3) << t;
        EXPECT_EQ(got[7], 2 * (lane ^ 16) + 1) << t;
    }
}

__global__ void barrier_votes_kf(int* out) {
    const int t = threadIdx.x;
    const int count = __syncthreads_count(t % 4 == 0);
    const int all = __syncthreads_and(t < 1000);
    const int none = __syncthreads_and(t != 7);
    const int any = __syncthreads_or(t == 99);
    if (t == 0) {
        out[0] = count;
        out[1] = all;
        out[2] = none;
        out[3] = any;
    }
}

TEST(UserKernels, BarrierVotesCountAndCombineTheBlock) {
    device_array<int> d_out(4);
    QIRCU_LAUNCH(barrier_votes_kf, 1, 100, d_out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d_out.read(), (std::vector<int>{25, 1, 0, 1}));
}

// Every thread applies each atomic once; the outcomes do not depend on order.
__global__ void atomics_kf(int* i, unsigned int* u, unsigned long long* ull, float* f, double* d) {
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    atomicAdd(&i[0], 2);
    atomicSub(&i[1], 3);
    atomicMin(&i[2], -t);
    atomicMax(&i[3], t);
    atomicAnd(&i[4], ~(1 << (t % 31)));
    atomicOr(&u[0], 1u << (t % 32));
    atomicXor(&u[1], 1u << (t % 32));
    atomicInc(&u[2], 9u);
    atomicDec(&u[3], 9u);
    atomicAdd(&u[4], 1u);
    atomicAdd(&ull[0], 1ull << 33);
    atomicMax(&ull[1], static_cast<unsigned long long>(t) << 40);
    atomicCAS(&ull[2], 0ull, static_cast<unsigned long long>(t) + 1);  // exactly one thread wins
    atomicExch(&i[5], 42);
    atomicAdd(&f[0], 0.5f);
    atomicAdd(&d[0], 0.25);
}

TEST(UserKernels, AtomicsOnDeviceMemory) {
    const int blocks = 7, threads = 64, n = blocks * threads;
    device_array<int> i(std::vector<int>{0, 0, 0, 0, -1, 0});
    device_array<unsigned int> u(std::vector<unsigned int>{0, 0, 0, 0, 0});
    device_array<unsigned long long> ull(std::vector<unsigned long long>{0, 0, 0});
    device_array<float> f(std::vector<float>{0});
    device_array<double> d(std::vector<double>{0});
    QIRCU_LAUNCH(atomics_kf, blocks, threads, i.get(), u.get(), ull.get(), f.get(), d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<int> ri = i.read();
    EXPECT_EQ(ri[0], 2 * n);
    EXPECT_EQ(ri[1], -3 * n);
    EXPECT_EQ(ri[2], -(n - 1));
    EXPECT_EQ(ri[3], n - 1);
    EXPECT_EQ(ri[4], static_cast<int>(0x80000000u));  // only the sign bit is never cleared
    EXPECT_EQ(ri[5], 42);
    const std::vector<unsigned int> ru = u.read();
    EXPECT_EQ(ru[0], full_mask);
    EXPECT_EQ(ru[1], 0u);                 // n / 32 flips of each bit, an even number
    EXPECT_EQ(ru[2], n % 10u);            // counts 0 .. 9 and wraps
    EXPECT_EQ(ru[3], (10u - n % 10u) % 10u);  // from 0 down through 9
    EXPECT_EQ(ru[4], static_cast<unsigned int>(n));
    const std::vector<unsigned long long> rull = ull.read();
    EXPECT_EQ(rull[0], static_cast<unsigned long long>(n) << 33);
    EXPECT_EQ(rull[1], static_cast<unsigned long long>(n - 1) << 40);
    EXPECT_GE(rull[2], 1ull);
    EXPECT_LE(rull[2], static_cast<unsigned long long>(n));
    EXPECT_EQ(f.read()[0], 0.5f * n);
    EXPECT_EQ(d.read()[0], 0.25 * n);
}

__global__ void bit_helpers_kf(unsigned int x, int* out) {
    out[0] = __popc(x);
    out[1] = __clz(static_cast<int>(x));
    out[2] = __ffs(static_cast<int>(x));
    out[3] = static_cast<int>(__brev(x));
    out[4] = __popcll(static_cast<unsigned long long>(x) << 32 | x);
    out[5] = __float_as_int(__int_as_float(static_cast<int>(x)));
    out[6] = static_cast<int>(__saturatef(static_cast<float>(x) - 1.0f) * 4.0f);
}

TEST(UserKernels, BitHelpers) {
    struct row {
        unsigned int x;
        std::vector<int> expected;
    };
    const std::vector<row> rows = {
        {0u, {0, 32, 0, 0, 0, 0, 0}},
        {1u, {1, 31, 1, static_cast<int>(0x80000000u), 2, 1, 0}},
        {0x00F00000u, {4, 8, 21, 0x00000F00, 8, 0x00F00000, 4}},
        {0x80000001u, {2, 0, 1, static_cast<int>(0x80000001u), 4, static_cast<int>(0x80000001u), 4}},
    };
    for (const row& r : rows) {
        device_array<int> d_out(7);
        QIRCU_LAUNCH(bit_helpers_kf, 1, 1, r.x, d_out.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(d_out.read(), r.expected) << std::hex << r.x;
    }
}

__global__ void scale_kf(float* v, int n, float s) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) v[i] = v[i] * s;
}

TEST(UserKernels, StreamPipelineWithEvents) {
    const int chunks = 4, chunk = 10000, n = chunks * chunk;
    float* host = nullptr;
    ASSERT_EQ(cudaMallocHost(&host, n * sizeof(float)), cudaSuccess);
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i);
    device_array<float> d(n);
    cudaStream_t streams[2];
    for (cudaStream_t& s : streams) ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
    cudaEvent_t start, stop;
    ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&stop), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(start, streams[0]), cudaSuccess);
    for (int c = 0; c < chunks; ++c) {
        cudaStream_t s = streams[c % 2];
        float* part = d.get() + c * chunk;
        ASSERT_EQ(cudaMemcpyAsync(part, host + c * chunk, chunk * sizeof(float), cudaMemcpyHostToDevice, s),
                  cudaSuccess);
        QIRCU_LAUNCH_EX(scale_kf, 8, 128, 0, s, part, chunk, 2.0f);
        ASSERT_EQ(cudaMemcpyAsync(host + c * chunk, part, chunk * sizeof(float), cudaMemcpyDeviceToHost, s),
                  cudaSuccess);
    }
    ASSERT_EQ(cudaStreamWaitEvent(streams[1], start, 0), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(stop, streams[1]), cudaSuccess);
    for (cudaStream_t s : streams) ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
    EXPECT_EQ(cudaEventQuery(stop), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(streams[0]), cudaSuccess);
    float ms = -1.0f;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    for (int i = 0; i < n; ++i) ASSERT_EQ(host[i], 2.0f * i) << i;
    for (cudaStream_t s : streams) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(start), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(stop), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(host), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST(UserKernels, ElapsedTimeNeedsTwoRecordedTimingEvents) {
    cudaEvent_t a, b, untimed;
    ASSERT_EQ(cudaEventCreate(&a), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&b), cudaSuccess);
    ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
    float ms = 0;
    cudaEventRecord(a);
    EXPECT_NE(cudaEventElapsedTime(&ms, a, b), cudaSuccess);  // b never recorded
    cudaEventRecord(untimed);
    EXPECT_EQ(cudaEventElapsedTime(&ms, a, untimed), cudaErrorInvalidResourceHandle);
    cudaGetLastError();
    for (cudaEvent_t e : {a, b, untimed}) cudaEventDestroy(e);
}

TEST(UserKernels, MemsetAndAsyncCopiesCheckTheirRange) {
    device_array<int> d(16);
    ASSERT_EQ(cudaMemset(d.get(), 0x01, 16 * sizeof(int)), cudaSuccess);
    EXPECT_EQ(d.read(), std::vector<int>(16, 0x01010101));
    // One byte past the allocation: refused, and nothing is written.
    EXPECT_EQ(cudaMemset(d.get() + 8, 0, 8 * sizeof(int) + 1), cudaErrorInvalidValue);
    std::vector<int> host(17, 7);
    EXPECT_EQ(cudaMemcpyAsync(d.get(), host.data(), host.size() * sizeof(int), cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemsetAsync(d.get() + 15, 0, 2 * sizeof(int)), cudaErrorInvalidValue);
    EXPECT_EQ(d.read(), std::vector<int>(16, 0x01010101));
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaMemsetAsync(d.get() + 4, 0, 4 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(d.read()[5], 0);
    EXPECT_EQ(d.read()[8], 0x01010101);
}

__global__ void increment_kf(int* v, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) v[i] += 1;
}

TEST(UserKernels, ManagedMemoryServesHostAndKernel) {
    int* v = nullptr;
    ASSERT_EQ(cudaMallocManaged(&v, 100 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 100; ++i) v[i] = i;
    QIRCU_LAUNCH(increment_kf, 4, 32, v, 100);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(v[i], i + 1);
    EXPECT_EQ(cudaFree(v), cudaSuccess);
}

TEST(UserKernels, DevicePropertiesAndAttributesAgree) {
    int device = -1;
    ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, device), cudaSuccess);
    EXPECT_EQ(prop.warpSize, 32);
    EXPECT_GE(prop.maxThreadsPerBlock, 1024);
    EXPECT_GE(prop.sharedMemPerBlock, 48u * 1024u);
    EXPECT_GE(prop.multiProcessorCount, 1);
    EXPECT_GT(prop.totalGlobalMem, 0u);
    EXPECT_GT(std::strlen(prop.name), 0u);
    struct attribute_row {
        cudaDeviceAttr attr;
        int expected;
    };
    for (const attribute_row r : {attribute_row{cudaDevAttrWarpSize, prop.warpSize},
                                  attribute_row{cudaDevAttrMaxThreadsPerBlock, prop.maxThreadsPerBlock},
                                  attribute_row{cudaDevAttrMultiProcessorCount, prop.multiProcessorCount},
                                  attribute_row{cudaDevAttrComputeCapabilityMajor, prop.major},
                                  attribute_row{cudaDevAttrComputeCapabilityMinor, prop.minor},
                                  attribute_row{cudaDevAttrMaxSharedMemoryPerBlock,
                                                static_cast<int>(prop.sharedMemPerBlock)}}) {
        int value = -1;
        ASSERT_EQ(cudaDeviceGetAttribute(&value, r.attr, device), cudaSuccess);
        EXPECT_EQ(value, r.expected) << static_cast<int>(r.attr);
    }
    std::size_t free = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&free, &total), cudaSuccess);
    EXPECT_LE(free, total);
    EXPECT_EQ(cudaGetDeviceProperties(&prop, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(UserKernels, ErrorNamesAndTexts) {
    EXPECT_STREQ(cudaGetErrorName(cudaSuccess), "cudaSuccess");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorInvalidValue), "cudaErrorInvalidValue");
    EXPECT_STREQ(cudaGetErrorName(cudaErrorLaunchFailure), "cudaErrorLaunchFailure");
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInvalidResourceHandle), "invalid resource handle");
}

}  // namespace
