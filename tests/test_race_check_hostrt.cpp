// The race check (QIRCU_CHECK=race) on shared memory, in a program compiled
// with -fsanitize=thread and linked with qircu_racecheck: read-after-write,
// write-after-read and write-after-write hazards between threads of a block
// with no barrier between them are reported with the kernel, both threads and
// the variable and byte; kernels whose barriers, __syncwarp, atomics, tiles,
// cuda::barrier, cuda::pipeline and wmma order their accesses are not.
#include "qircu_hostrt_check_control.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <cooperative_groups.h>
#include <cooperative_groups/reduce.h>
#include <cuda/barrier>
#include <cuda/pipeline>
#include <cuda_fp16.h>
#include <gtest/gtest.h>
#include <mma.h>

#include <functional>
#include <regex>
#include <utility>
#include <string>
#include <vector>

namespace cg = cooperative_groups;

namespace {

class RaceCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qircu_hostrt::reset();
        qircu_hostrt::set_checks("race");
    }
    void TearDown() override { qircu_hostrt::reset(); }
};

// The reversal that forgets its barrier: thread 63 - i reads what thread i wrote.
__global__ void reverse_without_barrier_kf(const int* in, int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = in[threadIdx.x];
    out[threadIdx.x] = s[63 - threadIdx.x];
}

// Every thread writes the same slot.
__global__ void one_slot_kf(int* out) {
    __shared__ int slot;
    slot = static_cast<int>(threadIdx.x);
    __syncthreads();
    out[threadIdx.x] = slot;
}

// Reads its neighbour's slot, then overwrites its own, in dynamic shared memory.
__global__ void shift_in_place_kf(int* out) {
    QIRCU_DYNAMIC_SHARED(int, d);
    d[threadIdx.x] = static_cast<int>(threadIdx.x);
    __syncthreads();
    // Thread 0 reads what thread 1 then overwrites, whichever thread the
    // barrier lets go on first.
    if (threadIdx.x == 0) out[0] = d[1];
    if (threadIdx.x == 1) d[1] = 7;
}

// Across warps, a __syncwarp orders nothing: thread 32 reads what thread 0
// wrote.
__global__ void syncwarp_across_warps_kf(int* out) {
    __shared__ int s[32];
    if (threadIdx.x == 0) s[0] = 1;
    __syncwarp();
    if (threadIdx.x == 32) out[0] = s[0];
}

// A __shared__ variable of the namespace, in a kernel template the launch
// names with its argument: thread 1 reads what thread 0 wrote, one 8-byte
// element on.
__shared__ double staged[32];

template <typename T>
__global__ void staged_neighbour_kf(T* out) {
    staged[threadIdx.x] = static_cast<T>(threadIdx.x);
    out[threadIdx.x] = static_cast<T>(staged[(threadIdx.x + 31) % 32]);
}

// Publishes through a device function, in a kernel whose block the kernel
// compiler builds: thread 1 overwrites the slot that thread 0 read.
__device__ void publish(int* slots, int v) { slots[threadIdx.x] = v; }

__global__ void neighbour_through_helper_kf(int* out) {
    __shared__ int s[32];
    publish(s, static_cast<int>(threadIdx.x));
    out[threadIdx.x] = s[(threadIdx.x + 1) % 32];
}

// A tile of 64 threads orders its own threads, not the other tile's.
__global__ void across_tiles_kf(int* out) {
    __shared__ int s[128];
    const cg::thread_block_tile<64> tile = cg::tiled_partition<64>(cg::this_thread_block());
    s[threadIdx.x] = static_cast<int>(threadIdx.x);
    tile.sync();
    out[threadIdx.x % 64] = s[(threadIdx.x + 64) % 128];
}

// What a thread writes after it arrives, before it waits, is not yet the
// phase's: its neighbour reads it unordered.
__global__ void write_after_arrive_kf(int* out) {
    __shared__ cuda::barrier<cuda::thread_scope_block> bar;
    __shared__ int slots[32];
    if (threadIdx.x == 0) init(&bar, blockDim.x);
    __syncthreads();
    cuda::barrier<cuda::thread_scope_block>::arrival_token token = bar.arrive();
    slots[threadIdx.x] = static_cast<int>(threadIdx.x);
    bar.wait(std::move(token));
    out[threadIdx.x] = slots[(threadIdx.x + 1) % 32];
}

