// 4-D vectors and matrices, double precision.
#ifndef CUVECT4_HPP
#define CUVECT4_HPP

#include "zarovedo2.hpp"

#endif
