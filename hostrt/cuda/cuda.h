/// @file
/// CUDA's toolkit version in the CPU stand-in, with the runtime's types and
/// the few driver calls that runtime programs make for information
/// (qircu_hostrt_driver.h).
#ifndef QIRCU_HOSTRT_CUDA_CUDA_H
#define QIRCU_HOSTRT_CUDA_CUDA_H

#include "qircu_hostrt_api.h"
#include "qircu_hostrt_driver.h"

/// The include guard of CUDA's cuda.h: programs test it to learn that the
/// driver's names are there (CUDA's samples' helpers define their CUresult
/// checks under it).
#define __cuda_cuda_h__

/// The toolkit release the stand-in follows, as 1000 * major + 10 * minor.
#define CUDA_VERSION 12080

#endif
