/// @file
/// Thrust's device allocator on the host backend: Thrust's own, its memory
/// from the stand-in's cudaMalloc.
#ifndef QIRCU_HOSTRT_CUDA_THRUST_DEVICE_ALLOCATOR_H
#define QIRCU_HOSTRT_CUDA_THRUST_DEVICE_ALLOCATOR_H

#include_next <thrust/device_allocator.h>

#include "qircu_hostrt_thrust_memory.hpp"

#endif
