/// @file
/// The runtime API that device code calls: the same calls in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_DEVICE_RUNTIME_API_H
#define QIRCU_HOSTRT_CUDA_CUDA_DEVICE_RUNTIME_API_H

#include "qircu_hostrt_api.h"

#endif
