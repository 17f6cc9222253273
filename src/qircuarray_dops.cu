#include "qircuarray_dops.hpp"

#include "qircu_random.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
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

#if defined(QIRCU_BACKEND_HOST)
// The host backend runs the buffer kernels' device threads in runs of
// consecutive threads that walk the buffer row by row (one element per thread
// and row), each thread keeping its own order of operations: the kernels'
// results, bit for bit, with contiguous loads instead of one strided walk per
// thread. Each function takes the run first .. last - 1 of `threads` threads.
namespace host_runs {

constexpr long long lanes = 512;  // threads whose running values are kept together

// Rows lie a whole grid apart: ask for the next one while this one is read.
template <typename T>
void prefetch_row(const T* row, long long count) {
    for (long long j = 0; j < count; j += 64 / static_cast<long long>(sizeof(T))) __builtin_prefetch(row + j);
}

template <typename T>
void setall(long long first, long long last, long long threads, T* buffer, int N, T value) {
    for (long long base = first; base < N; base += threads) {
        const long long end = std::min<long long>(N, base - first + last);
        for (long long i = base; i < end; ++i) buffer[i] = value;
    }
}

template <typename T>
void sum(long long first, long long last, long long threads, T* buffer, int N, T* sums) {
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        T running[lanes];
        for (long long j = 0; j < width; ++j) running[j] = T(0);
        for (long long base = lane0; base < N; base += threads) {
            const long long count = std::min<long long>(width, N - base);
            const T* row = buffer + base;
            prefetch_row(row + threads, count);
            for (long long j = 0; j < count; ++j) running[j] = running[j] + row[j];
        }
        for (long long j = 0; j < width; ++j) sums[lane0 + j] = running[j];
    }
}

template <typename T>
void minmax(long long first, long long last, long long threads, T* buffer, int N, T* maxs, T* mins) {
    for (long long lane0 = first; lane0 < last && lane0 < N; lane0 += lanes) {
        const long long active = std::min<long long>(std::min(lanes, last - lane0), N - lane0);
        T mx[lanes];
        T mn[lanes];
        for (long long j = 0; j < active; ++j) mx[j] = mn[j] = buffer[lane0 + j];
        for (long long base = lane0 + threads; base < N; base += threads) {
            const long long count = std::min<long long>(active, N - base);
            const T* row = buffer + base;
            prefetch_row(row + threads, count);
            for (long long j = 0; j < count; ++j) {
                if (row[j] > mx[j]) mx[j] = row[j];
                if (row[j] < mn[j]) mn[j] = row[j];
            }
        }
        for (long long j = 0; j < active; ++j) {
            maxs[lane0 + j] = mx[j];
            mins[lane0 + j] = mn[j];
        }
    }
}

template <float (*draw)(int*)>
void random_fill(long long first, long long last, long long threads, float* buffer, int N, int* seeds) {
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        int seed[lanes];
        for (long long j = 0; j < width; ++j) seed[j] = seeds[lane0 + j];
        for (long long base = lane0; base < N; base += threads) {
            const long long count = std::min<long long>(width, N - base);
            float* row = buffer + base;
            for (long long j = 0; j < count; ++j) {
                // A local copy per lane keeps the seeds out of memory the row could alias.
                int lane_seed = seed[j];
                row[j] = draw(&lane_seed);
                seed[j] = lane_seed;
            }
        }
    }
}

}  // namespace host_runs

// A normal deviate costs about as much as this many element updates.
constexpr long long normal_deviate_cost = 16;

// `work`: the grid's cost in simple element updates, for the stand-in's choice
// between the caller's thread and the worker pool.
#define QIRCU_BUFFER_LAUNCH(kernel, runs, grid, block, work, ...) \
    ::qircu_hostrt::launch_thread_ranges((grid), (block), (work), runs, __VA_ARGS__)
#else
#define QIRCU_BUFFER_LAUNCH(kernel, runs, grid, block, work, ...) QIRCU_LAUNCH(kernel, grid, block, __VA_ARGS__)
#endif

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
    QIRCU_BUFFER_LAUNCH(dbuff_setall_kf<T>, host_runs::setall<T>, nblocks, nthreads, N, buffer, N, value);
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
    QIRCU_BUFFER_LAUNCH(dbuff_sum_kf<T>, host_runs::sum<T>, geometry.blocks, geometry.threads, N, buffer, N,
                        device_sums);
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
    QIRCU_BUFFER_LAUNCH(dbuff_minmax_kf<T>, host_runs::minmax<T>, geometry.blocks, geometry.threads, N, buffer, N,
                        device_maxs, device_mins);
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

