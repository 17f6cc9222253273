// Device-buffer operations on the host backend against the memory-bandwidth
// baselines (a plain parallel read and write of the same buffer) and against
// cuRAND's host generator. Compare items_per_second within one run.
#include "qircuarray_dops.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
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

unsigned int cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Runs body(first, last) over contiguous slices of [0, elements) on every core.
template <typename Body>
void parallel_slices(Body body) {
    const unsigned int n = cores();
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < n; ++t) {
        const std::size_t first = std::size_t(elements) * t / n;
        const std::size_t last = std::size_t(elements) * (t + 1) / n;
        threads.emplace_back([=] { body(first, last); });
    }
    for (std::thread& t : threads) t.join();
}

void report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * int64_t(elements));
    state.SetBytesProcessed(state.iterations() * int64_t(elements) * int64_t(sizeof(float)));
    state.counters["cores"] = cores();
}

void BM_baseline_parallel_read(benchmark::State& state) {
    const float* b = shared_buffer();
    std::vector<float> partial(cores() * 16);
    for (auto _ : state) {
        parallel_slices([&](std::size_t first, std::size_t last) {
            // Eight independent lanes so the compiler can use vector loads.
            float lanes[8] = {};
            std::size_t i = first;
            for (; i + 8 <= last; i += 8)
                for (int l = 0; l < 8; ++l) lanes[l] += b[i + l];
            for (; i < last; ++i) lanes[0] += b[i];
            float s = 0;
            for (float l : lanes) s += l;
            partial[16 * (first * cores() / elements)] = s;
        });
        benchmark::DoNotOptimize(partial.data());
    }
    report(state);
}

void BM_baseline_parallel_write(benchmark::State& state) {
    float* b = shared_buffer();
    for (auto _ : state) {
        parallel_slices([&](std::size_t first, std::size_t last) { std::fill(b + first, b + last, 0.5f); });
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

BENCHMARK(BM_baseline_parallel_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_sum)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_minmax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_baseline_parallel_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_setall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_dbuff_rand_dpr32n)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
