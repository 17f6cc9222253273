// A launch-heavy program, as iterative solvers are: many small launches whose
// blocks meet at barriers, each synchronised, with device scratch memory of a
// recurring size allocated and freed between them. Prints the time per
// launch and the process's context switches; bench/launch_syscalls.sh runs
// it under strace to count its system calls.
#include "zarovedo2.hpp"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int block_threads = 128;

// One relaxation sweep within each block's tile: two barriers.
__global__ void relax_kf(float* v, int n) {
    __shared__ float tile[block_threads];
    const int t = static_cast<int>(threadIdx.x);
    const int i = static_cast<int>(blockIdx.x) * block_threads + t;
    tile[t] = i < n ? v[i] : 0.0f;
    __syncthreads();
    const float left = tile[(t + block_threads - 1) % block_threads];
    const float right = tile[(t + 1) % block_threads];
    __syncthreads();
    if (i < n) v[i] = 0.5f * tile[t] + 0.25f * (left + right);
}

rusage usage() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int launches = argc > 1 ? std::atoi(argv[1]) : 20000;
    constexpr int blocks = 16;
    constexpr int n = blocks * block_threads;
    std::vector<float> host(n, 1.0f);
    float* v = nullptr;
    if (cudaMalloc(&v, n * sizeof(float)) != cudaSuccess) return 1;
    cudaMemcpy(v, host.data(), n * sizeof(float), cudaMemcpyHostToDevice);
    // Warm-up: stacks, workers and caches as the steady state has them.
    for (int k = 0; k < 100; ++k) QIRCU_LAUNCH(relax_kf, blocks, block_threads, v, n);
    cudaDeviceSynchronize();
    const rusage before = usage();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < launches; ++k) {
        QIRCU_LAUNCH(relax_kf, blocks, block_threads, v, n);
        if (cudaDeviceSynchronize() != cudaSuccess) return 1;
        if (k % 10 == 0) {
            void* scratch = nullptr;
            if (cudaMalloc(&scratch, 256 << 10) != cudaSuccess) return 1;
            cudaFree(scratch);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const rusage after = usage();
    cudaMemcpy(host.data(), v, n * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(v);
    std::printf("launches: %d, %.2f us each, voluntary context switches: %ld, involuntary: %ld, minor faults: %ld\n",
                launches, seconds * 1e6 / launches, after.ru_nvcsw - before.ru_nvcsw,
                after.ru_nivcsw - before.ru_nivcsw, after.ru_minflt - before.ru_minflt);
    return host[0] > 0.0f ? 0 : 1;
}
