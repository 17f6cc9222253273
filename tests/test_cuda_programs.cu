// Programs as CUDA's own samples write them: chevron launches, extern
// __shared__, CUDA's headers and device-selection helpers, no library macros.
// The same source compiles with nvcc and, translated, runs on the host backend.
#include <cuda_runtime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#define CHECK_CUDA(call)                                                    \
    do {                                                                    \
        const cudaError_t status_ = (call);                                 \
        ASSERT_EQ(status_, cudaSuccess) << #call << ": " << cudaGetErrorString(status_); \
    } while (0)

namespace {

__global__ void vector_add(const float* a, const float* b, float* c, int n) {
    const int i = blockDim.x * blockIdx.x + threadIdx.x;
    if (i < n) c[i] = a[i] + b[i];
}

// C = A * B with square tiles of BLOCK_SIZE in shared memory.
template <int BLOCK_SIZE>
__global__ void matrix_multiply(float* c, const float* a, const float* b, int wa, int wb) {
    const int bx = blockIdx.x, by = blockIdx.y, tx = threadIdx.x, ty = threadIdx.y;
    const int a_begin = wa * BLOCK_SIZE * by;
    const int a_end = a_begin + wa - 1;
    const int b_begin = BLOCK_SIZE * bx;
    float sum = 0;
    for (int ai = a_begin, bi = b_begin; ai <= a_end; ai += BLOCK_SIZE, bi += BLOCK_SIZE * wb) {
        __shared__ float as[BLOCK_SIZE][BLOCK_SIZE];
        __shared__ float bs[BLOCK_SIZE][BLOCK_SIZE];
        as[ty][tx] = a[ai + wa * ty + tx];
        bs[ty][tx] = b[bi + wb * ty + tx];
        __syncthreads();
#pragma unroll
        for (int k = 0; k < BLOCK_SIZE; ++k) sum += as[ty][k] * bs[k][tx];
        __syncthreads();
    }
    c[wb * BLOCK_SIZE * by + BLOCK_SIZE * bx + wb * ty + tx] = sum;
}

// Dynamic shared memory declared at namespace scope, as several samples do.
extern __shared__ int block_scratch[];

__global__ void reverse_in_blocks(int* data) {
    const int t = threadIdx.x;
    const int base = blockIdx.x * blockDim.x;
    block_scratch[t] = data[base + t];
    __syncthreads();
    data[base + t] = block_scratch[blockDim.x - 1 - t];
}

template <typename T>
__global__ void scale_in_place(T* data, int n, T factor) {
    extern __shared__ __align__(16) unsigned char raw[];
    T* staged = reinterpret_cast<T*>(raw);
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) staged[threadIdx.x] = data[i] * factor;
    __syncthreads();
    if (i < n) data[i] = staged[threadIdx.x];
}

// The device choice of the samples' helper: the fastest device not prohibited.
int fastest_device() {
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) return -1;
    int best = -1;
    unsigned long long best_rate = 0;
    for (int d = 0; d < count; ++d) {
        int mode = -1, clock_khz = 0, sms = 0, major = 0;
        cudaDeviceGetAttribute(&mode, cudaDevAttrComputeMode, d);
        cudaDeviceGetAttribute(&clock_khz, cudaDevAttrClockRate, d);
        cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, d);
        cudaDeviceGetAttribute(&major, cudaDevAttrComputeCapabilityMajor, d);
        if (mode == cudaComputeModeProhibited || major == 0) continue;
        const unsigned long long rate = static_cast<unsigned long long>(sms) * clock_khz;
        if (best < 0 || rate > best_rate) {
            best = d;
            best_rate = rate;
        }
    }
    return best;
}

}  // namespace

TEST(CudaPrograms, DeviceSelectionHelperFindsADevice) {
    const int device = fastest_device();
    ASSERT_GE(device, 0);
    CHECK_CUDA(cudaSetDevice(device));
    int integrated = -1;
    CHECK_CUDA(cudaDeviceGetAttribute(&integrated, cudaDevAttrIntegrated, device));
    EXPECT_TRUE(integrated == 0 || integrated == 1);
}

