/// @file
/// Thrust's execution policies on the host backend: Thrust's own, and the
/// CUDA system's names thrust::cuda::par and par_nosync for the device system's.
#ifndef QIRCU_HOSTRT_CUDA_THRUST_EXECUTION_POLICY_H
#define QIRCU_HOSTRT_CUDA_THRUST_EXECUTION_POLICY_H

#include_next <thrust/execution_policy.h>

#include "qircu_hostrt_thrust_policy.hpp"

#endif
