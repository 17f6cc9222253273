// Kernels of every shape the kernel compiler handles, and one it refuses
// (warp shuffles), each run with fixed inputs. Floating-point sums keep the
// order the GPU's kernels give them, so both paths must agree bit for bit.
#include "kernel_paths.hpp"

#include <cuda_runtime.h>

#include <vector>

namespace {

template <typename T>
struct device_buffer {
    T* data = nullptr;
    int size;
    explicit device_buffer(int n, const std::vector<T>& initial = {}) : size(n) {
        cudaMalloc(&data, sizeof(T) * n);
        if (initial.empty())
            cudaMemset(data, 0, sizeof(T) * n);
        else
            cudaMemcpy(data, initial.data(), sizeof(T) * n, cudaMemcpyHostToDevice);
    }
    ~device_buffer() { cudaFree(data); }
    device_buffer(const device_buffer&) = delete;
    device_buffer& operator=(const device_buffer&) = delete;
    std::vector<T> read() const {
        cudaDeviceSynchronize();
        std::vector<T> out(size);
        cudaMemcpy(out.data(), data, sizeof(T) * size, cudaMemcpyDeviceToHost);
        return out;
    }
};

std::vector<float> ramp(int n, float scale) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = scale * static_cast<float>(i % 97) + 0.1f * static_cast<float>(i % 13);
    return v;
}

__global__ void saxpy_guarded_kf(int n, float a, const float* x, float* y) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) y[i] = a * x[i] + y[i];
}

__global__ void saxpy_grid_stride_kf(int n, float a, const float* x, float* y) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) y[i] = a * x[i] + y[i];
}

// A guard whose index may wrap past INT_MAX within the block.
__global__ void guard_near_wrap_kf(int offset, int n, int* out) {
    const int i = offset + threadIdx.x;
    if (i < n) out[threadIdx.x] = 1;
}

// Each thread's own sum, in its own order.
__global__ void stride_sums_kf(const float* in, int n, float* out) {
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i];
    out[blockIdx.x * blockDim.x + threadIdx.x] = s;
}

// Trip counts that differ from thread to thread, and a second loop (64-bit
// index) that the threads reach from the first at different rounds.
__global__ void uneven_strides_kf(const float* in, int n, float* out) {
    float s = 0;
    const int limit = n - 13 * static_cast<int>(threadIdx.x % 7);
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < limit; i += blockDim.x * gridDim.x) s = s * 0.5f + in[i];
    float t = 0;
    const size_t stride = static_cast<size_t>(blockDim.x) * gridDim.x;
    for (size_t j = blockIdx.x * blockDim.x + threadIdx.x; j < static_cast<size_t>(n); j += stride) t += in[j] * s;
    out[blockIdx.x * blockDim.x + threadIdx.x] = s + t;
}

// A start read from memory, and a loop that threads leave early.
__global__ void stride_until_kf(const float* in, int n, float limit, float* out) {
    const int first = blockIdx.x * blockDim.x + threadIdx.x + static_cast<int>(in[threadIdx.x % 3]) % 3;
    float s = 0;
    for (int i = first; i < n; i += blockDim.x * gridDim.x) {
        if (s > limit) break;
        s += in[i];
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = s;
}

// The first warp reaches the loop through a shuffle, the others straight
// away: they run the loop rounds apart.
__global__ void stride_after_shuffle_kf(const float* in, int n, float* out) {
    float v = 1.0f + static_cast<float>(threadIdx.x % 5);
    if (threadIdx.x < 32) v = __shfl_xor_sync(0xffffffffu, v, 1) * 0.5f;
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i] * v;
    out[blockIdx.x * blockDim.x + threadIdx.x] = s;
}

