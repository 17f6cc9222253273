// Device-buffer operations on the host backend against what a user would
// write instead (an OpenMP read or write of the same buffer) and against
// cuRAND's host generator. Compare items_per_second within one run.
#include "qircuarray_dops.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#if defined(QIRCU_BENCH_HAS_CURAND)
#include "curand_peer.hpp"
#endif

namespace {

constexpr int elements = 25000000;

float* shared_buffer() {
    static float* buffer = [] {
        float* b = nullptr;
        cudaMalloc(&b, sizeof(float) * elements);
        qircuda::dbuff_setall(b, elements, 0.5f, 256, 512);
        return b;
    }();
    return buffer;
}

int cores() { return omp_get_max_threads(); }

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(elements));
    state.SetBytesProcessed(state.iterations() * int64_t(elements) * int64_t(sizeof(float)));
    state.counters["cores"] = cores();
}

// What a user would write instead: an OpenMP loop over the same buffer, with
// OpenMP's persistent threads and a static schedule.
void BM_baseline_openmp_read(benchmark::State& state) {
    const float* b = shared_buffer();
    for (auto _ : state) {
        float total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
        for (int i = 0; i < elements; ++i) total += b[i];
        benchmark::DoNotOptimize(total);
    }
    report(state);
}

// The same read allowed to reassociate the sum (what `simd` permits): the
// memory system's ceiling, for a result that differs from the ordered sum.
void BM_baseline_openmp_simd_read(benchmark::State& state) {
    const float* b = shared_buffer();
    for (auto _ : state) {
        float total = 0;
#pragma omp parallel for simd schedule(static) reduction(+ : total)
        for (int i = 0; i < elements; ++i) total += b[i];
        benchmark::DoNotOptimize(total);
    }
    report(state);
}

void BM_baseline_openmp_write(benchmark::State& state) {
    float* b = shared_buffer();
    for (auto _ : state) {
#pragma omp parallel for schedule(static)
        for (int i = 0; i < elements; ++i) b[i] = 0.5f;
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_dbuff_sum(benchmark::State& state) {
    float* b = shared_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(qircuda::dbuff_sum(b, elements));
    report(state);
}

void BM_dbuff_minmax(benchmark::State& state) {
    float* b = shared_buffer();
    float mn, mx;
    for (auto _ : state) {
        qircuda::dbuff_minmax(b, elements, &mn, &mx);
        benchmark::DoNotOptimize(mn);
        benchmark::DoNotOptimize(mx);
    }
    report(state);
}

void BM_dbuff_setall(benchmark::State& state) {
    float* b = shared_buffer();
    for (auto _ : state) {
        qircuda::dbuff_setall(b, elements, 0.5f, 256, 512);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_dbuff_rand_dpr32(benchmark::State& state) {
    float* b = shared_buffer();
    int seed = 15;
    for (auto _ : state) {
        qircuda::dbuff_rand_dpr32(b, elements, &seed, 256, 512);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_dbuff_rand_dpr32n(benchmark::State& state) {
    float* b = shared_buffer();
    int seed = 15;
    for (auto _ : state) {
        qircuda::dbuff_rand_dpr32n(b, elements, &seed, 256, 512);
        benchmark::ClobberMemory();
    }
    report(state);
}

#if defined(QIRCU_BENCH_HAS_CURAND)
void BM_curand_host_uniform(benchmark::State& state) {
    static curand_host_peer peer;
    std::vector<float> out(elements);
    for (auto _ : state) {
        if (!peer.uniform(out.data(), out.size())) state.SkipWithError("cuRAND host generator unavailable");
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_curand_host_normal(benchmark::State& state) {
    static curand_host_peer peer;
    std::vector<float> out(elements);
    for (auto _ : state) {
        if (!peer.normal(out.data(), out.size())) state.SkipWithError("cuRAND host generator unavailable");
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_curand_host_uniform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_curand_host_normal)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_baseline_openmp_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_baseline_openmp_simd_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_baseline_openmp_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_setall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32n)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
