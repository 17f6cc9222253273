// Scaling of the device-buffer operations on the host backend: CPU threads
// from 1 to every core at 25,000,000 floats, element counts from 10^4 to 10^8
// on every core, the cost of launching a 1-thread grid against calling the
// same function directly, and of a grid of empty blocks on every core against
// an empty OpenMP parallel region.
#include "qircu_hostrt_control.hpp"
#include "qircuarray_dops.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <thread>

namespace {

constexpr int full_size = 25000000;
constexpr int largest_size = 100000000;

float* shared_buffer() {
    static float* buffer = [] {
        float* b = nullptr;
        cudaMalloc(&b, sizeof(float) * largest_size);
        qircuda::dbuff_setall(b, largest_size, 0.5f, 256, 512);
        return b;
    }();
    return buffer;
}

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

enum class operation { sum, minmax, setall, rand32, rand32n };

void run(operation op, float* b, int n) {
    static int seed = 15;
    float mn, mx;
    switch (op) {
        case operation::sum:
            benchmark::DoNotOptimize(qircuda::dbuff_sum(b, n));
            break;
        case operation::minmax:
            qircuda::dbuff_minmax(b, n, &mn, &mx);
            break;
        case operation::setall:
            qircuda::dbuff_setall(b, n, 0.5f, 256, 512);
            break;
        case operation::rand32:
            qircuda::dbuff_rand_dpr32(b, n, &seed, 256, 512);
            break;
        case operation::rand32n:
            qircuda::dbuff_rand_dpr32n(b, n, &seed, 256, 512);
            break;
    }
    benchmark::ClobberMemory();
}

// range(0): CPU threads at 25,000,000 floats.
template <operation op>
void BM_threads(benchmark::State& state) {
    float* b = shared_buffer();
    qircu_hostrt::set_worker_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) run(op, b, full_size);
    qircu_hostrt::set_worker_threads(0);
    state.SetItemsProcessed(state.iterations() * int64_t(full_size));
}

// range(0): floats, every core.
template <operation op>
void BM_size(benchmark::State& state) {
    float* b = shared_buffer();
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) run(op, b, n);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void thread_counts(benchmark::internal::Benchmark* b) {
    b->Arg(1);
    if (cores() > 1) b->Arg(cores());
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int n = 10000; n <= largest_size; n *= 10) b->Arg(n);
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_threads<operation::sum>)->Apply(thread_counts);
BENCHMARK(BM_threads<operation::minmax>)->Apply(thread_counts);
BENCHMARK(BM_threads<operation::setall>)->Apply(thread_counts);
BENCHMARK(BM_threads<operation::rand32>)->Apply(thread_counts);
BENCHMARK(BM_threads<operation::rand32n>)->Apply(thread_counts);
BENCHMARK(BM_size<operation::sum>)->Apply(sizes);
BENCHMARK(BM_size<operation::minmax>)->Apply(sizes);
BENCHMARK(BM_size<operation::setall>)->Apply(sizes);
BENCHMARK(BM_size<operation::rand32>)->Apply(sizes);
BENCHMARK(BM_size<operation::rand32n>)->Apply(sizes);

__global__ void add_one_kf(int* value) { *value = *value + 1; }

void BM_launch_one_thread_grid(benchmark::State& state) {
    int value = 0;
    for (auto _ : state) {
        QIRCU_LAUNCH(add_one_kf, 1, 1, &value);
        benchmark::DoNotOptimize(value);
    }
}

void BM_direct_call(benchmark::State& state) {
    int value = 0;
    void (*volatile kernel)(int*) = add_one_kf;  // not inlined, like a launch
    for (auto _ : state) {
        kernel(&value);
        benchmark::DoNotOptimize(value);
    }
}

// 240 blocks of 32 threads that do nothing: the pool's hand-over and
// gathering, which every launch pays.
__global__ void empty_kf(int* never_written) {
    if (threadIdx.x == blockDim.x) *never_written = 1;
}

void BM_launch_empty_grid(benchmark::State& state) {
    for (auto _ : state) {
        QIRCU_LAUNCH(empty_kf, 240, 32, nullptr);
        cudaDeviceSynchronize();
    }
}

void BM_openmp_empty_region(benchmark::State& state) {
    for (auto _ : state) {
#pragma omp parallel
        benchmark::ClobberMemory();
    }
    state.counters["cores"] = omp_get_max_threads();
}

BENCHMARK(BM_launch_one_thread_grid);
BENCHMARK(BM_direct_call);
BENCHMARK(BM_launch_empty_grid)->UseRealTime();
BENCHMARK(BM_openmp_empty_region)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