// Counts in shared memory without atomics, round by round of a grid-stride
// loop: thread 1 counts its second element where thread 0 counted its first.
// Whichever order the threads leave the barrier in, thread 0 counts first.
__global__ void unguarded_count_kf(const int* in, int n, int* out) {
    __shared__ int count;
    if (threadIdx.x == 0) count = 0;
    __syncthreads();
    for (int i = static_cast<int>(threadIdx.x); i < n; i += static_cast<int>(blockDim.x))
        if (in[i] % 33 == 0) ++count;
    __syncthreads();
    if (threadIdx.x == 0) out[0] = count;
}

// Each thread writes a byte; thread 5 then reads four bytes, one of them
// thread 4's, with no barrier between.
__global__ void bytes_then_word_kf(int* out) {
    __shared__ unsigned char b[8];
    b[threadIdx.x] = static_cast<unsigned char>(threadIdx.x);
    if (threadIdx.x == 5) {
        int v;
        memcpy(&v, &b[4], sizeof v);
        out[0] = v;
    }
}

struct race_case {
    const char* name;
    std::function<void(int*, int*)> launch;
    const char* head;    // the report's first line
    const char* first;   // the earlier access: "thread (x,y,z) <verb> it"
    const char* second;  // the later one
};

TEST_F(RaceCheck, EachHazardIsReportedWithTheKernelBothThreadsAndTheVariable) {
    const race_case cases[] = {
        {"read after write, static",
         [](int* in, int* out) { QIRCU_LAUNCH(reverse_without_barrier_kf, 1, 64, in, out); },
         "Race reported: Read after write hazard in block (0,0,0) of kernel reverse_without_barrier_kf, "
         "__shared__ variable s, byte 124",
         "thread (31,0,0) wrote it", "thread (32,0,0) read it"},
        {"write after write", [](int*, int* out) { QIRCU_LAUNCH(one_slot_kf, 1, 32, out); },
         "Race reported: Write after write hazard in block (0,0,0) of kernel one_slot_kf, __shared__ variable slot, "
         "byte 0",
         "thread (0,0,0) wrote it", "thread (1,0,0) wrote it"},
        {"write after read, dynamic",
         [](int*, int* out) { QIRCU_LAUNCH_EX(shift_in_place_kf, 1, 32, 32 * sizeof(int), nullptr, out); },
         "Race reported: Write after read hazard in block (0,0,0) of kernel shift_in_place_kf, dynamic shared "
         "memory, byte 4",
         "thread (0,0,0) read it", "thread (1,0,0) wrote it"},
        {"__syncwarp between warps",
         [](int* in, int* out) {
             QIRCU_LAUNCH(syncwarp_across_warps_kf, 1, 64, out);
             (void)in;
         },
         "Race reported: Read after write hazard in block (0,0,0) of kernel syncwarp_across_warps_kf, __shared__ "
         "variable s, byte 0",
         "thread (0,0,0) wrote it", "thread (32,0,0) read it"},
        {"read after write, a namespace's variable",
         [](int* in, int* out) {
             QIRCU_LAUNCH(staged_neighbour_kf<int>, 1, 32, out);
             (void)in;
         },
         "Race reported: Read after write hazard in block (0,0,0) of kernel staged_neighbour_kf<int>, __shared__ "
         "variable staged, byte 0",
         "thread (0,0,0) wrote it", "thread (1,0,0) read it"},
        {"write after read, a compiled block's",
         [](int*, int* out) { QIRCU_LAUNCH(neighbour_through_helper_kf, 1, 32, out); },
         "Race reported: Write after read hazard in block (0,0,0) of kernel neighbour_through_helper_kf, __shared__ "
         "variable s, byte 4",
         "thread (0,0,0) read it", "thread (1,0,0) wrote it"},
        {"a tile's sync between tiles",
         [](int*, int* out) { QIRCU_LAUNCH(across_tiles_kf, 1, 128, out); },
         "Race reported: Read after write hazard in block (0,0,0) of kernel across_tiles_kf, __shared__ variable s, "
         "byte 508",
         "thread (127,0,0) wrote it", "thread (63,0,0) read it"},
        {"a grid-stride loop's rounds", [](int* in, int* out) { QIRCU_LAUNCH(unguarded_count_kf, 1, 32, in, 64, out); },
         "Race reported: Write after write hazard in block (0,0,0) of kernel unguarded_count_kf, __shared__ "
         "variable count, byte 0",
         "thread (0,0,0) wrote it", "thread (1,0,0) wrote it"},
        {"a byte of a word read whole", [](int*, int* out) { QIRCU_LAUNCH(bytes_then_word_kf, 1, 8, out); },
         "Race reported: Read after write hazard in block (0,0,0) of kernel bytes_then_word_kf, __shared__ "
         "variable b, byte 4",
         "thread (4,0,0) wrote it", "thread (5,0,0) read it"},
        {"a write between arrive and wait",
         [](int*, int* out) { QIRCU_LAUNCH(write_after_arrive_kf, 1, 32, out); },
         "Race reported: Read after write hazard in block (0,0,0) of kernel write_after_arrive_kf, __shared__ "
         "variable slots, byte 124",
         "thread (31,0,0) wrote it", "thread (30,0,0) read it"},
    };
    int* in = nullptr;
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&in, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 64; ++i) in[i] = i;
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch(in, out);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        // The block's threads run one after the other: the hazards come in
        // that order, each pair of instructions once. A compiled block may
        // hold copies of an access (a loop's nest for each way of a branch),
        // each its own instruction.
        const std::vector<std::string> reports = qircu_hostrt::take_check_reports();
        const std::regex expected(std::regex_replace(std::string(c.head), std::regex(R"([()])"), R"(\$&)") + "\n    " +
                                  std::regex_replace(std::string(c.first), std::regex(R"([()])"), R"(\$&)") +
                                  " at [^\n]+\n    " +
                                  std::regex_replace(std::string(c.second), std::regex(R"([()])"), R"(\$&)") +
                                  " at [^\n]+, no barrier between");
        int matching = 0;
        for (const std::string& r : reports) matching += std::regex_match(r, expected);
        EXPECT_GE(matching, 1) << ::testing::PrintToString(reports);
    }
    EXPECT_EQ(cudaFree(in), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

__global__ void reverse_kf(const int* in, int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = in[threadIdx.x];
    __syncthreads();
    out[threadIdx.x] = s[63 - threadIdx.x];
}

__global__ void tree_sum_kf(const int* in, int* out) {
    QIRCU_DYNAMIC_SHARED(int, s);
    s[threadIdx.x] = in[threadIdx.x];
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        __syncthreads();
        if (threadIdx.x < half) s[threadIdx.x] += s[threadIdx.x + half];
    }
    if (threadIdx.x == 0) *out = s[0];
}

