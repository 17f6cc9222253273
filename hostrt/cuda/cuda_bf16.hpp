/// @file
/// CUDA's bfloat16 types and functions (C++) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_BF16_HPP
#define QIRCU_HOSTRT_CUDA_CUDA_BF16_HPP

#if defined(__cplusplus)
#include "qircu_hostrt_bf16.hpp"
#else
#include "qircu_hostrt_defines.h"
#endif

#endif
