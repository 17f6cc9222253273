#include "qircuarray.hpp"
