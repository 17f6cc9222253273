/// @file
/// The make_* constructors of CUDA's vector types (C++) in the CPU stand-in.
#ifndef QIRCU_HOSTRT_CUDA_VECTOR_FUNCTIONS_H
#define QIRCU_HOSTRT_CUDA_VECTOR_FUNCTIONS_H

#if defined(__cplusplus)
#include "qircu_hostrt_vector_functions.hpp"
#else
#include "qircu_hostrt_vector_types.h"
#endif

#endif
