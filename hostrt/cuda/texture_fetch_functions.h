/// @file
/// CUDA's texture fetches in device code (C++) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_TEXTURE_FETCH_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_TEXTURE_FETCH_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_device.hpp"
#else
#include "qircu_hostrt_api.h"
#endif

#endif
