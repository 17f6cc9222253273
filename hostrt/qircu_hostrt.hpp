/// @file
/// CPU stand-in for the CUDA runtime: the runtime calls, launch and the
/// device-side language of CUDA C++ (qircu_hostrt_device.hpp), so that .cu
/// sources compile as C++ and their kernels run on a machine without a GPU.
///
/// Device memory is tracked host memory. Blocks run in parallel on a pool of
/// CPU threads; the threads of one block run on one CPU thread, one after the
/// other, and become cooperative fibers as soon as one of them waits at a
/// barrier or a warp operation. Work on a stream completes when it is issued.
/// Error codes, names and texts match the real runtime so that logs read the
/// same on a GPU.
///
/// Never include this header together with the CUDA toolkit's own headers:
/// both declare the same names.
#ifndef QIRCU_HOSTRT_HPP
#define QIRCU_HOSTRT_HPP

#if defined(__CUDACC__)
#error "qircu_hostrt.hpp is the CPU stand-in; CUDA sources use the real runtime"
#endif

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

///@{
/// CUDA's function and variable qualifiers: every function serves the host.
#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline
#define __launch_bounds__(...)
///@}

/// Three unsigned extents or indices, as CUDA's built-in vector type.
struct uint3 {
    unsigned int x;  ///< first component
    unsigned int y;  ///< second component
    unsigned int z;  ///< third component
};

/// A grid or block geometry; missing extents are 1, as in CUDA.
struct dim3 {
    unsigned int x;  ///< first extent
    unsigned int y;  ///< second extent
    unsigned int z;  ///< third extent
    ///@{
    /// From extents, or from a uint3.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    ///@}
    /// The extents as a uint3.
    constexpr operator uint3() const { return uint3{x, y, z}; }
};

/// Per-CPU-thread storage of the stand-in, reached without a call even from
/// position-independent code: the stand-in is linked into the program.
#define QIRCU_HOSTRT_TLS __attribute__((tls_model("initial-exec")))

///@{
/// Built-in indices of the device thread that the calling CPU thread runs.
extern __thread uint3 threadIdx QIRCU_HOSTRT_TLS;
extern __thread uint3 blockIdx QIRCU_HOSTRT_TLS;
extern __thread dim3 blockDim QIRCU_HOSTRT_TLS;
extern __thread dim3 gridDim QIRCU_HOSTRT_TLS;
///@}

/// The runtime's error codes, with its numbers.
enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorLaunchFailure = 719,
};
using cudaError_t = cudaError;  ///< as the runtime names it

/// Direction of a copy.
enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,  ///< each side's kind from its address
};

/// Streams and events are handles, as in the real runtime; 0 is the default stream.
struct CUstream_st;
struct CUevent_st;
using cudaStream_t = CUstream_st*;  ///< a stream; nullptr is the default stream
using cudaEvent_t = CUevent_st*;    ///< an event

///@{
/// Flags of streams, events and managed memory, with the runtime's values.
constexpr unsigned int cudaStreamDefault = 0x0;
constexpr unsigned int cudaStreamNonBlocking = 0x1;
constexpr unsigned int cudaEventDefault = 0x0;
constexpr unsigned int cudaEventBlockingSync = 0x1;
constexpr unsigned int cudaEventDisableTiming = 0x2;
constexpr unsigned int cudaMemAttachGlobal = 0x1;
constexpr unsigned int cudaMemAttachHost = 0x2;
///@}

/// The facts of a device that programs ask most about; the numbering of the
/// attributes is the real runtime's.
struct cudaDeviceProp {
    ///@{
    /// As the runtime's field of the same name.
    char name[256];
    std::size_t totalGlobalMem;
    std::size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    std::size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    std::size_t totalConstMem;
    int major;
    int minor;
    std::size_t textureAlignment;
    int multiProcessorCount;
    int integrated;
    int canMapHostMemory;
    int concurrentKernels;
    int asyncEngineCount;
    int unifiedAddressing;
    int l2CacheSize;
    int maxThreadsPerMultiProcessor;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    std::size_t sharedMemPerBlockOptin;
    ///@}
};

/// The attributes cudaDeviceGetAttribute answers.
enum cudaDeviceAttr : int {
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
};

// The runtime calls, with the real runtime's results. Every failing call also
// becomes the calling host thread's last error. Every call may be made from
// several host threads at once.

