/// @file
/// The runtime's types and the built-in vector types in the CPU stand-in, valid
/// C.
#ifndef QIRCU_HOSTRT_CUDA_BUILTIN_TYPES_H
#define QIRCU_HOSTRT_CUDA_BUILTIN_TYPES_H

#include "qircu_hostrt_api.h"

#endif
