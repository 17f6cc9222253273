#include "qircuarray_dops.hpp"

#include "qircu_random.hpp"
#include "qircuarray_dops_seed_table.hpp"

#if defined(QIRCU_BACKEND_HOST)
#include "qircuarray_dops_host_runs.hpp"
#endif

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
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

// Device scratch of one call, released on every path out of it.
template <typename T>
struct device_scratch {
    T* data = nullptr;
    device_scratch() = default;
    device_scratch(const device_scratch&) = delete;
    device_scratch& operator=(const device_scratch&) = delete;
    ~device_scratch() {
        if (data != nullptr) cudaFree(data);
    }
    cudaError_t allocate(int count) { return cudaMalloc(&data, static_cast<std::size_t>(count) * sizeof(T)); }
};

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

namespace {

// The calling thread's first element of the field at or after `first`.
__device__ long long first_element_from(const grid_stride& g, long long first) {
    return first + ((g.first - first) % g.stride + g.stride) % g.stride;
}

}  // namespace

__global__ void dbuff_rand_dpr32_slice_kf(float* buffer, long long first, int count, const int* seeds) {
    const grid_stride g = this_thread_stride();
    const long long end = first + count;
    long long i = first_element_from(g, first);
    if (i >= end) return;
    int seed = seeds[g.first];
    dpr32_skipahead(&seed, i / g.stride);
    for (; i < end; i += g.stride) buffer[i - first] = dpr32_randf(&seed);
}

__global__ void dbuff_rand_dpr32n_slice_kf(float* buffer, long long first, int count, const int* seeds) {
    const grid_stride g = this_thread_stride();
    const long long end = first + count;
    long long i = first_element_from(g, first);
    if (i >= end) return;
    int seed = seeds[g.first];
    dpr32_skipahead(&seed, 2 * (i / g.stride));
    for (; i < end; i += g.stride) buffer[i - first] = dpr32_randnf(&seed);
}

template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads) {
    if (buffer == nullptr || N <= 0) return;
#if defined(QIRCU_BACKEND_HOST)
    qircu_hostrt::launch_element_ranges(nblocks, nthreads, N, N, host_runs::setall<T>, buffer, N, value);
#else
    QIRCU_LAUNCH(dbuff_setall_kf<T>, nblocks, nthreads, buffer, N, value);
#endif
    cudaDeviceSynchronize();
    report_pending_error("dbuff_setall");
}

template <typename T>
T dbuff_sum(T* buffer, int N) {
    if (buffer == nullptr || N <= 0) return T(0);
    const reduction_geometry geometry = reduction_geometry_for(N, 10, 100);
    const int slots = geometry.blocks * geometry.threads;
    // Value-initialised: a failed download combines zeros, never indeterminate values.
    const std::unique_ptr<T[]> host_sums(new T[slots]());
    device_scratch<T> device_sums;
    const cudaError_t allocated = device_sums.allocate(slots);
    if (allocated != cudaSuccess) {
        report_error("dbuff_sum", allocated);
        return T(0);
    }
#if defined(QIRCU_BACKEND_HOST)
    qircu_hostrt::launch_thread_ranges(geometry.blocks, geometry.threads, N, host_runs::sum<T>, buffer, N,
                                       device_sums.data);
#else
    QIRCU_LAUNCH(dbuff_sum_kf<T>, geometry.blocks, geometry.threads, buffer, N, device_sums.data);
#endif
    cudaDeviceSynchronize();
    report_pending_error("dbuff_sum");
    cudaMemcpy(host_sums.get(), device_sums.data, slots * sizeof(T), cudaMemcpyDeviceToHost);
    T total = T(0);
    for (int k = 0; k < slots; ++k) total = total + host_sums[k];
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
    const std::unique_ptr<T[]> host_maxs(new T[slots]());
    const std::unique_ptr<T[]> host_mins(new T[slots]());
    device_scratch<T> device_maxs, device_mins;
    cudaError_t allocated = device_maxs.allocate(slots);
    if (allocated == cudaSuccess) allocated = device_mins.allocate(slots);
    if (allocated != cudaSuccess) {
        report_error("dbuff_minmax", allocated);
        store(T(0), T(0));
        return;
    }
#if defined(QIRCU_BACKEND_HOST)
    qircu_hostrt::launch_thread_ranges(geometry.blocks, geometry.threads, N, host_runs::minmax<T>, buffer, N,
                                       device_maxs.data, device_mins.data);
#else
    QIRCU_LAUNCH(dbuff_minmax_kf<T>, geometry.blocks, geometry.threads, buffer, N, device_maxs.data,
                 device_mins.data);
#endif
    cudaDeviceSynchronize();
    report_pending_error("dbuff_minmax");
    cudaMemcpy(host_maxs.get(), device_maxs.data, slots * sizeof(T), cudaMemcpyDeviceToHost);
    cudaMemcpy(host_mins.get(), device_mins.data, slots * sizeof(T), cudaMemcpyDeviceToHost);
    T mx = host_maxs[0];
    T mn = host_mins[0];
    for (int k = 1; k < slots; ++k) {
        mx = (host_maxs[k] > mx) ? host_maxs[k] : mx;
        mn = (host_mins[k] < mn) ? host_mins[k] : mn;
    }
    store(mn, mx);
}

