// Compiled by the toolkit_after test: the stand-in's headers, then a header
// of an installed CUDA toolkit named by its path (QIRCU_HEADER).
#include <cuda_runtime.h>
#include QIRCU_HEADER
int main() { return 0; }
