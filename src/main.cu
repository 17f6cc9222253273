#include "zarovedo2.hpp"

#include <cstdio>

int main() {
    std::puts("ZAROVEDO2: Cuda Library Tests.");
    return 0;
}
