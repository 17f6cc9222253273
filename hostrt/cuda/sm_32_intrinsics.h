/// @file
/// CUDA's load intrinsics of compute capability 3.2 (C++) in the CPU stand-in:
/// all of the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_SM_32_INTRINSICS_H
#define QIRCU_HOSTRT_CUDA_SM_32_INTRINSICS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
