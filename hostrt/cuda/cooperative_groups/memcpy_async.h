/// @file
/// CUDA's header name for the cooperative groups' memcpy async, in the host backend.
#ifndef QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H
#define QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_MEMCPY_ASYNC_H

#include "qircu_hostrt_cooperative_groups.hpp"

#endif
