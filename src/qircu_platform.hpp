/// @file
/// Chooses the backend: the real CUDA runtime or the CPU stand-in.
///
/// The installed package defines QIRCU_BACKEND_CUDA or QIRCU_BACKEND_HOST; a
/// build without either follows the compiler (nvcc: CUDA, otherwise host;
/// a source translated for the host backend defines __CUDACC__ after the
/// stand-in's headers, which define QIRCU_HOSTRT).
#ifndef QIRCU_PLATFORM_HPP
#define QIRCU_PLATFORM_HPP

#if !defined(QIRCU_BACKEND_CUDA) && !defined(QIRCU_BACKEND_HOST)
#if defined(__CUDACC__) && !defined(QIRCU_HOSTRT)
#define QIRCU_BACKEND_CUDA 1
#else
#define QIRCU_BACKEND_HOST 1
#endif
#endif

#if defined(QIRCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#else
#if defined(__NVCC__) || defined(__CUDA__)
#error "the host backend compiles its .cu sources as C++, not with nvcc"
#endif
#include "qircu_hostrt.hpp"
#endif

/// Marks functions that serve host and device code.
#define QIRCU_HD __host__ __device__

// QIRCU_LAUNCH(kernel, grid, block, args...) launches `kernel` on a grid of
// `grid` blocks of `block` threads on the default stream, in either backend;
// QIRCU_LAUNCH_EX(kernel, grid, block, shared_bytes, stream, args...) also
// gives the block's dynamic shared memory and the stream.
// The kernel is called as a call would call it: template kernels are deduced,
// overloads resolved, default arguments applied, arguments converted (a
// literal 0 becomes a null pointer). A kernel template named with several
// template arguments needs parentheses: QIRCU_LAUNCH((k<A, B>), ...).
//
// QIRCU_DYNAMIC_SHARED(type, name) declares `name` as the block's dynamic
// shared memory seen as an array of `type`. Under nvcc it is one aligned
// `extern __shared__` byte array, so that kernel templates of different types
// may each use it.
#if defined(QIRCU_BACKEND_CUDA)
#if defined(__CUDACC__)
#define QIRCU_LAUNCH(kernel, grid, block, ...) kernel<<<(grid), (block)>>>(__VA_ARGS__)
#define QIRCU_LAUNCH_EX(kernel, grid, block, shared_bytes, stream, ...) \
    kernel<<<(grid), (block), (shared_bytes), (stream)>>>(__VA_ARGS__)
#define QIRCU_DYNAMIC_SHARED(type, name)                                    \
    extern __shared__ __align__(16) unsigned char qircu_dynamic_shared_[]; \
    type* const name = reinterpret_cast<type*>(qircu_dynamic_shared_)
#endif
#else
#define QIRCU_LAUNCH(kernel, grid, block, ...)                                                    \
    ::qircu_hostrt::launch_call(QIRCU_HOSTRT_KERNEL_CALL(kernel),                                   \
                                ::qircu_hostrt::launch_config{(grid), (block), 0, nullptr}          \
                                    QIRCU_HOSTRT_ARGUMENTS(__VA_ARGS__))
#define QIRCU_LAUNCH_EX(kernel, grid, block, shared_bytes, stream, ...)                           \
    ::qircu_hostrt::launch_call(QIRCU_HOSTRT_KERNEL_CALL(kernel),                                   \
                                ::qircu_hostrt::launch_config{(grid), (block), (shared_bytes), (stream)} \
                                    QIRCU_HOSTRT_ARGUMENTS(__VA_ARGS__))
#define QIRCU_DYNAMIC_SHARED(type, name) type* const name = static_cast<type*>(::qircu_hostrt::dynamic_shared_memory())
#endif

#endif