// A grid-stride loop, then a tree over the block's sums, a barrier a level.
__global__ void stride_tree_sum_kf(const float* in, int n, float* out) {
    __shared__ float partial[256];
    const unsigned int t = threadIdx.x;
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + t; i < n; i += blockDim.x * gridDim.x) s += in[i];
    partial[t] = s;
    __syncthreads();
    for (unsigned int half = blockDim.x / 2; half > 0; half /= 2) {
        if (t < half) partial[t] += partial[t + half];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

__global__ void tree_sum_kf(const float* in, float* out) {
    __shared__ float partial[256];
    const unsigned int t = threadIdx.x;
    partial[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned int s = blockDim.x / 2; s > 0; s >>= 1) {
        if (t < s) partial[t] += partial[t + s];
        __syncthreads();
    }
    if (t == 0) out[blockIdx.x] = partial[0];
}

constexpr int tile = 16;

__global__ void transpose_kf(const float* in, float* out, int width, int height) {
    __shared__ float cell[tile][tile + 1];
    int x = blockIdx.x * tile + threadIdx.x;
    int y = blockIdx.y * tile + threadIdx.y;
    if (x < width && y < height) cell[threadIdx.y][threadIdx.x] = in[y * width + x];
    __syncthreads();
    x = blockIdx.y * tile + threadIdx.x;
    y = blockIdx.x * tile + threadIdx.y;
    if (x < height && y < width) out[y * height + x] = cell[threadIdx.x][threadIdx.y];
}

// Hillis-Steele inclusive scan: two barriers a step, values kept across them.
__global__ void block_scan_kf(const int* in, int* out) {
    __shared__ int buffer[2][512];
    const int t = threadIdx.x;
    int from = 0;
    buffer[from][t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (int offset = 1; offset < static_cast<int>(blockDim.x); offset *= 2) {
        const int value = buffer[from][t] + (t >= offset ? buffer[from][t - offset] : 0);
        __syncthreads();
        buffer[1 - from][t] = value;
        from = 1 - from;
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + t] = buffer[from][t];
}

// The same scan on unsigned indices, in place: `t - offset` is taken only
// where it does not wrap; the first step's offset is a constant.
__global__ void unsigned_scan_kf(const float* in, float* out) {
    __shared__ float values[512];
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
    out[i] = values[t] + (t >= 1 ? values[t - 1] : 0.0f);
}

__global__ void histogram_kf(const unsigned char* data, int n, unsigned int* bins) {
    __shared__ unsigned int local[256];
    // Each bin zeroed by one thread of the block, whichever row it is in.
    for (int b = threadIdx.x + blockDim.x * threadIdx.y; b < 256; b += blockDim.x * blockDim.y) local[b] = 0;
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) atomicAdd(&local[data[i]], 1u);
    __syncthreads();
    for (int b = threadIdx.x; b < 256; b += blockDim.x) atomicAdd(&bins[b], local[b]);
}

// What each shared atomic returned, summed per bin: 0 + 1 + ... + (count - 1)
// whichever order the threads take their turns in.
__global__ void shared_tickets_kf(const unsigned char* data, int n, unsigned int* out) {
    __shared__ unsigned int counts[64];
    __shared__ unsigned int tickets[64];
    for (int b = threadIdx.x; b < 64; b += blockDim.x) {
        counts[b] = 0;
        tickets[b] = 0;
    }
    __syncthreads();
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        const unsigned int b = data[i] % 64;
        atomicAdd(&tickets[b], atomicAdd(&counts[b], 1u));
    }
    __syncthreads();
    for (int b = threadIdx.x; b < 64; b += blockDim.x) {
        atomicAdd(&out[b], counts[b]);
        atomicAdd(&out[64 + b], tickets[b]);
    }
}

// An unsigned grid-stride loop whose indices may wrap past zero within a
// block, where the wrapped threads stop: each thread's iterations and the
// last index it saw.
__global__ void wrapping_strides_kf(unsigned int base, unsigned int limit, unsigned int* out) {
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    unsigned int count = 0;
    unsigned int last = 0;
    for (unsigned int i = base + t; i < limit; i += blockDim.x * gridDim.x) {
        ++count;
        last = i;
        if (i < 4096) break;
    }
    out[2 * t] = count;
    out[2 * t + 1] = last;
}

