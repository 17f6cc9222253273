/// @file
/// CUDA's texture and surface types (C) in the CPU stand-in, valid C.
#ifndef QIRCU_HOSTRT_CUDA_TEXTURE_TYPES_H
#define QIRCU_HOSTRT_CUDA_TEXTURE_TYPES_H

#include "qircu_hostrt_api.h"

#endif
