// cuda::barrier and cuda::pipeline as kernels use them: a block-wide barrier
// with split arrive and wait, a completion that runs once per phase, threads
// that drop out, copies tracked by a barrier, and tiles staged through shared
// memory by a unified pipeline and by producers and consumers of a partitioned
// one. The same source runs on the host backend and compiles for a GPU.
#include "qircu_test_support.hpp"

#include <cooperative_groups.h>
#include <cuda/barrier>
#include <cuda/pipeline>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#if defined(__NVCC__)
#pragma nv_diag_suppress static_var_with_dynamic_init
#endif

namespace cg = cooperative_groups;

namespace {

struct count_phases {
    int* phases;
    __device__ void operator()() noexcept { ++*phases; }
};

using block_barrier_with_count = cuda::barrier<cuda::thread_scope_block, count_phases>;
using block_barrier = cuda::barrier<cuda::thread_scope_block>;

constexpr int max_block = 256;

// Each round every thread publishes a value, works while the others arrive,
// then reads its neighbour's; a second phase keeps the next round's writes
// from overtaking the reads. out[block * n + t]: the sums; phases[block]: the
// completions counted.
__global__ void split_phases_kf(int rounds, int* out, int* phases) {
    __shared__ block_barrier_with_count bar;
    __shared__ int completed;
    __shared__ int slots[max_block];
    const unsigned int t = threadIdx.x, n = blockDim.x;
    if (t == 0) {
        completed = 0;
        init(&bar, n, count_phases{&completed});
    }
    __syncthreads();
    int sum = 0;
    for (int r = 0; r < rounds; ++r) {
        slots[t] = 1000 * r + static_cast<int>(t + 7 * blockIdx.x);
        block_barrier_with_count::arrival_token token = bar.arrive();
        sum += r;
        bar.wait(static_cast<block_barrier_with_count::arrival_token&&>(token));
        sum += slots[(t + 1) % n];
        bar.arrive_and_wait();
    }
    out[blockIdx.x * n + t] = sum;
    if (t == 0) phases[blockIdx.x] = completed;
}

// The upper half leaves after the first phase; the next phases expect the
// lower half alone. out[t]: what each thread read last; phases[0]: completions.
__global__ void dropping_kf(int* out, int* phases) {
    __shared__ block_barrier_with_count bar;
    __shared__ int completed;
    __shared__ int slots[max_block];
    const unsigned int t = threadIdx.x, n = blockDim.x, half = n / 2;
    if (t == 0) {
        completed = 0;
        init(&bar, n, count_phases{&completed});
    }
    __syncthreads();
    slots[t] = static_cast<int>(t);
    bar.arrive_and_wait();
    const int mirrored = slots[n - 1 - t];
    bar.arrive_and_wait();
    if (t >= half) {
        out[t] = mirrored;
        bar.arrive_and_drop();
        return;
    }
    slots[t] = 10 * mirrored;
    bar.arrive_and_wait();
    out[t] = slots[(t + 1) % half];
    bar.arrive_and_wait();
    if (t == 0) phases[0] = completed;
}

// The block copies its tile into shared memory through memcpy_async on a
// barrier and writes it back reversed.
__global__ void reverse_tiles_kf(const int* in, int* out) {
    __shared__ block_barrier bar;
    __shared__ int tile[max_block];
    const cg::thread_block block = cg::this_thread_block();
    const unsigned int t = threadIdx.x, n = blockDim.x;
    if (t == 0) init(&bar, n);
    block.sync();
    cuda::memcpy_async(block, tile, in + blockIdx.x * n, sizeof(int) * n, bar);
    bar.arrive_and_wait();
    out[blockIdx.x * n + t] = tile[n - 1 - t];
}

constexpr int tile_ints = 64;
constexpr int stages = 2;

// Every thread of the block produces and consumes: tile k + 1 is copied while
// tile k is read. out[i] = 3 * in[i] + tile index.
__global__ void unified_pipeline_kf(const int* in, int* out, int tiles) {
    __shared__ cuda::pipeline_shared_state<cuda::thread_scope_block, stages> state;
    __shared__ int buffer[stages][tile_ints];
    const cg::thread_block block = cg::this_thread_block();
    cuda::pipeline<cuda::thread_scope_block> pipe = cuda::make_pipeline(block, &state);
    int fetched = 0;
    for (; fetched < stages && fetched < tiles; ++fetched) {
        pipe.producer_acquire();
        cuda::memcpy_async(block, buffer[fetched % stages], in + fetched * tile_ints, sizeof(int) * tile_ints, pipe);
        pipe.producer_commit();
    }
    for (int k = 0; k < tiles; ++k) {
        pipe.consumer_wait();
        for (unsigned int i = threadIdx.x; i < tile_ints; i += blockDim.x)
            out[k * tile_ints + i] = 3 * buffer[k % stages][i] + k;
        pipe.consumer_release();
        if (fetched < tiles) {
            pipe.producer_acquire();
            cuda::memcpy_async(block, buffer[fetched % stages], in + fetched * tile_ints, sizeof(int) * tile_ints,
                               pipe);
            pipe.producer_commit();
            ++fetched;
        }
    }
}

// The first warp produces every tile, the second consumes them: it must wait
// for each stage, and the producers for the consumers to free it.
// out[i] = in[i] - tile index.
__global__ void partitioned_pipeline_kf(const int* in, int* out, int tiles) {
    __shared__ cuda::pipeline_shared_state<cuda::thread_scope_block, stages> state;
    __shared__ int buffer[stages][tile_ints];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<32> warp = cg::tiled_partition<32>(block);
    cuda::pipeline<cuda::thread_scope_block> pipe = cuda::make_pipeline(block, &state, 32);
    if (block.thread_rank() < 32) {
        for (int k = 0; k < tiles; ++k) {
            pipe.producer_acquire();
            cuda::memcpy_async(warp, buffer[k % stages], in + k * tile_ints, sizeof(int) * tile_ints, pipe);
            pipe.producer_commit();
        }
    } else {
        for (int k = 0; k < tiles; ++k) {
            pipe.consumer_wait();
            for (unsigned int i = warp.thread_rank(); i < tile_ints; i += 32)
                out[k * tile_ints + i] = buffer[k % stages][i] - k;
            pipe.consumer_release();
        }
    }
}

// Each thread stages its own element through a pipeline of its own.
__global__ void thread_pipeline_kf(const int* in, int* out) {
    __shared__ int staged[max_block];
    cuda::pipeline<cuda::thread_scope_thread> pipe = cuda::make_pipeline();
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    pipe.producer_acquire();
    cuda::memcpy_async(&staged[threadIdx.x], in + i, cuda::aligned_size_t<4>(sizeof(int)), pipe);
    pipe.producer_commit();
    pipe.consumer_wait();
    out[i] = staged[threadIdx.x] + 1;
    pipe.consumer_release();
}

class device_ints {
public:
    explicit device_ints(std::size_t n, int fill = -1) : size_(n) {
        cudaMalloc(&data_, n * sizeof(int));
        const std::vector<int> values(n, fill);
        cudaMemcpy(data_, values.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    }
    explicit device_ints(const std::vector<int>& values) : device_ints(values.size()) {
        cudaMemcpy(data_, values.data(), values.size() * sizeof(int), cudaMemcpyHostToDevice);
    }
    device_ints(const device_ints&) = delete;
    device_ints& operator=(const device_ints&) = delete;
    ~device_ints() { cudaFree(data_); }
    int* get() const { return data_; }
    std::vector<int> read() const {
        std::vector<int> values(size_);
        cudaMemcpy(values.data(), data_, size_ * sizeof(int), cudaMemcpyDeviceToHost);
        return values;
    }

private:
    int* data_ = nullptr;
    std::size_t size_;
};

std::vector<int> pattern(int n) {
    std::vector<int> v(n);
    for (int i = 0; i < n; ++i) v[i] = (i * 7919) % 1013 - 500;
    return v;
}

TEST(CudaBarrier, SplitArriveAndWaitSeeEveryThreadsWriteOfThePhase) {
    struct shape {
        unsigned int blocks, threads;
    };
    // Whole warps, a partial warp, and a block of one.
    for (const shape s : {shape{3, 128}, shape{2, 80}, shape{1, 1}}) {
        constexpr int rounds = 5;
        device_ints out(s.blocks * s.threads), phases(s.blocks);
        QIRCU_LAUNCH(split_phases_kf, s.blocks, s.threads, rounds, out.get(), phases.get());
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> expected(s.blocks * s.threads);
        for (unsigned int b = 0; b < s.blocks; ++b)
            for (unsigned int t = 0; t < s.threads; ++t) {
                int sum = 0;
                for (int r = 0; r < rounds; ++r)
                    sum += r + 1000 * r + static_cast<int>((t + 1) % s.threads + 7 * b);
                expected[b * s.threads + t] = sum;
            }
        EXPECT_EQ(out.read(), expected) << s.blocks << " x " << s.threads;
        EXPECT_EQ(phases.read(), std::vector<int>(s.blocks, 2 * rounds)) << s.blocks << " x " << s.threads;
    }
}

TEST(CudaBarrier, ThreadsThatDropLeaveTheLaterPhasesToTheOthers) {
    constexpr unsigned int n = 96;
    device_ints out(n), phases(1);
    QIRCU_LAUNCH(dropping_kf, 1, n, out.get(), phases.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(n);
    for (unsigned int t = 0; t < n; ++t)
        expected[t] = t >= n / 2 ? static_cast<int>(n - 1 - t) : 10 * static_cast<int>(n - 1 - (t + 1) % (n / 2));
    EXPECT_EQ(out.read(), expected);
    EXPECT_EQ(phases.read(), std::vector<int>{4});
}

TEST(CudaBarrier, MemcpyAsyncOnABarrierIsCompleteWhenThePhaseIs) {
    constexpr unsigned int blocks = 3, n = 160;
    const std::vector<int> values = pattern(blocks * n);
    device_ints in(values), out(blocks * n);
    QIRCU_LAUNCH(reverse_tiles_kf, blocks, n, in.get(), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(blocks * n);
    for (unsigned int b = 0; b < blocks; ++b)
        for (unsigned int t = 0; t < n; ++t) expected[b * n + t] = values[b * n + n - 1 - t];
    EXPECT_EQ(out.read(), expected);
}

TEST(CudaPipeline, UnifiedTwoStagePipelineStagesEveryTile) {
    // Fewer tiles than stages, as many, and many more; blocks smaller and
    // larger than a tile.
    for (const int tiles : {1, 2, 9})
        for (const unsigned int threads : {32u, 128u}) {
            const std::vector<int> values = pattern(tiles * tile_ints);
            device_ints in(values), out(tiles * tile_ints);
            QIRCU_LAUNCH(unified_pipeline_kf, 1, threads, in.get(), out.get(), tiles);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::vector<int> expected(values.size());
            for (std::size_t i = 0; i < values.size(); ++i)
                expected[i] = 3 * values[i] + static_cast<int>(i / tile_ints);
            EXPECT_EQ(out.read(), expected) << tiles << " tiles, " << threads << " threads";
        }
}

TEST(CudaPipeline, ProducersAndConsumersOfAPartitionedPipelineWaitForEachOther) {
    constexpr int tiles = 7;
    const std::vector<int> values = pattern(tiles * tile_ints);
    device_ints in(values), out(tiles * tile_ints);
    QIRCU_LAUNCH(partitioned_pipeline_kf, 1, 64, in.get(), out.get(), tiles);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) expected[i] = values[i] - static_cast<int>(i / tile_ints);
    EXPECT_EQ(out.read(), expected);
}

TEST(CudaPipeline, AThreadsOwnPipelineStagesItsElement) {
    constexpr unsigned int blocks = 2, n = 64;
    const std::vector<int> values = pattern(blocks * n);
    device_ints in(values), out(blocks * n);
    QIRCU_LAUNCH(thread_pipeline_kf, blocks, n, in.get(), out.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> expected(values);
    for (int& x : expected) ++x;
    EXPECT_EQ(out.read(), expected);
}

}  // namespace