// A signed grid-stride loop up to and including `last`, from a start that
// may be negative.
__global__ void inclusive_strides_kf(int first, int last, int* out) {
    const int t = blockIdx.x * blockDim.x + threadIdx.x;
    int count = 0;
    int sum = 0;
    for (int i = first + t; i <= last; i += blockDim.x * gridDim.x) {
        ++count;
        sum += i;
    }
    out[2 * t] = count;
    out[2 * t + 1] = sum;
}

// The loop of stride_rounds, its index signed or unsigned: a signed index
// past INT_MAX comes back negative and passes its test again. A thread that
// leaves early notes where, so that the loop keeps its exit test alone.
template <typename Index>
__device__ void count_rounds(Index first, unsigned int step, Index limit, Index floor, int leave, unsigned int* out) {
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    unsigned int count = 0;
    unsigned int sum = 0;
    for (Index i = static_cast<Index>(static_cast<unsigned int>(first) + blockIdx.x * blockDim.x + threadIdx.x); i < limit;
         i = static_cast<Index>(static_cast<unsigned int>(i) + step)) {
        ++count;
        sum += static_cast<unsigned int>(i);
        if (i < floor || static_cast<int>(i % 7) == leave) {
            out[3 * t + 2] = static_cast<unsigned int>(i);
            break;
        }
    }
    out[3 * t] = count;
    out[3 * t + 1] = sum;
}

__global__ void signed_rounds_kf(int first, unsigned int step, int limit, int floor, int leave, unsigned int* out) {
    count_rounds(first, step, limit, floor, leave, out);
}

__global__ void unsigned_rounds_kf(unsigned int first, unsigned int step, unsigned int limit, unsigned int floor, int leave,
                                   unsigned int* out) {
    count_rounds(first, step, limit, floor, leave, out);
}

__global__ void barrier_votes_kf(int* out) {
    const int t = threadIdx.x;
    const int count = __syncthreads_count(t % 3 == 0);
    const int all = __syncthreads_and(t < 1000);
    const int none = __syncthreads_and(t != 5);
    const int any = __syncthreads_or(t == 17);
    out[4 * t] = count;
    out[4 * t + 1] = all;
    out[4 * t + 2] = none;
    out[4 * t + 3] = any;
}

// A private array indexed at run time lives across the barriers.
__global__ void private_array_kf(double* out) {
    __shared__ double seen[128];
    double mine[8];
    const int t = threadIdx.x;
    for (int k = 0; k < 8; ++k) mine[k] = 1.0 / (t + k + 1);
    seen[t] = mine[t % 8];
    __syncthreads();
    double sum = 0;
    for (int k = 0; k < 8; ++k) sum += mine[(t + k) % 8] * seen[(t + k) % blockDim.x];
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = sum + mine[(t * 3) % 8];
}

__global__ void warp_sum_kf(const float* in, float* out) {
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int offset = 16; offset > 0; offset /= 2) v += __shfl_down_sync(0xffffffffu, v, offset);
    if (threadIdx.x % 32 == 0) out[(blockIdx.x * blockDim.x + threadIdx.x) / 32] = v;
}

// Votes, matches and reductions over whole and partial warps.
__global__ void warp_votes_kf(unsigned int* out) {
    const unsigned int t = threadIdx.x;
    const unsigned int mask = __activemask();
    unsigned int* mine = out + 6 * (blockIdx.x * blockDim.x + t);
    mine[0] = __ballot_sync(0xffffffffu, t % 3 == 0);
    mine[1] = __any_sync(0xffffffffu, t == 40);
    mine[2] = __all_sync(0xffffffffu, t < 1000);
    mine[3] = __match_any_sync(0xffffffffu, t / 5);
    mine[4] = __reduce_add_sync(0xffffffffu, t);
    mine[5] = __shfl_xor_sync(0xffffffffu, t * 7u, 3, 16) + mask;
}

// What the kernel compiler refuses: a call into the runtime that it cannot see through.
__global__ void active_mask_kf(unsigned int* out) { out[threadIdx.x] = __activemask(); }