/// Device memory of `bytes` on the current device (256-byte aligned, filled with
/// 0xFF bytes); 0 bytes succeed with a null pointer.
cudaError_t cudaMalloc(void** devptr, std::size_t bytes);
/// Device memory that host code may also use directly, as all memory here can.
cudaError_t cudaMallocManaged(void** devptr, std::size_t bytes, unsigned int flags = cudaMemAttachGlobal);
/// Page-locked host memory: host memory that cudaFreeHost releases.
cudaError_t cudaMallocHost(void** ptr, std::size_t bytes);
/// Releases a live device or managed allocation; null succeeds, anything else is invalid value.
cudaError_t cudaFree(void* devptr);
/// Releases memory from cudaMallocHost; null succeeds, anything else is invalid value.
cudaError_t cudaFreeHost(void* ptr);
///@{
/// Copies when every device side lies inside one live allocation; invalid value
/// otherwise, and an unknown kind is an invalid memcpy direction. Nothing is
/// written on an error.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr);
///@}
///@{
/// Sets `bytes` bytes to (unsigned char)value inside one live device allocation.
cudaError_t cudaMemset(void* devptr, int value, std::size_t bytes);
cudaError_t cudaMemsetAsync(void* devptr, int value, std::size_t bytes, cudaStream_t stream = nullptr);
///@}
/// Free and total bytes of the current device.
cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total);

/// Kernels have finished when their launch returns. Returns (once) the launch
/// failure of a kernel the calling thread launched since the last synchronisation.
cudaError_t cudaDeviceSynchronize();
/// Releases the current device's allocations and clears the calling thread's errors.
cudaError_t cudaDeviceReset();
/// Returns and clears the calling thread's last error.
cudaError_t cudaGetLastError();
/// Returns the calling thread's last error without clearing it.
cudaError_t cudaPeekAtLastError();
/// The runtime's text for err; "unrecognized error code" for unknown codes.
const char* cudaGetErrorString(cudaError_t err);
/// The enumerator's name, as "cudaErrorInvalidValue"; "unrecognized error code" for unknown codes.
const char* cudaGetErrorName(cudaError_t err);

/// The calling thread's current device (default 0).
cudaError_t cudaGetDevice(int* device);
/// Makes device current for the calling thread; invalid device ordinal outside 0 .. count-1.
cudaError_t cudaSetDevice(int device);
/// Number of emulated devices (default 1).
cudaError_t cudaGetDeviceCount(int* count);
///@{
/// A compute capability 7.5 device with the CPU's cores as multiprocessors.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
///@}

///@{
/// Streams: work issued to a stream has completed when its call returns, which
/// CUDA's in-order stream semantics allow.
cudaError_t cudaStreamCreate(cudaStream_t* stream);
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags);
cudaError_t cudaStreamDestroy(cudaStream_t stream);
cudaError_t cudaStreamSynchronize(cudaStream_t stream);
///@}
///@{
/// cudaSuccess: all work of the stream has completed.
cudaError_t cudaStreamQuery(cudaStream_t stream);
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0);
///@}

///@{
/// Events take the time at which they are recorded.
cudaError_t cudaEventCreate(cudaEvent_t* event);
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags);
cudaError_t cudaEventDestroy(cudaEvent_t event);
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr);
cudaError_t cudaEventSynchronize(cudaEvent_t event);
cudaError_t cudaEventQuery(cudaEvent_t event);
///@}
/// Milliseconds from start to end; invalid resource handle unless both were
/// recorded and time is not disabled on either.
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);

///@{
/// Typed forms, as the real runtime header offers.
template <typename T>
cudaError_t cudaMalloc(T** devptr, std::size_t bytes) {
    return cudaMalloc(reinterpret_cast<void**>(devptr), bytes);
}
template <typename T>
cudaError_t cudaMallocManaged(T** devptr, std::size_t bytes, unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(reinterpret_cast<void**>(devptr), bytes, flags);
}
template <typename T>
cudaError_t cudaMallocHost(T** ptr, std::size_t bytes) {
    return cudaMallocHost(reinterpret_cast<void**>(ptr), bytes);
}
///@}

