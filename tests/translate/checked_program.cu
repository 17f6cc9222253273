// Built by `qircu_translate --compile --check` in the translate_checked_program
// test and run with and without QIRCU_CHECK: a kernel whose barrier half the
// block skips, and an allocation never freed.
#include <cstdio>

__global__ void half_barrier(int* out) {
    if (threadIdx.x < 16) __syncthreads();
    out[threadIdx.x] = 1;
}

void make_buffer(int** p) { cudaMalloc(p, 64); }

int main() {
    int* d = nullptr;
    if (cudaMalloc(&d, 32 * sizeof(int)) != cudaSuccess) return 2;
    half_barrier<<<1, 32>>>(d);
    std::printf("launch: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
    int* leaked = nullptr;
    make_buffer(&leaked);
    cudaFree(d);
    return 0;
}
