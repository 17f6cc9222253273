// 4-D vectors and matrices, single precision.
#ifndef CUVECT4F_HPP
#define CUVECT4F_HPP

#include "zarovedo2.hpp"

#endif
