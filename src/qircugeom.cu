#include "qircugeom.hpp"
