/// @file
/// Qualifiers and conventions shared by the C and C++ declarations of the CPU
/// stand-in for the CUDA runtime.
#ifndef QIRCU_HOSTRT_DEFINES_H
#define QIRCU_HOSTRT_DEFINES_H

// Translated sources define __CUDACC__ themselves, after these headers; a
// CUDA compiler defines __NVCC__ (nvcc) or __CUDA__ (clang) as well.
#if defined(__CUDACC__) && (defined(__NVCC__) || defined(__CUDA__))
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

///@{
/// The annotations that the toolkit's crt/host_defines.h gives its runtime
/// types and built-in functions. That header skips itself once the stand-in's
/// are in (its guard is defined above), so a toolkit header that comes later,
/// by an absolute path or from the toolkit's own folder, meets these instead
/// and stops there.
#define QIRCU_HOSTRT_TOOLKIT_AFTER \
    _Pragma("GCC error \"a CUDA toolkit header came after the stand-in's: the host backend takes CUDA's headers from its own include folder only\"")
#define __device_builtin__ QIRCU_HOSTRT_TOOLKIT_AFTER
#define __device_builtin_texture_type__ QIRCU_HOSTRT_TOOLKIT_AFTER
#define __device_builtin_surface_type__ QIRCU_HOSTRT_TOOLKIT_AFTER
#define __cudart_builtin__ QIRCU_HOSTRT_TOOLKIT_AFTER
#define __nv_pure__ QIRCU_HOSTRT_TOOLKIT_AFTER
#define __builtin_align__(n) QIRCU_HOSTRT_TOOLKIT_AFTER
#define __location__(a) QIRCU_HOSTRT_TOOLKIT_AFTER
#define __specialization_static QIRCU_HOSTRT_TOOLKIT_AFTER
#define CUDARTAPI_CDECL QIRCU_HOSTRT_TOOLKIT_AFTER
///@}

#include <stddef.h>

/// Marks the build as the host backend: code can tell the stand-in's headers
/// from the toolkit's by it.
#define QIRCU_HOSTRT 1

/// What device code of translated sources sees as __CUDA_ARCH__: the compute
/// capability that the stand-in's device reports, as nvcc spells it.
#define QIRCU_HOSTRT_CUDA_ARCH 750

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
