/// @file
/// CUDA's texture fetches through texture objects (C++) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_TEXTURE_INDIRECT_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_TEXTURE_INDIRECT_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#else
#include "qircu_hostrt_api.h"
#endif

#endif
