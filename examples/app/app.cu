// A user of the installed package: a kernel of our own over the library's
// value types, launched with the library's macro, and the device-buffer
// operations on its output.
#include <cuvect3f.hpp>
#include <qircu_comp64.hpp>
#include <qircu_cudafunctions.hpp>
#include <qircuarray_dops.hpp>

#include <cstdio>
#include <vector>

using qircuda::cuvect3f;
using qircuda::cmp::cucomp64;

// Turns point i about the z axis by the polar angle of turn i and stores the
// turned point's length scaled by the turn's magnitude.
__global__ void turn_points_kf(const cuvect3f* points, const cucomp64* turns, float* lengths, int n) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) {
        cucomp64 turn = turns[i];
        float rotation[9];
        qircuda::mat3f_rot_from_axisangle(cuvect3f(0, 0, 1), turn.arg(), rotation);
        const cuvect3f turned = qircuda::mat3f_mult(rotation, points[i]);
        lengths[i] = qircuda::cuvect3f_norm(turned) * turn.mag();
    }
}

int main() {
    const int n = 1000;
    std::vector<cuvect3f> points(n);
    std::vector<cucomp64> turns(n);
    for (int i = 0; i < n; ++i) {
        points[i] = cuvect3f(1.0f + 0.001f * i, 2.0f, 2.0f);
        turns[i] = qircuda::cmp::dtocomp64(0.6f, 0.8f);  // magnitude 1
    }
    cuvect3f* d_points = nullptr;
    cucomp64* d_turns = nullptr;
    float* d_lengths = nullptr;
    cudaMalloc(&d_points, n * sizeof(cuvect3f));
    cudaMalloc(&d_turns, n * sizeof(cucomp64));
    cudaMalloc(&d_lengths, n * sizeof(float));
    cudaMemcpy(d_points, points.data(), n * sizeof(cuvect3f), cudaMemcpyHostToDevice);
    cudaMemcpy(d_turns, turns.data(), n * sizeof(cucomp64), cudaMemcpyHostToDevice);

    QIRCU_LAUNCH(turn_points_kf, 8, 128, d_points, d_turns, d_lengths, n);
    cudaDeviceSynchronize();
    if (qircuda::cuda_errortrap("turn_points_kf")) return 1;

    float shortest = 0, longest = 0;
    qircuda::dbuff_minmax(d_lengths, n, &shortest, &longest);
    std::printf("lengths: sum %.3f, min %.4f, max %.4f\n", qircuda::dbuff_sum(d_lengths, n), shortest, longest);

    int seed = 15;
    qircuda::dbuff_rand_dpr32(d_lengths, n, &seed, 4, 64);
    std::printf("uniform fill: mean %.3f, next seed %d\n", qircuda::dbuff_sum(d_lengths, n) / n, seed);

    qircuda::dbuff_setall(d_lengths, n, 0.5f, 4, 64);
    std::printf("after setall: sum %.1f\n", qircuda::dbuff_sum(d_lengths, n));

    cudaFree(d_points);
    cudaFree(d_turns);
    cudaFree(d_lengths);
    return qircuda::cuda_errortrap("app");
}
