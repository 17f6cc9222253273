// What one __syncthreads costs per device thread: blocks whose threads trade
// values with a neighbour through shared memory, two barriers per round and
// nothing else to do, so the time is the barriers' and the bookkeeping around
// them. Built by clang 19 the kernel compiler takes the kernel; built by g++
// its blocks run as fibers.
#include "zarovedo2.hpp"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int threads_per_block = 256;
constexpr int blocks = 2048;
constexpr int rounds = 32;
constexpr int barriers_per_thread = 2 * rounds;

__global__ void neighbour_exchange_kf(float* out) {
    __shared__ float values[threads_per_block];
    const unsigned int t = threadIdx.x;
    float v = static_cast<float>(t);
    for (int r = 0; r < rounds; ++r) {
        values[t] = v;
        __syncthreads();
        v = values[(t + 1) % blockDim.x] + 1.0f;
        __syncthreads();
    }
    out[blockIdx.x * blockDim.x + t] = v;
}

int usable_cores() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

void BM_barrier_cost(benchmark::State& state) {
    constexpr int total = threads_per_block * blocks;
    float* out = nullptr;
    cudaMalloc(&out, sizeof(float) * total);
    const auto run = [&] {
        QIRCU_LAUNCH(neighbour_exchange_kf, blocks, threads_per_block, out);
        cudaDeviceSynchronize();
    };
    run();
    std::vector<float> got(total);
    cudaMemcpy(got.data(), out, sizeof(float) * total, cudaMemcpyDeviceToHost);
    for (int i = 0; i < total; ++i) {
        const int t = i % threads_per_block;
        if (got[i] != static_cast<float>((t + rounds) % threads_per_block + rounds)) {
            state.SkipWithError("a thread ended with another value than its neighbours gave it");
            break;
        }
    }
    for (auto _ : state) run();
    cudaFree(out);
    const double thread_barriers = double(state.iterations()) * total * barriers_per_thread;
    const int cores = usable_cores();
    state.counters["cores"] = cores;
    // Seconds per thread and barrier on one core: the elapsed time times the cores.
    state.counters["per_thread_barrier_on_one_core"] =
        benchmark::Counter(thread_barriers / cores, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_barrier_cost)->Name("barrier_cost")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
