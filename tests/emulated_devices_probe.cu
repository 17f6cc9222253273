// A two-GPU program, as CUDA's simpleP2P sample is one: peer access both
// ways, a peer copy, a kernel on one device that writes the other's memory,
// and the copy back. Run by test_emulated_devices_hostrt with the devices that
// QIRCU_DEVICE_COUNT asks for; prints what it found, exits 0 when it held.
#include <cstdio>
#include <vector>

namespace {

__global__ void twice_kf(const float* src, float* dst, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) dst[i] = 2.0f * src[i];
}

bool check(cudaError_t err, const char* what) {
    if (err != cudaSuccess) std::printf("%s: %s\n", what, cudaGetErrorString(err));
    return err == cudaSuccess;
}

}  // namespace

int main() {
    int count = 0;
    if (!check(cudaGetDeviceCount(&count), "cudaGetDeviceCount")) return 1;
    std::printf("%d device%s\n", count, count == 1 ? "" : "s");
    if (count < 2) return 0;
    int zero_to_one = 0, one_to_zero = 0;
    if (!check(cudaDeviceCanAccessPeer(&zero_to_one, 0, 1), "cudaDeviceCanAccessPeer") ||
        !check(cudaDeviceCanAccessPeer(&one_to_zero, 1, 0), "cudaDeviceCanAccessPeer"))
        return 1;
    std::printf("peer access 0 -> 1: %d, 1 -> 0: %d\n", zero_to_one, one_to_zero);

    constexpr int n = 1 << 16;
    constexpr std::size_t bytes = n * sizeof(float);
    float* on_zero = nullptr;
    float* on_one = nullptr;
    if (!check(cudaSetDevice(0), "cudaSetDevice") || !check(cudaDeviceEnablePeerAccess(1, 0), "enable 0 -> 1") ||
        !check(cudaMalloc(&on_zero, bytes), "cudaMalloc") || !check(cudaSetDevice(1), "cudaSetDevice") ||
        !check(cudaDeviceEnablePeerAccess(0, 0), "enable 1 -> 0") || !check(cudaMalloc(&on_one, bytes), "cudaMalloc"))
        return 1;
    cudaPointerAttributes where{};
    if (!check(cudaPointerGetAttributes(&where, on_one), "cudaPointerGetAttributes")) return 1;
    std::printf("second buffer on device %d\n", where.device);

    std::vector<float> host(n);
    for (int i = 0; i < n; ++i) host[i] = static_cast<float>(i % 1000);
    if (!check(cudaMemcpy(on_zero, host.data(), bytes, cudaMemcpyHostToDevice), "cudaMemcpy") ||
        !check(cudaMemcpyPeer(on_one, 1, on_zero, 0, bytes), "cudaMemcpyPeer"))
        return 1;
    // Device 1 reads its own copy and writes device 0's buffer through peer access.
    twice_kf<<<n / 256, 256>>>(on_one, on_zero, n);
    if (!check(cudaGetLastError(), "launch") || !check(cudaDeviceSynchronize(), "cudaDeviceSynchronize")) return 1;
    std::vector<float> back(n);
    if (!check(cudaMemcpy(back.data(), on_zero, bytes, cudaMemcpyDefault), "cudaMemcpy")) return 1;
    for (int i = 0; i < n; ++i) {
        if (back[i] != 2.0f * host[i]) {
            std::printf("element %d: %g, not %g\n", i, back[i], 2.0f * host[i]);
            return 1;
        }
    }
    std::printf("peer copy and peer writes: %d elements as expected\n", n);
    cudaFree(on_one);
    cudaSetDevice(0);
    cudaFree(on_zero);
    return 0;
}
