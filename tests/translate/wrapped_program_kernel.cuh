// Kernels for wrapped_program.cu and test_translated_launches.cu, beside them:
// translated with them, the launch and the extern __shared__ array too.
#pragma once
__global__ void store_answer(int* out, const int* unused) { *out = unused == nullptr ? 42 : -1; }

__global__ void store_answer_through_shared(int* out) {
    extern __shared__ int staged[];
    staged[0] = 42;
    __syncthreads();
    *out = staged[0];
}

inline void launch_store_answer_through_shared(int* out) { store_answer_through_shared<<<1, 1, sizeof(int)>>>(out); }
