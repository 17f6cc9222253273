#include "cuvect2.hpp"
