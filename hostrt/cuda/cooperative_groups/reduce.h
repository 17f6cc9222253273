/// @file
/// CUDA's header name for the cooperative groups' reduce, in the host backend.
#ifndef QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_REDUCE_H
#define QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_REDUCE_H

#include "qircu_hostrt_cooperative_groups.hpp"

#endif
