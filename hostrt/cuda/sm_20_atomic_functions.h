/// @file
/// CUDA's atomics of compute capability 2.0 (C++) in the CPU stand-in: all of
/// the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_SM_20_ATOMIC_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_SM_20_ATOMIC_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
