/// @file
/// CUDA's profiler control calls. The stand-in has no profiler to start or
/// stop: both calls succeed and change nothing.
#ifndef QIRCU_HOSTRT_CUDA_PROFILER_API_H
#define QIRCU_HOSTRT_CUDA_PROFILER_API_H

#include "qircu_hostrt_errors.h"

QIRCU_HOSTRT_BEGIN_C

///@{
/// Starts or stops the collection of profile data by an attached profiler.
cudaError_t cudaProfilerStart(void);
cudaError_t cudaProfilerStop(void);
///@}

QIRCU_HOSTRT_END_C

#endif
