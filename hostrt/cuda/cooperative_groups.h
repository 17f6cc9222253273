/// @file
/// CUDA's header name for cooperative groups, in the host backend.
#ifndef QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_H
#define QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_H

#include "qircu_hostrt_cooperative_groups.hpp"

#endif
