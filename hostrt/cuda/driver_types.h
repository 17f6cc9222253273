/// @file
/// The runtime's types (errors, streams, copy kinds, device properties) in the
/// CPU stand-in, valid C.
#ifndef QIRCU_HOSTRT_CUDA_DRIVER_TYPES_H
#define QIRCU_HOSTRT_CUDA_DRIVER_TYPES_H

#include "qircu_hostrt_api.h"

#endif
