/// @file
/// CUDA's warp matrix operations (nvcuda::wmma) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_MMA_H
#define QIRCU_HOSTRT_CUDA_MMA_H

#include "qircu_hostrt_wmma.hpp"

#endif
