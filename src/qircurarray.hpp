// Paired host/device ragged array curarray and its self-test.
#ifndef QIRCURARRAY_HPP
#define QIRCURARRAY_HPP

#include "zarovedo2.hpp"

#endif
