// Where the time of test_dbuff_rand_dpr32 goes on the host backend: its two
// fills, its two downloads and its two record writes, timed one by one with
// the routine's own sizes and calls.
#include "qircuarray_dops.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

constexpr int side = 5000;
constexpr int elements = side * side;

struct phase_data {
    float* device = nullptr;
    qircuda::cuarray<float> host;
    qircuda::cuarray<int> shape;
    phase_data() {
        cudaMalloc(&device, sizeof(float) * elements);
        host.resize(elements);
        shape.resize(2);
        shape.data[0] = side;
        shape.data[1] = side;
    }
};

phase_data& data() {
    static phase_data d;
    return d;
}

void BM_fill_uniform(benchmark::State& state) {
    int seed = 15;
    for (auto _ : state) qircuda::dbuff_rand_dpr32(data().device, elements, &seed, 256, 512);
}

void BM_fill_normal(benchmark::State& state) {
    int seed = 18022415;
    for (auto _ : state) qircuda::dbuff_rand_dpr32n(data().device, elements, &seed, 256, 512);
}

void BM_download(benchmark::State& state) {
    for (auto _ : state) cudaMemcpy(data().host.data, data().device, sizeof(float) * elements, cudaMemcpyDeviceToHost);
    state.SetBytesProcessed(state.iterations() * int64_t(sizeof(float)) * elements);
}

// One record to a fresh file, as the routine writes it (buffered stdio), flushed to the kernel.
void BM_write_record(benchmark::State& state) {
    for (auto _ : state) {
        FILE* f = std::fopen("bench_selftest_phases.bin", "w+");
        qircuda::fwrite_ndarray(f, &data().shape, &data().host);
        std::fclose(f);
    }
    std::remove("bench_selftest_phases.bin");
    state.SetBytesProcessed(state.iterations() * (12 + int64_t(sizeof(float)) * elements));
}

BENCHMARK(BM_fill_uniform)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_fill_normal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_download)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_record)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
