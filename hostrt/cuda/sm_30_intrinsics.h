/// @file
/// CUDA's warp intrinsics of compute capability 3.0 (C++) in the CPU stand-in:
/// all of the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_SM_30_INTRINSICS_H
#define QIRCU_HOSTRT_CUDA_SM_30_INTRINSICS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
