#include "qircurarray.hpp"