namespace {

#if defined(QIRCU_BACKEND_HOST)

// The caller's seed after a fill with `threads` device threads: the seed
// table's last entry, or `start` for an empty table. The host twins derive the
// threads' seeds themselves, each run its own: there is no table to hold,
// upload or share between CPU threads.
int advanced_seed(int start, long long threads) {
    return threads > 0 ? detail::seed_table_entry(start, threads - 1) : start;
}

#else

// Host storage for a seed table of `count` entries; data() is null when it
// cannot be had. Tables up to `reused_host_entries` entries reuse one buffer
// per calling thread: a fresh 512 KiB block costs a page fault per page on
// every fill, and its release hands the heap's top back to the system.
class host_seed_table {
public:
    static constexpr int reused_host_entries = 1 << 20;

    explicit host_seed_table(int count) {
        if (count > reused_host_entries) {
            own_.reset(new (std::nothrow) int[count]);
            data_ = own_.get();
            return;
        }
        thread_local std::unique_ptr<int[]> reused;
        thread_local int reused_entries = 0;
        if (reused == nullptr || count > reused_entries) {
            reused.reset(new (std::nothrow) int[std::max(count, 1)]);
            reused_entries = reused != nullptr ? std::max(count, 1) : 0;
        }
        data_ = reused.get();
    }
    int* data() const { return data_; }

private:
    std::unique_ptr<int[]> own_;
    int* data_ = nullptr;
};

// The seed table of a fill from `start` with `threads` device threads, built
// on the host and uploaded. False after printing the operation's error line
// when either copy of the table cannot be allocated.
bool upload_seed_table(const char* operation, int start, int threads, device_scratch<int>& device_seeds,
                       int* last_entry) {
    const host_seed_table table(threads);
    int* const host_seeds = table.data();
    if (host_seeds == nullptr) {
        report_error(operation, cudaErrorMemoryAllocation);
        return false;
    }
    const cudaError_t allocated = device_seeds.allocate(threads);
    if (allocated != cudaSuccess) {
        report_error(operation, allocated);
        return false;
    }
    detail::build_seed_table_range(start, 0, threads, host_seeds);
    cudaMemcpy(device_seeds.data, host_seeds, static_cast<std::size_t>(threads) * sizeof(int),
               cudaMemcpyHostToDevice);
    *last_entry = threads > 0 ? host_seeds[threads - 1] : start;
    return true;
}

#endif

// Shared body of the dpr32 fills: one seed per launched thread, derived from
// the caller's seed, which advances to the last of them; then the kernel.
void dbuff_rand_dpr32_fill(const char* operation, bool normal, float* buffer, int N, int* seed, int nblocks,
                           int nthreads) {
    if (buffer == nullptr || N <= 0) return;
    const long long threads = static_cast<long long>(nblocks) * nthreads;
    // A negative thread count is an invalid array length, however negative.
    if (threads < 0) throw std::bad_array_new_length();
    if (threads > INT_MAX) {
        // A table for more than 2^31 - 1 threads cannot be indexed, let alone held.
        report_error(operation, cudaErrorMemoryAllocation);
        return;
    }
    const int start = seed != nullptr ? *seed : 1;
#if defined(QIRCU_BACKEND_HOST)
    if (seed != nullptr) *seed = advanced_seed(start, threads);
    if (normal)
        qircu_hostrt::launch_thread_ranges(nblocks, nthreads, normal_deviate_cost * N,
                                           host_runs::random_fill<dpr32_randnf, 2>, buffer, 0LL, N, start);
    else
        qircu_hostrt::launch_element_ranges(nblocks, nthreads, N, N, host_runs::uniform_fill_elements, buffer, 0LL,
                                            start);
#else
    device_scratch<int> device_seeds;
    int last_entry = 0;
    if (!upload_seed_table(operation, start, static_cast<int>(threads), device_seeds, &last_entry)) return;
    if (seed != nullptr) *seed = last_entry;
    if (normal)
        QIRCU_LAUNCH(dbuff_rand_dpr32n_kf, nblocks, nthreads, buffer, N, device_seeds.data);
    else
        QIRCU_LAUNCH(dbuff_rand_dpr32_kf, nblocks, nthreads, buffer, N, device_seeds.data);
#endif
    cudaDeviceSynchronize();
    report_pending_error(operation);
}

// The error a slice's geometry meets before any work: the launch's own checks
// against the current device, and the table's limit of 2^31 - 1 entries.
cudaError_t slice_geometry_error(int nblocks, int nthreads) {
    int device = 0;
    int max_threads = 0;
    int max_blocks = 0;
    cudaError_t err = cudaGetDevice(&device);
    if (err == cudaSuccess) err = cudaDeviceGetAttribute(&max_threads, cudaDevAttrMaxThreadsPerBlock, device);
    if (err == cudaSuccess) err = cudaDeviceGetAttribute(&max_blocks, cudaDevAttrMaxGridDimX, device);
    if (err != cudaSuccess) return err;
    if (nblocks < 1 || nthreads < 1 || nthreads > max_threads || nblocks > max_blocks)
        return cudaErrorInvalidConfiguration;
    if (static_cast<long long>(nblocks) * nthreads > INT_MAX) return cudaErrorMemoryAllocation;
    return cudaSuccess;
}

// Shared body of the slice fills: every check before any work, the caller's
// seed read only.
void dbuff_rand_dpr32_slice_fill(const char* operation, bool normal, float* buffer, long long first, int count,
                                 int N, const int* seed, int nblocks, int nthreads) {
    if (seed == nullptr || (buffer == nullptr && count > 0) || first < 0 || count < 0 || N < 0 ||
        first > N - static_cast<long long>(count)) {
        report_error(operation, cudaErrorInvalidValue);
        return;
    }
    const cudaError_t geometry = slice_geometry_error(nblocks, nthreads);
    if (geometry != cudaSuccess) {
        report_error(operation, geometry);
        return;
    }
    if (count == 0) return;
#if defined(QIRCU_BACKEND_HOST)
    if (normal)
        qircu_hostrt::launch_thread_ranges(nblocks, nthreads, normal_deviate_cost * count,
                                           host_runs::random_fill<dpr32_randnf, 2>, buffer, first, count, *seed);
    else
        qircu_hostrt::launch_element_ranges(nblocks, nthreads, count, count, host_runs::uniform_fill_elements, buffer,
                                            first, *seed);
#else
    device_scratch<int> device_seeds;
    int last_entry = 0;
    if (!upload_seed_table(operation, *seed, nblocks * nthreads, device_seeds, &last_entry)) return;
    const int* seeds = device_seeds.data;
    if (normal)
        QIRCU_LAUNCH(dbuff_rand_dpr32n_slice_kf, nblocks, nthreads, buffer, first, count, seeds);
    else
        QIRCU_LAUNCH(dbuff_rand_dpr32_slice_kf, nblocks, nthreads, buffer, first, count, seeds);
#endif
    cudaDeviceSynchronize();
    report_pending_error(operation);
}

}  // namespace

