// Built by `qircu_translate --compile --check` in the translate_checked_program
// test and run with and without QIRCU_CHECK: a kernel whose halves wait for
// each other at a __syncthreads and a __syncwarp, and an allocation never freed.
#include <cstdio>

__global__ void crossed_waits(int* out) {
    if (threadIdx.x < 16)
        __syncthreads();
    else
        __syncwarp();
    out[threadIdx.x] = 1;
}

void make_buffer(int** p) { cudaMalloc(p, 64); }

int main() {
    int* d = nullptr;
    if (cudaMalloc(&d, 32 * sizeof(int)) != cudaSuccess) return 2;
    crossed_waits<<<1, 32>>>(d);
    std::printf("launch: %s\n", cudaGetErrorName(cudaDeviceSynchronize()));
    int* leaked = nullptr;
    make_buffer(&leaked);
    cudaFree(d);
    return 0;
}
