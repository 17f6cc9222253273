// Compiled by the refused_header tests: a program that includes a CUDA
// library header (QIRCU_HEADER) that the host backend does not provide.
#include <cuda_runtime.h>
#include QIRCU_HEADER
int main() { return 0; }