// Thread 0 waits for the flag that the block's last thread raises, with
// nothing but volatile loads: on a GPU every warp keeps running.
__global__ void volatile_handoff_kf(volatile int* flag, int* seen) {
    if (threadIdx.x == 0) {
        while (*flag == 0) {
        }
        *seen = 1;
    } else if (threadIdx.x == blockDim.x - 1) {
        *flag = 1;
    }
}

__global__ void dynamic_reversal_kf(const float* in, float* out) {
    extern __shared__ float staged[];
    const int t = threadIdx.x;
    staged[t] = in[blockIdx.x * blockDim.x + t];
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = staged[blockDim.x - 1 - t];
}

// A loop of the launch's trip count with barriers in it and a guarded store
// after it; `scale` and `r` are the block's, changed between the barriers.
__global__ void uniform_rounds_kf(const float* in, float* out, int rounds) {
    __shared__ float cell[256];
    const int t = threadIdx.x;
    float mine = in[blockIdx.x * blockDim.x + t];
    float scale = 1.0f;
    for (int r = 0; r < rounds; ++r) {
        cell[t] = mine * scale;
        __syncthreads();
        mine += cell[(t + r + 1) % blockDim.x];
        scale *= 0.5f;
        __syncthreads();
    }
    if (t % 3 != 0) out[blockIdx.x * blockDim.x + t] = mine + scale;
}

// A block-uniform value (`scale`, from a loop of the launch's trip count)
// lives across a grid-stride loop that threads leave after different
// rounds, and across the barrier after it.
__global__ void stride_then_barrier_kf(const float* in, int n, int reps, float* out) {
    __shared__ float sums[256];
    float scale = 1.0f;
    for (int k = 0; k < reps; ++k) scale *= 1.5f;
    float s = 0;
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) s += in[i] * scale;
    sums[threadIdx.x] = s;
    __syncthreads();
    out[blockIdx.x * blockDim.x + threadIdx.x] = sums[blockDim.x - 1 - threadIdx.x] * scale;
}

// Halves each value until the block's vote says all are below one: the
// loop's exit is a counting barrier's result, the same for every thread.
__global__ void vote_loop_kf(const float* in, float* out, int* rounds) {
    const int t = threadIdx.x;
    float v = in[blockIdx.x * blockDim.x + t];
    int r = 0;
    while (__syncthreads_or(v >= 1.0f)) {
        v *= 0.5f;
        ++r;
    }
    const int counted = __syncthreads_count(v > 0.25f);
    out[blockIdx.x * blockDim.x + t] = v + static_cast<float>(counted);
    if (t == 0) rounds[blockIdx.x] = r;
}

// Whole blocks leave before the barriers, all their threads at once, and in
// the loop too once the round passes the block's own number.
__global__ void uniform_exit_kf(const float* in, float* out, int live_blocks) {
    __shared__ float staged[256];
    if (static_cast<int>(blockIdx.x) >= live_blocks) return;
    const int t = threadIdx.x;
    float v = in[blockIdx.x * blockDim.x + t];
    for (int round = 0;; ++round) {
        staged[t] = v;
        __syncthreads();
        v += staged[blockDim.x - 1 - t];
        if (round == static_cast<int>(blockIdx.x)) break;
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + t] = v;
}

// Threads past `live` leave before the barrier; the others read what they
// left in shared memory.
__global__ void divergent_exit_kf(const float* in, float* out, int live) {
    __shared__ float staged[256];
    const int t = threadIdx.x;
    staged[t] = in[blockIdx.x * blockDim.x + t];
    if (t >= live) return;
    __syncthreads();
    out[blockIdx.x * blockDim.x + t] = staged[blockDim.x - 1 - t] + staged[t];
}

