/// @file
/// The CUDA system's execution policies on the host backend:
/// thrust::cuda::par and par_nosync, policies of the device system.
#ifndef QIRCU_HOSTRT_CUDA_THRUST_SYSTEM_CUDA_EXECUTION_POLICY_H
#define QIRCU_HOSTRT_CUDA_THRUST_SYSTEM_CUDA_EXECUTION_POLICY_H

#include <thrust/execution_policy.h>

#endif