__global__ void warp_exchange_kf(const int* in, int* out) {
    __shared__ int s[64];
    s[threadIdx.x] = in[threadIdx.x];
    __syncwarp();
    const unsigned int lane = threadIdx.x % 32;
    out[threadIdx.x] = s[threadIdx.x - lane + (31 - lane)] + __shfl_xor_sync(0xffffffffu, in[threadIdx.x], 1);
}

__global__ void shared_histogram_kf(const int* in, int* out) {
    __shared__ int bins[4];
    if (threadIdx.x < 4) bins[threadIdx.x] = 0;
    __syncthreads();
    atomicAdd(&bins[in[threadIdx.x] % 4], 1);
    __syncthreads();
    if (threadIdx.x < 4) out[threadIdx.x] = bins[threadIdx.x];
}

__global__ void tile_sum_kf(const int* in, int* out) {
    __shared__ int s[64];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<16> tile = cg::tiled_partition<16>(block);
    s[threadIdx.x] = in[threadIdx.x];
    block.sync();
    int v = s[63 - threadIdx.x];
    for (unsigned int offset = 8; offset > 0; offset /= 2) v += tile.shfl_down(v, offset);
    if (tile.thread_rank() == 0) atomicAdd(out, v);
}

// Each tile of 64 mirrors its values through shared memory; a reduction over
// the tile of 128 around them, then one over each tile of 64, exchange
// through the stand-in's own scratch.
__global__ void multi_warp_tiles_kf(const int* in, int* out) {
    __shared__ int s[128];
    const cg::thread_block block = cg::this_thread_block();
    const cg::thread_block_tile<64> t64 = cg::tiled_partition<64>(block);
    const cg::thread_block_tile<128> t128 = cg::tiled_partition<128>(block);
    s[threadIdx.x] = in[threadIdx.x % 64];
    t64.sync();
    const int mirrored = s[threadIdx.x - t64.thread_rank() + 63 - t64.thread_rank()];
    const int largest = cg::reduce(t128, mirrored, cg::greater<int>());
    const int sum = cg::reduce(t64, mirrored, cg::plus<int>());
    if (threadIdx.x == 0) out[0] = sum + largest;
}

