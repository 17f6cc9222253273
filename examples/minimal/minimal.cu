// Smallest user of the installed package: one kernel of our own that calls a
// library helper on the device, launched with the library's macro.
#include <qircu_cudafunctions.hpp>
#include <qircumath.hpp>

#include <cstdio>

__global__ void polar_angles_kf(const double* xy, double* angles, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x)
        angles[i] = qircuda::arg(xy[2 * i], xy[2 * i + 1]);
}

int main() {
    const int n = 4;
    const double xy[2 * n] = {1, 0, 0, 1, -1, 0, 0, -1};
    double angles[n] = {};
    double* d_xy = nullptr;
    double* d_angles = nullptr;
    cudaMalloc(&d_xy, sizeof xy);
    cudaMalloc(&d_angles, sizeof angles);
    cudaMemcpy(d_xy, xy, sizeof xy, cudaMemcpyHostToDevice);
    QIRCU_LAUNCH(polar_angles_kf, 1, 32, d_xy, d_angles, n);
    cudaDeviceSynchronize();
    cudaMemcpy(angles, d_angles, sizeof angles, cudaMemcpyDeviceToHost);
    cudaFree(d_xy);
    cudaFree(d_angles);
    if (qircuda::cuda_errortrap("minimal")) return 1;
    for (int i = 0; i < n; ++i) std::printf("arg(%g, %g) = %.6f pi\n", xy[2 * i], xy[2 * i + 1], angles[i] / qircuda::pi);
    return 0;
}