// table[j] = dpr32_nextseed(table[j - 1] + j + 1) with table[-1] = start.
// A step maps x to (25137 (x + j + 1) + 1) mod 2^29, an affine map, and eight
// steps compose to x -> (A x + C0 + C1 j) mod 2^29: after the first eight
// entries, eight interleaved chains each jump eight steps at once. The
// values are those of the one-step recurrence, computed without its
// step-after-step dependency.
void build_seed_table(int start, int count, int* table) {
    constexpr int jump = 8;
    int x = start;
    for (int j = 0; j < count && j < jump; ++j) {
        x = static_cast<int>(static_cast<unsigned int>(x) + static_cast<unsigned int>(j) + 1u);
        dpr32_nextseed(&x);
        table[j] = x;
    }
    // Arithmetic modulo 2^32, reduced modulo 2^29 at the end: 2^29 divides 2^32.
    const unsigned int a = static_cast<unsigned int>(dpr32_mult);
    const unsigned int mask = static_cast<unsigned int>(dpr32_mod) - 1u;
    unsigned int a_power = 1;  // a^(jump - m) for m from jump down to 1
    unsigned int c0 = 0;
    unsigned int c1 = 0;
    for (int m = jump; m >= 1; --m) {
        c0 += a_power * (a * static_cast<unsigned int>(m + 1) + 1u);
        c1 += a_power * a;
        a_power *= a;
    }
    const unsigned int a_jump = a_power;
    for (int j = jump; j < count; ++j) {
        const unsigned int from = static_cast<unsigned int>(table[j - jump]);
        const unsigned int step = static_cast<unsigned int>(j - jump);
        table[j] = static_cast<int>((a_jump * from + c0 + c1 * step) & mask);
    }
}

// Shared body of the dpr32 fills: derives one seed per launched thread on the
// host, uploads the table, advances the caller's seed and runs the kernel.
void dbuff_rand_dpr32_fill(const char* operation, bool normal, float* buffer, int N, int* seed, int nblocks,
                           int nthreads) {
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
    const int start = seed != nullptr ? *seed : 1;
    build_seed_table(start, count, host_seeds);
    cudaMemcpy(device_seeds, host_seeds, static_cast<std::size_t>(count) * sizeof(int), cudaMemcpyHostToDevice);
    if (seed != nullptr) *seed = count > 0 ? host_seeds[count - 1] : start;
    if (normal) {
        QIRCU_BUFFER_LAUNCH(dbuff_rand_dpr32n_kf, host_runs::random_fill<dpr32_randnf>, nblocks, nthreads,
                            normal_deviate_cost * N, buffer, N, device_seeds);
    } else {
        QIRCU_BUFFER_LAUNCH(dbuff_rand_dpr32_kf, host_runs::random_fill<dpr32_randf>, nblocks, nthreads, N, buffer, N,
                            device_seeds);
    }
    cudaDeviceSynchronize();
    report_pending_error(operation);
    cudaFree(device_seeds);
    delete[] host_seeds;
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32", false, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32n", true, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

template __global__ void dbuff_setall_kf<float>(float*, int, float);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);

}  // namespace qircuda

