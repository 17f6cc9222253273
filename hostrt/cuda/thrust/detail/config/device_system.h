/// @file
/// Thrust's device system on the host backend when the program chose none:
/// the OpenMP system when the translation unit is compiled with OpenMP, the
/// C++ system otherwise (Thrust's default, the CUDA system, needs the toolkit).
#ifndef QIRCU_HOSTRT_CUDA_THRUST_DEVICE_SYSTEM_H
#define QIRCU_HOSTRT_CUDA_THRUST_DEVICE_SYSTEM_H

#if !defined(THRUST_DEVICE_SYSTEM)
#if defined(_OPENMP)
#define THRUST_DEVICE_SYSTEM THRUST_DEVICE_SYSTEM_OMP
#else
#define THRUST_DEVICE_SYSTEM THRUST_DEVICE_SYSTEM_CPP
#endif
#endif

#include_next <thrust/detail/config/device_system.h>

#endif
