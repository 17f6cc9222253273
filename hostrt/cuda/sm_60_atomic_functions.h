/// @file
/// CUDA's scoped atomics of compute capability 6.0 (C++) in the CPU stand-in:
/// all of the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_SM_60_ATOMIC_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_SM_60_ATOMIC_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#endif

#endif
