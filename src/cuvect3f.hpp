// 3-D vectors and matrices, single precision.
#ifndef CUVECT3F_HPP
#define CUVECT3F_HPP

#include "zarovedo2.hpp"

#endif
