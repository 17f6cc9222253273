// 3-D vectors and matrices, double precision.
#ifndef CUVECT3_HPP
#define CUVECT3_HPP

#include "zarovedo2.hpp"

#endif
