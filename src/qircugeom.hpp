/// @file
/// Geometry unit: reserved; it defines nothing beyond the common constants.
#ifndef QIRCUGEOM_HPP
#define QIRCUGEOM_HPP

#include "zarovedo2.hpp"

#endif
