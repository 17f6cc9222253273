/// @file
/// Qualifiers and conventions shared by the C and C++ declarations of the CPU
/// stand-in for the CUDA runtime.
#ifndef QIRCU_HOSTRT_DEFINES_H
#define QIRCU_HOSTRT_DEFINES_H

#if defined(__CUDACC__)
#error "the CPU stand-in for the CUDA runtime is compiled as C or C++, not with nvcc"
#endif

#if defined(__CUDA_RUNTIME_H__) || defined(__CUDA_RUNTIME_API_H__) || defined(__DRIVER_TYPES_H__) || \
    defined(__VECTOR_TYPES_H__) || defined(__HOST_DEFINES_H__) || defined(__cuda_cuda_h__)
#error "the CUDA toolkit's headers came before the stand-in's: its include folder must come first on the path"
#endif

///@{
/// The include guards of CUDA's own headers. Programs test them to learn what
/// the runtime offers (CUDA's samples' helpers define their error checks and
/// device-selection functions only under them); the stand-in offers all of it,
/// and a toolkit header included after the stand-in's skips itself.
#define __CUDA_RUNTIME_H__
#define __CUDA_RUNTIME_API_H__
#define __DRIVER_TYPES_H__
#define __VECTOR_TYPES_H__
#define __HOST_DEFINES_H__
///@}

#include <stddef.h>

/// Marks the build as the host backend: code can tell the stand-in's headers
/// from the toolkit's by it.
#define QIRCU_HOSTRT 1

#if defined(__cplusplus)
///@{
/// A default argument of a runtime call, as C++ callers have it, and the C
/// linkage of the runtime calls; C has neither.
#define QIRCU_HOSTRT_DEFAULT(value) = value
#define QIRCU_HOSTRT_BEGIN_C extern "C" {
#define QIRCU_HOSTRT_END_C }
///@}
#else
///@{
/// A default argument of a runtime call, as C++ callers have it, and the C
/// linkage of the runtime calls; C has neither.
#define QIRCU_HOSTRT_DEFAULT(value)
#define QIRCU_HOSTRT_BEGIN_C
#define QIRCU_HOSTRT_END_C
///@}
#endif

///@{
/// CUDA's function and variable qualifiers: every function serves the host,
/// device variables are host variables.
#define __host__
#define __device__
#define __global__
#define __constant__
#define __forceinline__ inline
#define __launch_bounds__(...)
#define __align__(n) __attribute__((aligned(n)))
#define __managed__
#define __grid_constant__
#define CUDARTAPI
///@}

#endif
