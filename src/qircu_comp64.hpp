// Single-precision complex numbers cucomp64.
#ifndef QIRCU_COMP64_HPP
#define QIRCU_COMP64_HPP

#include "zarovedo2.hpp"

#endif
