/// @file
/// CUDA's channel descriptors in the CPU stand-in: cudaCreateChannelDesc, and
/// for C++ its typed forms (half-precision ones included).
#ifndef QIRCU_HOSTRT_CUDA_CHANNEL_DESCRIPTOR_H
#define QIRCU_HOSTRT_CUDA_CHANNEL_DESCRIPTOR_H

#if defined(__cplusplus)
#include "qircu_hostrt.hpp"
#else
#include "qircu_hostrt_api.h"
#endif

#endif
