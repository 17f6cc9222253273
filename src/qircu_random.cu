#include "qircu_random.hpp"
