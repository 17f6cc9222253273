// Deterministic generators dpr32 and dpr64 and hash noise.
#ifndef QIRCU_RANDOM_HPP
#define QIRCU_RANDOM_HPP

#include "zarovedo2.hpp"

#endif
