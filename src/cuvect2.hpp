// 2-D vectors and matrices, double precision.
#ifndef CUVECT2_HPP
#define CUVECT2_HPP

#include "zarovedo2.hpp"

#endif
