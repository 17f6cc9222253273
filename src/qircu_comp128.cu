#include "qircu_comp128.hpp"
