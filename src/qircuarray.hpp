// Counted array cuarray and its self-tests.
#ifndef QIRCUARRAY_HPP
#define QIRCUARRAY_HPP

#include "zarovedo2.hpp"

#endif
