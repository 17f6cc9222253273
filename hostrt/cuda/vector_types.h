/// @file
/// CUDA's built-in vector types in the CPU stand-in, valid C.
#ifndef QIRCU_HOSTRT_CUDA_VECTOR_TYPES_H
#define QIRCU_HOSTRT_CUDA_VECTOR_TYPES_H

#include "qircu_hostrt_vector_types.h"

#endif
