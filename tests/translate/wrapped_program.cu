// Built by `qircu_translate --compile` in the translate_compile_wrapper test:
// a CUDA program with a chevron launch, and a quoted include beside it that
// launches a kernel of its own.
#include <cstdio>

#include "wrapped_program_kernel.cuh"

int main() {
    int* d = nullptr;
    if (cudaMalloc(&d, 2 * sizeof(int)) != cudaSuccess) return 1;
    store_answer<<<1, 1>>>(d, 0);
    launch_store_answer_through_shared(d + 1);
    int answers[2] = {0, 0};
    if (cudaMemcpy(answers, d, sizeof answers, cudaMemcpyDeviceToHost) != cudaSuccess) return 1;
    cudaFree(d);
    const int answer = answers[0] == answers[1] ? answers[0] : -1;
    std::printf("answer %d\n", answer);
    return answer == 42 ? 0 : 1;
}
