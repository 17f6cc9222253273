/// @file
/// CUDA's runtime API in the CPU stand-in, valid C.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_RUNTIME_API_H
#define QIRCU_HOSTRT_CUDA_CUDA_RUNTIME_API_H

#include "qircu_hostrt_api.h"

#endif
