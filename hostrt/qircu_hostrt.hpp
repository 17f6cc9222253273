// CPU stand-in for the subset of the CUDA runtime that ZAROVEDO2 uses.
//
// Device memory is tracked host memory, kernels run on a pool of CPU worker
// threads, and every (block, thread) pair of a grid is one call of the kernel
// function with the built-in indices set. Error codes and texts match the
// real runtime so that logs read the same on a GPU.
//
// Never include this header together with the CUDA toolkit's own headers:
// both declare the same names.
#ifndef QIRCU_HOSTRT_HPP
#define QIRCU_HOSTRT_HPP

#if defined(__CUDACC__)
#error "qircu_hostrt.hpp is the CPU stand-in; CUDA sources use the real runtime"
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#define __host__
#define __device__
#define __global__
#define __constant__

struct uint3 {
    unsigned int x, y, z;
};

struct dim3 {
    unsigned int x, y, z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

// Built-in indices of the device thread that the calling CPU thread runs.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread dim3 blockDim;
extern __thread dim3 gridDim;

enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorLaunchFailure = 719,
};
using cudaError_t = cudaError;

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
};

// The runtime subset, with the real runtime's results. Every failing call also
// becomes the calling host thread's last error.
// Device memory of `bytes` on the current device (256-byte aligned, filled with
// 0xFF bytes); 0 bytes succeed with a null pointer.
cudaError_t cudaMalloc(void** devptr, std::size_t bytes);
// Releases a live allocation; null succeeds, anything else is invalid value.
cudaError_t cudaFree(void* devptr);
// Copies when every device side lies inside one live allocation; invalid value otherwise.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind);
// Kernels have finished when their launch returns: success while a device exists.
cudaError_t cudaDeviceSynchronize();
// Returns and clears the calling thread's last error.
cudaError_t cudaGetLastError();
// The runtime's text for err; "unrecognized error code" for unknown codes.
const char* cudaGetErrorString(cudaError_t err);
// The calling thread's current device (default 0).
cudaError_t cudaGetDevice(int* device);
// Makes device current for the calling thread; invalid device ordinal outside 0 .. count-1.
cudaError_t cudaSetDevice(int device);
// Number of emulated devices (default 1).
cudaError_t cudaGetDeviceCount(int* count);

// Typed form of cudaMalloc, as the real runtime header offers.
template <typename T>
cudaError_t cudaMalloc(T** devptr, std::size_t bytes) {
    return cudaMalloc(reinterpret_cast<void**>(devptr), bytes);
}

namespace qircu_hostrt {

// Type-erased body of one device thread.
struct device_thread_body {
    void (*invoke)(const void* context);
    const void* context;
};

// Checks the geometry and runs every device thread of the grid; returns when
// all have finished. An invalid geometry becomes the last error instead.
void run_grid(dim3 grid, dim3 block, device_thread_body body);

// Launches kernel on grid x block device threads and waits for them; what
// QIRCU_LAUNCH expands to in the host backend.
template <typename... Params, typename... Args>
void launch_kernel(dim3 grid, dim3 block, void (*kernel)(Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    // Arguments are converted once, as the runtime copies them into the
    // launch; every device thread then receives its own by-value copy.
    struct bound_launch {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> arguments;
    };
    const bound_launch launch{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid(grid, block,
             device_thread_body{[](const void* context) {
                                    const auto* bound = static_cast<const bound_launch*>(context);
                                    std::apply(bound->kernel, bound->arguments);
                                },
                                &launch});
}

// Body that runs device threads first .. last - 1 of a 1-D grid of `threads`
// threads together; it must leave exactly what the threads would leave when
// run one by one.
struct thread_range_body {
    void (*invoke)(const void* context, long long first, long long last, long long threads);
    const void* context;
};

// Checks and records a 1-D launch like run_grid, then hands runs of
// consecutive device threads to the body, in parallel. For kernels whose
// threads stride through memory: a run can walk the buffer row by row, each
// thread keeping its own order of operations. `work` estimates the grid's
// cost in simple element updates; small grids run on the caller's thread.
void run_grid_ranges(dim3 grid, dim3 block, long long work, thread_range_body body);

// Launches `ranges` over the grid's device threads in runs (see
// run_grid_ranges); `ranges` takes the run and the total thread count, then
// the kernel's own arguments.
template <typename... Params, typename... Args>
void launch_thread_ranges(dim3 grid, dim3 block, long long work,
                          void (*ranges)(long long, long long, long long, Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    struct bound_launch {
        void (*ranges)(long long, long long, long long, Params...);
        std::tuple<std::decay_t<Params>...> arguments;
    };
    const bound_launch launch{ranges, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid_ranges(grid, block, work,
                    thread_range_body{[](const void* context, long long first, long long last, long long threads) {
                                          const auto* bound = static_cast<const bound_launch*>(context);
                                          std::apply(
                                              [&](const auto&... a) { bound->ranges(first, last, threads, a...); },
                                              bound->arguments);
                                      },
                                      &launch});
}

}  // namespace qircu_hostrt

#endif
