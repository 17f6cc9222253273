// Built by `qircu_translate --compile` in the translate_compile_wrapper test:
// a CUDA program with a quoted include beside it and a chevron launch.
#include <cstdio>

#include "wrapped_program_kernel.cuh"

int main() {
    int* d = nullptr;
    if (cudaMalloc(&d, sizeof(int)) != cudaSuccess) return 1;
    store_answer<<<1, 1>>>(d, 0);
    int answer = 0;
    if (cudaMemcpy(&answer, d, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
    cudaFree(d);
    std::printf("answer %d\n", answer);
    return answer == 42 ? 0 : 1;
}