// Shuffles in a loop of the launch's trip count, the warps' sums exchanged
// through shared memory between barriers.
__global__ void warp_rounds_kf(const float* in, float* out, int rounds) {
    __shared__ float sums[8];
    const unsigned int warp = threadIdx.x / 32;
    float v = in[blockIdx.x * blockDim.x + threadIdx.x];
    for (int r = 0; r < rounds; ++r) {
        for (int offset = 16; offset > 0; offset /= 2) v += __shfl_xor_sync(0xffffffffu, v, offset);
        if (threadIdx.x % 32 == 0) sums[warp] = v;
        __syncthreads();
        v = v * 0.25f + sums[(warp + 1) % (blockDim.x / 32)];
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// Each thread's place in a 3-D grid of 3-D blocks: the blocks that run as
// one pass each keep their own blockIdx.
__global__ void grid_coordinates_kf(unsigned int* out) {
    const unsigned int block = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned int thread = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    out[block * blockDim.x * blockDim.y * blockDim.z + thread] =
        (blockIdx.x * 7u + blockIdx.y * 131u + blockIdx.z * 1009u) * 4096u + thread;
}

// Odd blocks return at once; the others' results depend on their number in
// ways that consecutive blocks do not share.
__global__ void block_dependent_kf(const float* in, float* out) {
    if (blockIdx.x % 2 == 1) return;
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    out[i] = in[i] * static_cast<float>(blockIdx.x % 5) + (blockIdx.x == 0 ? 1.0f : 0.0f);
}

// A grid-stride loop over a 2-D grid of blocks.
__global__ void stride_2d_kf(const float* in, int n, float* out) {
    const int block = blockIdx.y * gridDim.x + blockIdx.x;
    float s = 0;
    for (int i = block * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x * gridDim.y) s = s * 0.75f + in[i];
    out[block * blockDim.x + threadIdx.x] = s;
}

// Scratch in dynamic shared memory, each thread its own element, no barrier:
// the blocks of a run would share it, so each block runs alone.
__global__ void shared_scratch_kf(const float* in, float* out) {
    extern __shared__ float scratch[];
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    scratch[threadIdx.x] = in[i] * 2.0f;
    out[i] = scratch[threadIdx.x] + 1.0f;
}

// A guard whose index wraps past INT_MAX within one block of the grid.
__global__ void guard_wrap_in_grid_kf(int offset, int n, int* out) {
    const int i = static_cast<int>(static_cast<unsigned int>(offset) + blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[blockIdx.x * blockDim.x + threadIdx.x] = 1 + static_cast<int>(blockIdx.x);
}

}  // namespace

namespace QIRCU_KERNEL_PATH {

std::vector<unsigned int> grid_coordinates(int grid_x, int grid_y, int grid_z, int block_x, int block_y, int block_z) {
    device_buffer<unsigned int> out(grid_x * grid_y * grid_z * block_x * block_y * block_z);
    grid_coordinates_kf<<<dim3(grid_x, grid_y, grid_z), dim3(block_x, block_y, block_z)>>>(out.data);
    return out.read();
}

std::vector<float> block_dependent(int blocks, int threads) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.4f)), out(blocks * threads);
    block_dependent_kf<<<blocks, threads>>>(in.data, out.data);
    return out.read();
}

std::vector<float> strides_2d(int grid_x, int grid_y, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(grid_x * grid_y * threads);
    stride_2d_kf<<<dim3(grid_x, grid_y), threads>>>(in.data, n, out.data);
    return out.read();
}

std::vector<float> shared_scratch(int blocks, int threads) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.9f)), out(blocks * threads);
    shared_scratch_kf<<<blocks, threads, threads * sizeof(float)>>>(in.data, out.data);
    return out.read();
}

std::vector<int> guards_wrap_in_grid(int offset, int n, int blocks) {
    device_buffer<int> out(blocks * 64);
    guard_wrap_in_grid_kf<<<blocks, 64>>>(offset, n, out.data);
    return out.read();
}

std::vector<float> saxpy_guarded(int n) {
    device_buffer<float> x(n, ramp(n, 0.5f)), y(n, ramp(n, 0.25f));
    saxpy_guarded_kf<<<(n + 127) / 128, 128>>>(n, 1.5f, x.data, y.data);
    return y.read();
}

std::vector<float> saxpy_grid_stride(int n) {
    device_buffer<float> x(n, ramp(n, 0.5f)), y(n, ramp(n, 0.25f));
    saxpy_grid_stride_kf<<<7, 96>>>(n, -2.5f, x.data, y.data);
    return y.read();
}

