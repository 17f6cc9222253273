// Device-buffer operations, their kernels and the n-dimensional array record.
#ifndef QIRCUARRAY_DOPS_HPP
#define QIRCUARRAY_DOPS_HPP

#include "zarovedo2.hpp"

#endif
