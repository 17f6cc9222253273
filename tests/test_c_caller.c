/* A C program that uses the runtime as C callers of CUDA's runtime do:
 * select a device, allocate, copy there and back, free. Exit status 0 when
 * every call succeeded and the data came back unchanged. */
#include <cuda_runtime_api.h>

#include <stdio.h>

#define CHECK(call)                                                        \
    do {                                                                   \
        cudaError_t status = (call);                                       \
        if (status != cudaSuccess) {                                       \
            printf("%s: %s\n", #call, cudaGetErrorString(status));        \
            return 1;                                                      \
        }                                                                  \
    } while (0)

int main(void) {
    int count = 0;
    int device = -1;
    int i;
    int values[64];
    int back[64];
    int* on_device = NULL;
    CHECK(cudaGetDeviceCount(&count));
    CHECK(cudaSetDevice(count - 1));
    CHECK(cudaGetDevice(&device));
    if (device != count - 1) return 1;
    for (i = 0; i < 64; ++i) values[i] = i * i;
    CHECK(cudaMalloc((void**)&on_device, sizeof values));
    CHECK(cudaMemcpy(on_device, values, sizeof values, cudaMemcpyHostToDevice));
    CHECK(cudaMemcpy(back, on_device, sizeof back, cudaMemcpyDeviceToHost));
    CHECK(cudaFree(on_device));
    for (i = 0; i < 64; ++i)
        if (back[i] != values[i]) return 1;
    /* Errors reach C callers too: a null pointer is invalid value. */
    if (cudaMalloc(NULL, 16) != cudaErrorInvalidValue) return 1;
    if (cudaGetLastError() != cudaErrorInvalidValue) return 1;
    puts("c caller: ok");
    return 0;
}
