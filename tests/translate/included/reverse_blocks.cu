// An included .cu, as older projects split their kernels: a namespace-scope
// extern __shared__ array and a launch, translated with the source that
// includes it.
extern __shared__ float staged[];

__global__ void reverse_block(float* data) {
    const unsigned t = threadIdx.x;
    staged[t] = data[blockIdx.x * blockDim.x + t];
    __syncthreads();
    data[blockIdx.x * blockDim.x + t] = staged[blockDim.x - 1 - t];
}

void reverse_blocks(float* data, int blocks, int threads) {
    reverse_block<<<blocks, threads, threads * sizeof(float)>>>(data);
}
