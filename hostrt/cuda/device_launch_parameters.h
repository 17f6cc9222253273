/// @file
/// The built-in indices threadIdx, blockIdx, blockDim, gridDim and warpSize
/// (C++) in the CPU stand-in: all of the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_DEVICE_LAUNCH_PARAMETERS_H
#define QIRCU_HOSTRT_CUDA_DEVICE_LAUNCH_PARAMETERS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
