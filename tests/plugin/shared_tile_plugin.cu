// A module loaded with dlopen, as a plugin or a Python extension is: its
// kernel declares a 16 KiB shared tile.
#include <cuda_runtime.h>

namespace {

constexpr int tile_floats = 4096;

__global__ void reverse_through_tile(const float* in, float* out) {
    __shared__ float tile[tile_floats];
    for (int i = threadIdx.x; i < tile_floats; i += blockDim.x) tile[i] = in[blockIdx.x * tile_floats + i];
    __syncthreads();
    for (int i = threadIdx.x; i < tile_floats; i += blockDim.x)
        out[blockIdx.x * tile_floats + i] = tile[tile_floats - 1 - i];
}

}  // namespace

// 0 when two blocks reversed their 16 KiB through the tile, else 1.
extern "C" __attribute__((visibility("default"))) int plugin_reverse_tiles() {
    const int n = 2 * tile_floats;
    float host[n];
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i);
    float *in = nullptr, *out = nullptr;
    if (cudaMalloc(&in, sizeof host) != cudaSuccess || cudaMalloc(&out, sizeof host) != cudaSuccess) return 1;
    cudaMemcpy(in, host, sizeof host, cudaMemcpyHostToDevice);
    reverse_through_tile<<<2, 128>>>(in, out);
    const bool launched = cudaDeviceSynchronize() == cudaSuccess;
    cudaMemcpy(host, out, sizeof host, cudaMemcpyDeviceToHost);
    cudaFree(in);
    cudaFree(out);
    if (!launched) return 1;
    for (int b = 0; b < 2; ++b)
        for (int i = 0; i < tile_floats; ++i)
            if (host[b * tile_floats + i] != static_cast<float>(b * tile_floats + tile_floats - 1 - i)) return 1;
    return 0;
}
