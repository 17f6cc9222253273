/// @file
/// CUDA's half-precision types and functions (C++) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_FP16_H
#define QIRCU_HOSTRT_CUDA_CUDA_FP16_H

#if defined(__cplusplus)
#include "qircu_hostrt_fp16.hpp"
#else
#include "qircu_hostrt_defines.h"
#endif

#endif
