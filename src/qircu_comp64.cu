#include "qircu_comp64.hpp"
