/// @file
/// CUDA's runtime header in the CPU stand-in: the runtime calls, and for C++
/// the launch and the device-side language.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_RUNTIME_H
#define QIRCU_HOSTRT_CUDA_CUDA_RUNTIME_H

#if defined(__cplusplus)
#include "qircu_hostrt.hpp"
#else
#include "qircu_hostrt_api.h"
#endif

#endif
