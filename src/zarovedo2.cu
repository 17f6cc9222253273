// The library's own unit: everything it defines is in the common header.
#include "zarovedo2.hpp"
