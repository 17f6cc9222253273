// 2-D vectors and matrices, single precision.
#ifndef CUVECT2F_HPP
#define CUVECT2F_HPP

#include "zarovedo2.hpp"

#endif