TEST(CudaPrograms, VectorAdd) {
    const int n = 50000;
    std::vector<float> a(n), b(n), c(n);
    for (int i = 0; i < n; ++i) {
        a[i] = static_cast<float>(i % 97) / 7.0f;
        b[i] = static_cast<float>(i % 31) * 0.5f;
    }
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    CHECK_CUDA(cudaMalloc(&da, n * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&db, n * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&dc, n * sizeof(float)));
    CHECK_CUDA(cudaMemcpy(da, a.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    CHECK_CUDA(cudaMemcpy(db, b.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    const int threads = 256;
    const int blocks = (n + threads - 1) / threads;
    vector_add<<<blocks, threads>>>(da, db, dc, n);
    CHECK_CUDA(cudaGetLastError());
    CHECK_CUDA(cudaMemcpy(c.data(), dc, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) ASSERT_EQ(c[i], a[i] + b[i]) << "element " << i;
    cudaFree(da);
    cudaFree(db);
    cudaFree(dc);
}

TEST(CudaPrograms, MatrixMultiplyWithSharedTiles) {
    constexpr int block = 16;
    const int ha = 3 * block, wa = 5 * block, wb = 2 * block;
    std::vector<float> a(ha * wa), b(wa * wb), c(ha * wb);
    for (int i = 0; i < ha * wa; ++i) a[i] = static_cast<float>(i % 5) - 2.0f;
    for (int i = 0; i < wa * wb; ++i) b[i] = static_cast<float>(i % 3);
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    CHECK_CUDA(cudaMalloc(&da, a.size() * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&db, b.size() * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&dc, c.size() * sizeof(float)));
    CHECK_CUDA(cudaMemcpy(da, a.data(), a.size() * sizeof(float), cudaMemcpyHostToDevice));
    CHECK_CUDA(cudaMemcpy(db, b.data(), b.size() * sizeof(float), cudaMemcpyHostToDevice));
    const dim3 threads(block, block);
    const dim3 grid(wb / threads.x, ha / threads.y);
    matrix_multiply<block><<<grid, threads>>>(dc, da, db, wa, wb);
    CHECK_CUDA(cudaDeviceSynchronize());
    CHECK_CUDA(cudaMemcpy(c.data(), dc, c.size() * sizeof(float), cudaMemcpyDeviceToHost));
    for (int row = 0; row < ha; ++row)
        for (int col = 0; col < wb; ++col) {
            float expected = 0;
            for (int k = 0; k < wa; ++k) expected += a[row * wa + k] * b[k * wb + col];
            ASSERT_EQ(c[row * wb + col], expected) << row << ", " << col;  // small integers: exact
        }
    cudaFree(da);
    cudaFree(db);
    cudaFree(dc);
}

TEST(CudaPrograms, DynamicSharedMemoryAtNamespaceAndFunctionScope) {
    const int threads = 64, blocks = 3, n = threads * blocks;
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) values[i] = i;
    int* d = nullptr;
    CHECK_CUDA(cudaMalloc(&d, n * sizeof(int)));
    CHECK_CUDA(cudaMemcpy(d, values.data(), n * sizeof(int), cudaMemcpyHostToDevice));
    reverse_in_blocks<<<blocks, threads, threads * sizeof(int)>>>(d);
    cudaStream_t stream;
    CHECK_CUDA(cudaStreamCreate(&stream));
    scale_in_place<<<blocks, threads, threads * sizeof(int), stream>>>(d, n, 3);
    CHECK_CUDA(cudaStreamSynchronize(stream));
    CHECK_CUDA(cudaStreamDestroy(stream));
    CHECK_CUDA(cudaMemcpy(values.data(), d, n * sizeof(int), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) {
        const int block = i / threads, t = i % threads;
        ASSERT_EQ(values[i], 3 * (block * threads + threads - 1 - t)) << "element " << i;
    }
    cudaFree(d);
}

TEST(CudaPrograms, OccupancyChosenGeometryCoversTheData) {
    const int n = 100000;
    int min_grid = 0, block = 0;
    CHECK_CUDA(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, vector_add, 0, 0));
    ASSERT_GT(block, 0);
    ASSERT_GT(min_grid, 0);
    int active = 0;
    CHECK_CUDA(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&active, vector_add, block, 0));
    EXPECT_GT(active, 0);
    std::vector<float> a(n, 1.5f), b(n, 2.0f), c(n);
    float *da = nullptr, *db = nullptr, *dc = nullptr;
    CHECK_CUDA(cudaMalloc(&da, n * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&db, n * sizeof(float)));
    CHECK_CUDA(cudaMalloc(&dc, n * sizeof(float)));
    CHECK_CUDA(cudaMemcpy(da, a.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    CHECK_CUDA(cudaMemcpy(db, b.data(), n * sizeof(float), cudaMemcpyHostToDevice));
    vector_add<<<(n + block - 1) / block, block>>>(da, db, dc, n);
    CHECK_CUDA(cudaMemcpy(c.data(), dc, n * sizeof(float), cudaMemcpyDeviceToHost));
    for (int i = 0; i < n; ++i) ASSERT_EQ(c[i], 3.5f);
    cudaFree(da);
    cudaFree(db);
    cudaFree(dc);
}
