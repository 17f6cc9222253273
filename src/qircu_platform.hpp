// Chooses the backend: the real CUDA runtime or the CPU stand-in.
//
// The installed package defines QIRCU_BACKEND_CUDA or QIRCU_BACKEND_HOST; a
// build without either follows the compiler (nvcc: CUDA, otherwise host).
#ifndef QIRCU_PLATFORM_HPP
#define QIRCU_PLATFORM_HPP

#if !defined(QIRCU_BACKEND_CUDA) && !defined(QIRCU_BACKEND_HOST)
#if defined(__CUDACC__)
#define QIRCU_BACKEND_CUDA 1
#else
#define QIRCU_BACKEND_HOST 1
#endif
#endif

#if defined(QIRCU_BACKEND_CUDA)
#include <cuda_runtime.h>
#else
#if defined(__CUDACC__)
#error "the host backend compiles its .cu sources as C++, not with nvcc"
#endif
#include "qircu_hostrt.hpp"
#endif

// Marks functions that serve host and device code.
#define QIRCU_HD __host__ __device__

// QIRCU_LAUNCH(kernel, grid, block, args...) launches `kernel` on a grid of
// `grid` blocks of `block` threads on the default stream, in either backend.
// A kernel template with several arguments needs an alias or a pointer first.
#if defined(QIRCU_BACKEND_CUDA)
#if defined(__CUDACC__)
#define QIRCU_LAUNCH(kernel, grid, block, ...) kernel<<<(grid), (block)>>>(__VA_ARGS__)
#endif
#else
#define QIRCU_LAUNCH(kernel, grid, block, ...) ::qircu_hostrt::launch_kernel((grid), (block), kernel, ##__VA_ARGS__)
#endif

#endif
