/// @file
/// CUDA's atomic functions (C++) in the CPU stand-in: all of the device-side
/// language.
#ifndef QIRCU_HOSTRT_CUDA_DEVICE_ATOMIC_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_DEVICE_ATOMIC_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