// A grid-stride loop into a register, a counting barrier, a shared tree
// with a barrier a level, and shared atomics in another grid-stride loop.
__global__ void strided_tree_sum_kf(const int* in, int n, int* out) {
    __shared__ int s[64];
    __shared__ int odd;
    if (threadIdx.x == 0) odd = 0;
    int sum = 0;
    for (int i = static_cast<int>(threadIdx.x); i < n; i += static_cast<int>(blockDim.x)) sum += in[i];
    s[threadIdx.x] = sum;
    const int adding = __syncthreads_count(sum != 0);
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (threadIdx.x < half) s[threadIdx.x] += s[threadIdx.x + half];
        __syncthreads();
    }
    for (int i = static_cast<int>(threadIdx.x); i < n; i += static_cast<int>(blockDim.x))
        if (in[i] % 2 != 0) atomicAdd(&odd, 1);
    __syncthreads();
    if (threadIdx.x == 0) out[0] = s[0] + 1000 * adding + 100000 * odd;
}

// Each thread writes its own byte of shared words, then one thread reads
// the words whole, after a barrier.
__global__ void byte_flags_kf(int* out) {
    __shared__ unsigned int words[16];
    unsigned char* bytes = reinterpret_cast<unsigned char*>(words);
    bytes[threadIdx.x] = static_cast<unsigned char>(threadIdx.x % 2);
    __syncthreads();
    if (threadIdx.x == 0) {
        int set = 0;
        for (unsigned int w : words) set += __popc(w);
        out[0] = set;
    }
}

// Split arrive and wait, then a phase that keeps the next writes from
// overtaking the reads, and a completion that counts the phases.
struct count_phases {
    int* phases;
    void operator()() noexcept { ++*phases; }
};

__global__ void split_barrier_kf(int* out) {
    __shared__ cuda::barrier<cuda::thread_scope_block, count_phases> bar;
    __shared__ int phases;
    __shared__ int slots[64];
    if (threadIdx.x == 0) {
        phases = 0;
        init(&bar, blockDim.x, count_phases{&phases});
    }
    __syncthreads();
    slots[threadIdx.x] = static_cast<int>(threadIdx.x);
    cuda::barrier<cuda::thread_scope_block, count_phases>::arrival_token token = bar.arrive();
    bar.wait(std::move(token));
    const int mirrored = slots[63 - threadIdx.x];
    bar.arrive_and_wait();
    slots[threadIdx.x] = 2 * mirrored;
    bar.arrive_and_wait();
    if (threadIdx.x == 0) out[0] = slots[1] + phases;
}

// The first warp produces four rounds through two stages, the second consumes them.
__global__ void producer_consumer_kf(const int* in, int* out) {
    __shared__ cuda::pipeline_shared_state<cuda::thread_scope_block, 2> state;
    __shared__ int buffer[2][32];
    const bool producer = threadIdx.x < 32;
    cuda::pipeline<cuda::thread_scope_block> pipe =
        cuda::make_pipeline(cg::this_thread_block(), &state,
                            producer ? cuda::pipeline_role::producer : cuda::pipeline_role::consumer);
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
        if (producer) {
            pipe.producer_acquire();
            cuda::memcpy_async(&buffer[k % 2][threadIdx.x], &in[threadIdx.x + k], sizeof(int), pipe);
            pipe.producer_commit();
        } else {
            pipe.consumer_wait();
            sum += buffer[k % 2][63 - threadIdx.x];
            pipe.consumer_release();
        }
    }
    if (!producer) atomicAdd(out, sum);
}

// Two warps each multiply a 16 x 16 matrix of ones by itself.
__global__ void wmma_kf(const __half* ones, int* out) {
    namespace wmma = nvcuda::wmma;
    __shared__ float product[2][256];
    wmma::fragment<wmma::matrix_a, 16, 16, 16, __half, wmma::row_major> a;
    wmma::fragment<wmma::matrix_b, 16, 16, 16, __half, wmma::col_major> b;
    wmma::fragment<wmma::accumulator, 16, 16, 16, float> c;
    wmma::load_matrix_sync(a, ones, 16);
    wmma::load_matrix_sync(b, ones, 16);
    wmma::fill_fragment(c, 0.0f);
    wmma::mma_sync(c, a, b, c);
    wmma::store_matrix_sync(product[threadIdx.x / 32], c, 16, wmma::mem_row_major);
    __syncthreads();
    if (threadIdx.x == 0) out[0] = static_cast<int>(product[0][0] + product[1][255]);
}