std::vector<int> guards_near_wrap(int offset, int n) {
    device_buffer<int> out(64);
    guard_near_wrap_kf<<<1, 64>>>(offset, n, out.data);
    return out.read();
}

std::vector<float> stride_sums(int blocks, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(blocks * threads);
    stride_sums_kf<<<blocks, threads>>>(in.data, n, out.data);
    return out.read();
}

std::vector<float> uneven_strides(int blocks, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(blocks * threads);
    uneven_strides_kf<<<blocks, threads>>>(in.data, n, out.data);
    return out.read();
}

std::vector<float> strides_until(int blocks, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(blocks * threads);
    stride_until_kf<<<blocks, threads>>>(in.data, n, 40.0f, out.data);
    return out.read();
}

std::vector<float> strides_after_shuffle(int blocks, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(blocks * threads);
    stride_after_shuffle_kf<<<blocks, threads>>>(in.data, n, out.data);
    return out.read();
}

std::vector<float> stride_tree_sums(int blocks, int threads, int n) {
    device_buffer<float> in(n, ramp(n, 0.37f)), out(blocks);
    stride_tree_sum_kf<<<blocks, threads>>>(in.data, n, out.data);
    return out.read();
}

std::vector<float> tree_sums(int blocks, int threads) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.37f)), out(blocks);
    tree_sum_kf<<<blocks, threads>>>(in.data, out.data);
    return out.read();
}

std::vector<float> transposed(int width, int height) {
    device_buffer<float> in(width * height, ramp(width * height, 1.0f)), out(width * height);
    transpose_kf<<<dim3((width + tile - 1) / tile, (height + tile - 1) / tile), dim3(tile, tile)>>>(in.data, out.data,
                                                                                                  width, height);
    return out.read();
}

std::vector<int> block_scans(int blocks, int threads) {
    std::vector<int> values(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) values[i] = (i * 7919) % 23 - 11;
    device_buffer<int> in(blocks * threads, values), out(blocks * threads);
    block_scan_kf<<<blocks, threads>>>(in.data, out.data);
    return out.read();
}

std::vector<unsigned int> histogram(int blocks, int threads, int rows, int n, int spread) {
    std::vector<unsigned char> bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = histogram_byte(i, spread);
    device_buffer<unsigned char> data(n, bytes);
    device_buffer<unsigned int> bins(256);
    histogram_kf<<<blocks, dim3(threads, rows)>>>(data.data, n, bins.data);
    return bins.read();
}

std::vector<unsigned int> shared_tickets(int blocks, int threads, int n, int spread) {
    std::vector<unsigned char> bytes(n);
    for (int i = 0; i < n; ++i) bytes[i] = histogram_byte(i, spread);
    device_buffer<unsigned char> data(n, bytes);
    device_buffer<unsigned int> out(128);
    shared_tickets_kf<<<blocks, threads>>>(data.data, n, out.data);
    return out.read();
}

std::vector<unsigned int> wrapping_strides(int blocks, int threads, unsigned int base, unsigned int limit) {
    device_buffer<unsigned int> out(2 * blocks * threads);
    wrapping_strides_kf<<<blocks, threads>>>(base, limit, out.data);
    return out.read();
}

std::vector<int> inclusive_strides(int blocks, int threads, int first, int last) {
    device_buffer<int> out(2 * blocks * threads);
    inclusive_strides_kf<<<blocks, threads>>>(first, last, out.data);
    return out.read();
}

std::vector<unsigned int> rounds(const stride_rounds<int>& loop) {
    device_buffer<unsigned int> out(3 * loop.blocks * loop.threads);
    signed_rounds_kf<<<loop.blocks, loop.threads>>>(loop.first, loop.step, loop.limit, loop.floor, loop.leave, out.data);
    return out.read();
}

std::vector<unsigned int> rounds(const stride_rounds<unsigned int>& loop) {
    device_buffer<unsigned int> out(3 * loop.blocks * loop.threads);
    unsigned_rounds_kf<<<loop.blocks, loop.threads>>>(loop.first, loop.step, loop.limit, loop.floor, loop.leave, out.data);
    return out.read();
}

