// Built by the translate_c_sources test with c_part.c: a translated kernel
// fills a buffer that the C functions allocate and add up.
#include <cstdio>

extern "C" int* c_device_buffer(int n);
extern "C" int c_host_sum(const int* device, int n);

__global__ void iota(int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = i;
}

int main() {
    const int n = 100;
    int* d = c_device_buffer(n);
    if (!d) return 1;
    iota<<<4, 32>>>(d, n);
    const int sum = c_host_sum(d, n);
    cudaFree(d);
    std::printf("sum %d\n", sum);
    return sum == n * (n - 1) / 2 ? 0 : 1;
}