namespace qircuda {

namespace {

// Shape product with the record's rule, saturating at INT64_MAX on overflow
// (which then never matches a buffer length).
long long record_element_count(const cuarray<int>& shape) {
    long long product = 1;
    bool overflowed = false;
    for (int k = 0; k < shape.length; ++k) {
        const int size = shape.data[k];
        if (size <= 0) return 0;
        if (!overflowed && __builtin_mul_overflow(product, static_cast<long long>(size), &product)) overflowed = true;
    }
    return overflowed ? LLONG_MAX : product;
}

bool write_all(FILE* fp, const void* data, std::size_t size, std::size_t count) {
    return count == 0 || std::fwrite(data, size, count, fp) == count;
}

// Bytes left between the stream position and its end, or -1 when the stream
// cannot tell (a pipe).
long long bytes_left(FILE* fp) {
    const long here = std::ftell(fp);
    if (here < 0 || std::fseek(fp, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(fp);
    std::fseek(fp, here, SEEK_SET);
    return end < here ? -1 : end - here;
}

// Reads count items of T, growing the storage only as data arrives when the
// stream's length is unknown. False when the stream ends first.
template <typename T>
bool read_items(FILE* fp, long long count, T*& out) {
    out = nullptr;
    if (count == 0) return true;
    const long long left = bytes_left(fp);
    if (left >= 0) {
        if (left / static_cast<long long>(sizeof(T)) < count) return false;
        out = new T[count];
        if (std::fread(out, sizeof(T), count, fp) == static_cast<std::size_t>(count)) return true;
        delete[] out;
        out = nullptr;
        return false;
    }
    constexpr long long chunk = 1 << 16;
    long long capacity = std::min(count, chunk);
    long long have = 0;
    T* items = new T[capacity];
    while (have < count) {
        if (have == capacity) {
            const long long grown = std::min(count, capacity * 2);
            T* bigger = new T[grown];
            std::copy(items, items + have, bigger);
            delete[] items;
            items = bigger;
            capacity = grown;
        }
        const std::size_t got = std::fread(items + have, sizeof(T), capacity - have, fp);
        if (got == 0) {
            delete[] items;
            return false;
        }
        have += static_cast<long long>(got);
    }
    out = items;
    return true;
}

template <typename T>
void adopt(cuarray<T>* target, T* data, int length) {
    delete[] target->data;
    target->data = data;
    target->length = length;
}

}  // namespace

template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer) {
    if (fp == nullptr) {
        std::puts("fwrite_ndarray: fp=NULL");
        return ndarray_no_stream;
    }
    if (shape == nullptr || buffer == nullptr || (shape->length > 0 && shape->data == nullptr))
        return ndarray_bad_argument;
    const int dimensions = shape->length;
    const long long elements = dimensions > 0 ? record_element_count(*shape) : 1;
    if (static_cast<long long>(buffer->length) != elements) {
        std::printf("fwrite_ndarray: buffer is size %ld, while shape is size %ld\n", static_cast<long>(buffer->length),
                    static_cast<long>(elements));
        return ndarray_size_mismatch;
    }
    const bool has_elements = dimensions > 0 && elements != 0;
    if (has_elements && buffer->data == nullptr) return ndarray_bad_argument;
    bool written = write_all(fp, &dimensions, sizeof(int), 1);
    if (dimensions > 0) {
        written = write_all(fp, shape->data, sizeof(int), dimensions) && written;
        if (has_elements) written = write_all(fp, buffer->data, sizeof(T), buffer->length) && written;
    }
    return written ? ndarray_ok : ndarray_io_error;
}

template <typename T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer) {
    if (fp == nullptr) return ndarray_no_stream;
    if (shape == nullptr || buffer == nullptr) return ndarray_bad_argument;
    int dimensions = 0;
    const std::size_t got = std::fread(&dimensions, 1, sizeof dimensions, fp);
    if (got == 0) return ndarray_end_of_stream;
    if (got != sizeof dimensions) return ndarray_truncated;
    if (dimensions <= 0) {
        adopt<int>(shape, nullptr, 0);
        adopt<T>(buffer, nullptr, 0);
        return ndarray_ok;
    }
    int* sizes = nullptr;
    if (!read_items(fp, dimensions, sizes)) return ndarray_truncated;
    cuarray<int> read_shape;
    read_shape.data = sizes;
    read_shape.length = dimensions;
    const long long elements = record_element_count(read_shape);
    if (elements > INT_MAX) return ndarray_malformed;
    T* values = nullptr;
    if (!read_items(fp, elements, values)) return ndarray_truncated;
    adopt(shape, read_shape.data, dimensions);
    read_shape.data = nullptr;
    read_shape.length = 0;
    adopt(buffer, values, static_cast<int>(elements));
    return ndarray_ok;
}

template int fwrite_ndarray<float>(FILE*, const cuarray<int>*, const cuarray<float>*);
template int fread_ndarray<float>(FILE*, cuarray<int>*, cuarray<float>*);

namespace {

double milliseconds_between(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / 1000000.0 * 1000.0;
}

}  // namespace

void test_dbuff_rand_dpr32() {
    int seed = 15;
    cuarray<float> buffer;
    cuarray<int> shape;
    float* device_buffer = nullptr;
    std::puts("Tests of dbuff_rand_dpr32...");
    const char* path = "./test_scripts/test_dbuff_rand_dpr32.bin";
    FILE* file = std::fopen(path, "w+");
    if (file == nullptr) {
        std::printf("Error: Could not open %s for writing.\n", path);
        return;
    }
    const int side = 5000;
    const int elements = side * side;
    const std::size_t bytes = static_cast<std::size_t>(elements) * sizeof(float);
    buffer.resize(elements);
    shape.resize(2);
    shape.data[0] = side;
    shape.data[1] = side;
    cudaMalloc(&device_buffer, bytes);

    const std::clock_t t0 = std::clock();
    dbuff_rand_dpr32(device_buffer, elements, &seed, 256, 512);
    const std::clock_t t1 = std::clock();
    cudaMemcpy(buffer.data, device_buffer, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t2 = std::clock();
    std::printf("dbuff_rand_dpr32 exec time: %1.3f msec\n", milliseconds_between(t0, t1));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds_between(t1, t2));
    fwrite_ndarray(file, &shape, &buffer);

    const std::clock_t t3 = std::clock();
    dbuff_rand_dpr32n(device_buffer, elements, &seed, 256, 512);
    const std::clock_t t4 = std::clock();
    cudaMemcpy(buffer.data, device_buffer, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t5 = std::clock();
    std::printf("dbuff_rand_dpr32n exec time: %1.3f msec\n", milliseconds_between(t3, t4));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds_between(t4, t5));
    fwrite_ndarray(file, &shape, &buffer);

    std::fclose(file);
    cudaFree(device_buffer);
    // The shape's and then the buffer's host storage go with their destructors.
}

}  // namespace qircuda
