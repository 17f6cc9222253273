/// @file
/// CUDA's surface types (C) in the CPU stand-in, valid C.
#ifndef QIRCU_HOSTRT_CUDA_SURFACE_TYPES_H
#define QIRCU_HOSTRT_CUDA_SURFACE_TYPES_H

#include "qircu_hostrt_api.h"

#endif
