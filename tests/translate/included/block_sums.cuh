// A kernel with its dynamic shared array and its launch in a header that
// test_translated_headers.cu includes with quotes: translated with it.
#pragma once
#include "../included_common/square.h"

__global__ void block_sums(const int* in, int* out) {
    extern __shared__ int partial[];
    const unsigned t = threadIdx.x;
    partial[t] = square(in[blockIdx.x * blockDim.x + t]);
    __syncthreads();
    if (t == 0) {
        int sum = 0;
        for (unsigned i = 0; i < blockDim.x; ++i) sum += partial[i];
        out[blockIdx.x] = sum;
    }
}

inline void launch_block_sums(const int* in, int* out, int blocks, int threads) {
    block_sums<<<blocks, threads, threads * sizeof(int)>>>(in, out);
}