TEST_F(RaceCheck, KernelsWhoseAccessesAreOrderedGetNoReport) {
    int* in = nullptr;
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&in, 64 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, 64 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 64; ++i) in[i] = i;
    __half* ones = nullptr;
    ASSERT_EQ(cudaMallocManaged(&ones, 256 * sizeof(__half)), cudaSuccess);
    for (int i = 0; i < 256; ++i) ones[i] = __float2half(1.0f);
    const struct {
        const char* name;
        std::function<void()> launch;
        int expected;  // out[0]
    } cases[] = {
        {"reversal through a barrier", [&] { QIRCU_LAUNCH(reverse_kf, 2, 64, in, out); }, 63},
        {"tree sum in dynamic shared memory",
         [&] { QIRCU_LAUNCH_EX(tree_sum_kf, 2, 64, 64 * sizeof(int), nullptr, in, out); }, 2016},
        {"exchange within a warp after __syncwarp", [&] { QIRCU_LAUNCH(warp_exchange_kf, 1, 64, in, out); }, 32},
        {"grid-stride loops, a counting barrier, a tree and shared atomics",
         [&] { QIRCU_LAUNCH(strided_tree_sum_kf, 2, 16, in, 64, out); }, 2016 + 1000 * 16 + 100000 * 32},
        {"bytes of one word written by different threads", [&] { QIRCU_LAUNCH(byte_flags_kf, 1, 64, out); }, 32},
        {"shared atomics between barriers", [&] { QIRCU_LAUNCH(shared_histogram_kf, 1, 64, in, out); }, 16},
        {"cooperative groups",
         [&] {
             out[0] = 0;
             QIRCU_LAUNCH(tile_sum_kf, 1, 64, in, out);
         },
         2016},
        {"tiles of several warps", [&] { QIRCU_LAUNCH(multi_warp_tiles_kf, 1, 128, in, out); }, 2016 + 63},
        {"cuda::barrier", [&] { QIRCU_LAUNCH(split_barrier_kf, 1, 64, out); }, 2 * 62 + 3},
        {"cuda::pipeline of producers and consumers",
         [&] {
             out[0] = 0;
             QIRCU_LAUNCH(producer_consumer_kf, 1, 64, in, out);
         },
         4 * 496 + 32 * 6},
        {"wmma", [&] { QIRCU_LAUNCH(wmma_kf, 1, 64, ones, out); }, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(out[0], c.expected);
        EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    }
    EXPECT_EQ(cudaFree(ones), cudaSuccess);
    EXPECT_EQ(cudaFree(in), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

// Kernels that touch no shared memory, whose blocks keep the path they take
// with the check off: one element per thread behind a guard, a grid-stride
// loop, and a barrier and a shuffle with the halves of each pair swapped.
__global__ void scale_kf(const int* in, int* out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = 3 * in[i];
}

__global__ void stride_add_kf(const int* in, int* out, int n) {
    for (int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x); i < n;
         i += static_cast<int>(blockDim.x * gridDim.x))
        out[i] = in[i] + 1;
}

__global__ void swap_pairs_kf(const int* in, int* out) {
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    const int v = in[i];
    __syncthreads();
    out[i] = __shfl_xor_sync(0xffffffffu, v, 1);
}

TEST_F(RaceCheck, KernelsWithoutSharedMemoryComputeTheirResultsAndGetNoReport) {
    constexpr int n = 1000;
    int* in = nullptr;
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&in, 1024 * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMallocManaged(&out, 1024 * sizeof(int)), cudaSuccess);
    for (int i = 0; i < 1024; ++i) in[i] = i;
    const struct {
        const char* name;
        std::function<void()> launch;
        std::function<int(int)> expected;  // out[i]
    } cases[] = {
        {"one element per thread", [&] { QIRCU_LAUNCH(scale_kf, 8, 128, in, out, n); },
         [](int i) { return i < n ? 3 * i : -1; }},
        {"grid-stride loop", [&] { QIRCU_LAUNCH(stride_add_kf, 3, 64, in, out, n); },
         [](int i) { return i < n ? i + 1 : -1; }},
        {"barrier and shuffle", [&] { QIRCU_LAUNCH(swap_pairs_kf, 4, 256, in, out); },
         [](int i) { return i ^ 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 1024; ++i) out[i] = -1;
        c.launch();
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        std::vector<int> expected(1024);
        for (int i = 0; i < 1024; ++i) expected[i] = c.expected(i);
        EXPECT_EQ(std::vector<int>(out, out + 1024), expected);
        EXPECT_TRUE(qircu_hostrt::take_check_reports().empty());
    }
    EXPECT_EQ(cudaFree(in), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

}  // namespace
