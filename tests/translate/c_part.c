/* Built as C by the translate_c_sources test, through the wrapper: code that
   a C++ compiler rejects (a void pointer converted implicitly, a variable
   named class), calling the runtime through its C interface. */
#include <stdlib.h>

#include <cuda_runtime_api.h>

int* c_device_buffer(int n) {
    void* device = 0;
    if (cudaMalloc(&device, sizeof(int) * (size_t)n) != cudaSuccess) return 0;
    return device;
}

int c_host_sum(const int* device, int n) {
    int* host = malloc(sizeof(int) * (size_t)n);
    int class = 0;
    int i;
    if (!host || cudaMemcpy(host, device, sizeof(int) * (size_t)n, cudaMemcpyDeviceToHost) != cudaSuccess) {
        free(host);
        return -1;
    }
    for (i = 0; i < n; ++i) class += host[i];
    free(host);
    return class;
}
