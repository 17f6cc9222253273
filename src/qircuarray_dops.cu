#include "qircuarray_dops.hpp"
