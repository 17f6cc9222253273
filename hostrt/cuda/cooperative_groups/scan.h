/// @file
/// CUDA's header name for the cooperative groups' scan, in the host backend.
#ifndef QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_SCAN_H
#define QIRCU_HOSTRT_CUDA_COOPERATIVE_GROUPS_SCAN_H

#include "qircu_hostrt_cooperative_groups.hpp"

#endif
