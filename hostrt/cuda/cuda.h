/// @file
/// CUDA's toolkit version in the CPU stand-in, with the runtime's types; it
/// offers no driver API.
#ifndef QIRCU_HOSTRT_CUDA_CUDA_H
#define QIRCU_HOSTRT_CUDA_CUDA_H

#include "qircu_hostrt_api.h"

/// The toolkit release the stand-in follows, as 1000 * major + 10 * minor.
#define CUDA_VERSION 12080

#endif
