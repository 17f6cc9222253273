// Double-precision complex numbers cucomp128.
#ifndef QIRCU_COMP128_HPP
#define QIRCU_COMP128_HPP

#include "zarovedo2.hpp"

#endif