namespace qircu_hostrt {

/// Type-erased body of one device thread.
struct device_thread_body {
    void (*invoke)(const void* context);  ///< runs one device thread
    const void* context;                  ///< what invoke receives
};

/// How a grid is launched: its geometry, dynamic shared memory and stream.
struct launch_config {
    dim3 grid;                 ///< blocks
    dim3 block;                ///< threads per block
    std::size_t shared_bytes;  ///< dynamic shared memory per block
    cudaStream_t stream;       ///< stream, nullptr for the default one
};

/// Checks the launch and runs every device thread of the grid; returns when
/// all have finished. An invalid launch becomes the last error instead; a
/// device thread that throws, or a block whose threads cannot all reach the
/// barrier they wait at, fails the launch with cudaErrorLaunchFailure. A launch
/// from device code runs the child grid on the calling CPU thread before the
/// launching device thread goes on.
void run_grid(const launch_config& config, device_thread_body body);

/// Launches kernel and waits for it; what QIRCU_LAUNCH and QIRCU_LAUNCH_EX
/// expand to in the host backend.
template <typename... Params, typename... Args>
void launch_kernel(const launch_config& config, void (*kernel)(Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    // Arguments are converted once, as the runtime copies them into the
    // launch; every device thread then receives its own by-value copy.
    struct bound_launch {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> arguments;
    };
    const bound_launch launch{kernel, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid(config, device_thread_body{[](const void* context) {
                                            const auto* bound = static_cast<const bound_launch*>(context);
                                            std::apply(bound->kernel, bound->arguments);
                                        },
                                        &launch});
}

/// launch_kernel on the default stream without dynamic shared memory.
template <typename... Params, typename... Args>
void launch_kernel(dim3 grid, dim3 block, void (*kernel)(Params...), Args&&... args) {
    launch_kernel(launch_config{grid, block, 0, nullptr}, kernel, std::forward<Args>(args)...);
}

/// Body that runs device threads first .. last - 1 of a 1-D grid of `threads`
/// threads together; it must leave exactly what the threads would leave when
/// run one by one.
struct thread_range_body {
    void (*invoke)(const void* context, long long first, long long last, long long threads);  ///< runs a run
    const void* context;  ///< what invoke receives
};

/// Checks and records a 1-D launch like run_grid, then hands runs of
/// consecutive device threads to the body, in parallel. For host twins of
/// kernels whose threads stride through memory: a run can walk the buffer row
/// by row, each thread keeping its own order of operations. `work` estimates
/// the grid's cost in simple element updates; small grids run on the caller's
/// thread.
void run_grid_ranges(dim3 grid, dim3 block, long long work, thread_range_body body);

/// As run_grid_ranges, but hands out contiguous runs of the `elements`
/// elements of the buffer the grid covers: for host twins whose every element
/// can be computed on its own, whatever device thread owns it.
void run_grid_element_ranges(dim3 grid, dim3 block, long long elements, long long work, thread_range_body body);

/// A host twin and its arguments, bound as a thread_range_body.
template <typename... Params>
struct bound_ranges {
    void (*ranges)(long long, long long, long long, Params...);  ///< the twin
    std::tuple<std::decay_t<Params>...> arguments;                ///< its arguments
    /// The body that calls the twin on a run.
    thread_range_body body() const {
        return thread_range_body{[](const void* context, long long first, long long last, long long threads) {
                                     const auto* bound = static_cast<const bound_ranges*>(context);
                                     std::apply([&](const auto&... a) { bound->ranges(first, last, threads, a...); },
                                                bound->arguments);
                                 },
                                 this};
    }
};

/// Launches `ranges` over the grid's device threads in runs (see
/// run_grid_ranges); `ranges` takes the run and the total thread count, then
/// the kernel's own arguments.
template <typename... Params, typename... Args>
void launch_thread_ranges(dim3 grid, dim3 block, long long work,
                          void (*ranges)(long long, long long, long long, Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    const bound_ranges<Params...> launch{ranges, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid_ranges(grid, block, work, launch.body());
}

/// Launches `ranges` over contiguous runs of the buffer's elements (see
/// run_grid_element_ranges); `ranges` takes the run of elements and the total
/// thread count, then the kernel's own arguments.
template <typename... Params, typename... Args>
void launch_element_ranges(dim3 grid, dim3 block, long long elements, long long work,
                           void (*ranges)(long long, long long, long long, Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    const bound_ranges<Params...> launch{ranges, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid_element_ranges(grid, block, elements, work, launch.body());
}

}  // namespace qircu_hostrt

#include "qircu_hostrt_device.hpp"

#endif