std::vector<float> strided_saxpy(int blocks, int threads, int n) {
    std::vector<float> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.5f * static_cast<float>(i % 97);
        y[i] = 0.25f * static_cast<float>(i % 13);
    }
    device_buffer<float> dx(n, x), dy(n, y);
    saxpy_grid_stride_kf<<<blocks, threads>>>(n, -2.5f, dx.data, dy.data);
    return dy.read();
}

std::vector<int> barrier_votes(int threads) {
    device_buffer<int> out(4 * threads);
    barrier_votes_kf<<<1, threads>>>(out.data);
    return out.read();
}

std::vector<double> private_arrays_across_barriers(int blocks, int threads) {
    device_buffer<double> out(blocks * threads);
    private_array_kf<<<blocks, threads>>>(out.data);
    return out.read();
}

std::vector<float> warp_sums(int blocks) {
    device_buffer<float> in(blocks * 64, ramp(blocks * 64, 0.3f)), out(blocks * 2);
    warp_sum_kf<<<blocks, 64>>>(in.data, out.data);
    return out.read();
}

std::vector<unsigned int> warp_votes(int blocks, int threads) {
    device_buffer<unsigned int> out(6 * blocks * threads);
    warp_votes_kf<<<blocks, threads>>>(out.data);
    return out.read();
}

std::vector<unsigned int> active_masks(int threads) {
    device_buffer<unsigned int> out(threads);
    active_mask_kf<<<1, threads>>>(out.data);
    return out.read();
}

int volatile_handoff(int threads) {
    device_buffer<int> flag(1), seen(1);
    volatile_handoff_kf<<<1, threads>>>(flag.data, seen.data);
    return seen.read()[0];
}

std::vector<float> dynamic_shared_reversal(int blocks, int threads) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.7f)), out(blocks * threads);
    dynamic_reversal_kf<<<blocks, threads, threads * sizeof(float)>>>(in.data, out.data);
    return out.read();
}

std::vector<float> uniform_rounds(int blocks, int threads, int rounds) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.3f)), out(blocks * threads);
    uniform_rounds_kf<<<blocks, threads>>>(in.data, out.data, rounds);
    return out.read();
}

vote_loop_result vote_loop(int blocks, int threads) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.11f)), out(blocks * threads);
    device_buffer<int> rounds(blocks);
    vote_loop_kf<<<blocks, threads>>>(in.data, out.data, rounds.data);
    return {out.read(), rounds.read()};
}

std::vector<float> uniform_exit(int blocks, int threads, int live_blocks) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.6f)), out(blocks * threads);
    uniform_exit_kf<<<blocks, threads>>>(in.data, out.data, live_blocks);
    return out.read();
}

std::vector<float> divergent_exit(int blocks, int threads, int live) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.45f)), out(blocks * threads);
    divergent_exit_kf<<<blocks, threads>>>(in.data, out.data, live);
    return out.read();
}

std::vector<float> warp_rounds(int blocks, int threads, int rounds) {
    device_buffer<float> in(blocks * threads, ramp(blocks * threads, 0.2f)), out(blocks * threads);
    warp_rounds_kf<<<blocks, threads>>>(in.data, out.data, rounds);
    return out.read();
}

std::vector<float> stride_then_barrier(int n, int reps) {
    device_buffer<float> in(n, ramp(n, 0.05f)), out(3 * 64);
    stride_then_barrier_kf<<<3, 64>>>(in.data, n, reps, out.data);
    return out.read();
}

std::vector<float> unsigned_scans(int blocks, int threads) {
    std::vector<float> values(blocks * threads);
    for (int i = 0; i < blocks * threads; ++i) values[i] = static_cast<float>((i * 7919) % 23 - 11);
    device_buffer<float> in(blocks * threads, values), out(blocks * threads);
    unsigned_scan_kf<<<blocks, threads>>>(in.data, out.data);
    return out.read();
}

}  // namespace QIRCU_KERNEL_PATH