void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32", false, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads) {
    dbuff_rand_dpr32_fill("dbuff_rand_dpr32n", true, buffer, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32_slice(float* buffer, long long first, int count, int N, const int* seed, int nblocks,
                            int nthreads) {
    dbuff_rand_dpr32_slice_fill("dbuff_rand_dpr32_slice", false, buffer, first, count, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr32n_slice(float* buffer, long long first, int count, int N, const int* seed, int nblocks,
                             int nthreads) {
    dbuff_rand_dpr32_slice_fill("dbuff_rand_dpr32n_slice", true, buffer, first, count, N, seed, nblocks, nthreads);
}

void dbuff_rand_dpr64(float*, int, long*, int, int) {}

template __global__ void dbuff_setall_kf<float>(float*, int, float);
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template void dbuff_setall<float>(float*, int, float, int, int);
template float dbuff_sum<float>(float*, int);
template void dbuff_minmax<float>(float*, int, float*, float*);


namespace {

// Processor time of every thread of the process, as clock() reports it.
double milliseconds_between(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / 1000000.0 * 1000.0;
}

// Appends the record of a download, or says why there is none: a record of
// data that never arrived would pass for deviates.
void write_downloaded_record(FILE* file, const cuarray<int>& shape, const cuarray<float>& buffer,
                             cudaError_t downloaded) {
    if (downloaded == cudaSuccess) {
        fwrite_ndarray(file, &shape, &buffer);
        return;
    }
    report_error("test_dbuff_rand_dpr32", downloaded);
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
    const cudaError_t allocated = cudaMalloc(&device_buffer, bytes);
    if (allocated != cudaSuccess) {
        // No buffer, no deviates: no timings and no records from it.
        report_error("test_dbuff_rand_dpr32", allocated);
        std::fclose(file);
        return;
    }

    const std::clock_t t0 = std::clock();
    dbuff_rand_dpr32(device_buffer, elements, &seed, 256, 512);
    const std::clock_t t1 = std::clock();
    const cudaError_t uniform_downloaded = cudaMemcpy(buffer.data, device_buffer, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t2 = std::clock();
    std::printf("dbuff_rand_dpr32 exec time: %1.3f msec\n", milliseconds_between(t0, t1));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds_between(t1, t2));
    write_downloaded_record(file, shape, buffer, uniform_downloaded);

    const std::clock_t t3 = std::clock();
    dbuff_rand_dpr32n(device_buffer, elements, &seed, 256, 512);
    const std::clock_t t4 = std::clock();
    const cudaError_t normal_downloaded = cudaMemcpy(buffer.data, device_buffer, bytes, cudaMemcpyDeviceToHost);
    const std::clock_t t5 = std::clock();
    std::printf("dbuff_rand_dpr32n exec time: %1.3f msec\n", milliseconds_between(t3, t4));
    std::printf("copy (%d,%d) to host time: %1.3f msec\n", side, side, milliseconds_between(t4, t5));
    write_downloaded_record(file, shape, buffer, normal_downloaded);

    std::fclose(file);
    cudaFree(device_buffer);
    // The shape's and then the buffer's host storage go with their destructors.
}

}  // namespace qircuda
