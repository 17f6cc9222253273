/// @file
/// CUDA's qualifiers (__host__, __device__, __align__, ...) in the CPU stand-
/// in.
#ifndef QIRCU_HOSTRT_CUDA_CRT_HOST_DEFINES_H
#define QIRCU_HOSTRT_CUDA_CRT_HOST_DEFINES_H

#include "qircu_hostrt_defines.h"

#endif
