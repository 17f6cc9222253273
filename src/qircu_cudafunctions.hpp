/// @file
/// CUDA error reporting.
#ifndef QIRCU_CUDAFUNCTIONS_HPP
#define QIRCU_CUDAFUNCTIONS_HPP

#include "zarovedo2.hpp"

namespace qircuda {

/// Reads and clears the calling thread's last CUDA error. Prints "<msg> :<error
/// text>" and returns 1 when one was pending; returns 0 silently otherwise.
int cuda_errortrap(const char* msg);

}  // namespace qircuda

#endif
