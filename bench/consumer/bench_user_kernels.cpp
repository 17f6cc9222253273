// Users' own kernels on the host backend against what a user would write
// instead on the CPU: OpenMP loops over the same buffers (persistent threads,
// static schedule). Every kernel's result is checked once against its loop's
// before the timing. Compare items_per_second within one run.
#include "user_kernels.hpp"
#include "zarovedo2.hpp"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr int elements = 1 << 25;            // saxpy and sums: floats
constexpr int histogram_bytes = 1 << 27;
constexpr int side = 4096;                   // transpose: side x side floats
constexpr int scan_elements = 1 << 22;
constexpr float alpha = 0.5f;

float* input() {
    static float* buffer = device_buffer<float>(elements, [](std::size_t i) { return float(i % 7) * 0.25f; });
    return buffer;
}

float* output() {
    static float* buffer = device_buffer<float>(elements, [](std::size_t i) { return float(i % 5); });
    return buffer;
}

unsigned char* bytes() {
    static unsigned char* buffer = device_buffer<unsigned char>(histogram_bytes, [](std::size_t i) {
        return static_cast<unsigned char>((std::uint32_t(i) * 2654435761u) >> 24);
    });
    return buffer;
}

float* matrix() {
    static float* buffer = device_buffer<float>(std::size_t(side) * side, [](std::size_t i) { return float(i); });
    return buffer;
}

// Room for any one kernel's result while it is checked: the largest is saxpy's y.
float* scratch() {
    static float* buffer = [] {
        float* b = nullptr;
        cudaMalloc(&b, sizeof(float) * elements);
        return b;
    }();
    return buffer;
}

void report(benchmark::State& state, std::int64_t items, std::int64_t bytes_per_item) {
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * items * bytes_per_item);
    state.counters["cores"] = omp_get_max_threads();
}

// After a loop, the OpenMP runtime's threads keep spinning for the next one
// (libomp: for 200 ms) and would take cores from a kernel timed right after
// the loop that checked it: they are released first, as a program that
// stopped using OpenMP would have them.
void release_openmp_threads() { omp_pause_resource_all(omp_pause_soft); }

bool same_floats(const float* device, const std::vector<float>& expected) {
    std::vector<float> got(expected.size());
    cudaMemcpy(got.data(), device, sizeof(float) * got.size(), cudaMemcpyDeviceToHost);
    return std::memcmp(got.data(), expected.data(), sizeof(float) * got.size()) == 0;
}

// --- a, b: saxpy ---------------------------------------------------------------

void openmp_saxpy(const float* x, float* y) {
#pragma omp parallel for schedule(static)
    for (int i = 0; i < elements; ++i) y[i] = alpha * x[i] + y[i];
}

// One pass of the kernel over a copy of y against one of the loop.
template <typename Launch>
bool saxpy_matches(Launch launch) {
    const float* x = input();
    float* y = scratch();
    cudaMemcpy(y, output(), sizeof(float) * elements, cudaMemcpyDeviceToDevice);
    std::vector<float> expected(elements);
    cudaMemcpy(expected.data(), output(), sizeof(float) * elements, cudaMemcpyDeviceToHost);
    openmp_saxpy(x, expected.data());
    launch(x, y);
    cudaDeviceSynchronize();
    return same_floats(y, expected);
}

void BM_openmp_saxpy(benchmark::State& state) {
    const float* x = input();
    float* y = output();
    for (auto _ : state) {
        openmp_saxpy(x, y);
        benchmark::ClobberMemory();
    }
    report(state, elements, 3 * sizeof(float));
}

void launch_saxpy_one_per_thread(const float* x, float* y) {
    QIRCU_LAUNCH(saxpy_one_per_thread_kf, (elements + 255) / 256, 256, elements, alpha, x, y);
}

void launch_saxpy_grid_stride(const float* x, float* y) {
    QIRCU_LAUNCH(saxpy_grid_stride_kf, stride_blocks, stride_threads, elements, alpha, x, y);
}

template <void (*launch)(const float*, float*)>
void BM_saxpy(benchmark::State& state) {
    if (!saxpy_matches(launch)) state.SkipWithError("the kernel's y differs from the loop's");
    const float* x = input();
    float* y = output();
    release_openmp_threads();
    for (auto _ : state) {
        launch(x, y);
        cudaDeviceSynchronize();
    }
    report(state, elements, 3 * sizeof(float));
}

// --- c, d: sums -----------------------------------------------------------------

float openmp_sum(const float* in) {
    float total = 0;
#pragma omp parallel for schedule(static) reduction(+ : total)
    for (int i = 0; i < elements; ++i) total += in[i];
    return total;
}

void BM_openmp_sum(benchmark::State& state) {
    const float* in = input();
    for (auto _ : state) benchmark::DoNotOptimize(openmp_sum(in));
    report(state, elements, sizeof(float));
}

template <void (*kernel)(const float*, int, float*)>
void BM_sum(benchmark::State& state) {
    const float* in = input();
    float* total = scratch();
    const auto run = [&] {
        cudaMemset(total, 0, sizeof(float));
        QIRCU_LAUNCH(kernel, stride_blocks, stride_threads, in, elements, total);
        float result = 0;
        cudaMemcpy(&result, total, sizeof result, cudaMemcpyDeviceToHost);
        return result;
    };
    // Against the exact sum: the blocks' atomics add in any order, and a
    // float loop over millions of elements drifts.
    std::vector<float> host(elements);
    cudaMemcpy(host.data(), in, sizeof(float) * elements, cudaMemcpyDeviceToHost);
    double expected = 0;
    for (float v : host) expected += v;
    if (std::fabs(run() - expected) > 1e-4 * expected) state.SkipWithError("the kernel's sum differs from the exact one");
    release_openmp_threads();
    for (auto _ : state) benchmark::DoNotOptimize(run());
    report(state, elements, sizeof(float));
}

// --- e: histogram -----------------------------------------------------------------

void openmp_histogram(const unsigned char* data, unsigned int* histogram) {
    std::fill(histogram, histogram + bins, 0u);
#pragma omp parallel for schedule(static) reduction(+ : histogram[:bins])
    for (int i = 0; i < histogram_bytes; ++i) ++histogram[data[i]];
}

void BM_openmp_histogram(benchmark::State& state) {
    const unsigned char* data = bytes();
    unsigned int histogram[bins];
    for (auto _ : state) {
        openmp_histogram(data, histogram);
        benchmark::DoNotOptimize(histogram);
    }
    report(state, histogram_bytes, 1);
}

void BM_histogram(benchmark::State& state) {
    const unsigned char* data = bytes();
    auto* histogram = reinterpret_cast<unsigned int*>(scratch());
    const auto run = [&] {
        cudaMemset(histogram, 0, sizeof(unsigned int) * bins);
        QIRCU_LAUNCH(histogram_kf, stride_blocks, stride_threads, data, histogram_bytes, histogram);
        cudaDeviceSynchronize();
    };
    unsigned int expected[bins];
    unsigned int got[bins];
    openmp_histogram(data, expected);
    run();
    cudaMemcpy(got, histogram, sizeof got, cudaMemcpyDeviceToHost);
    if (!std::equal(got, got + bins, expected)) state.SkipWithError("the kernel's histogram differs from the loop's");
    release_openmp_threads();
    for (auto _ : state) run();
    report(state, histogram_bytes, 1);
}

// --- f: transpose -----------------------------------------------------------------

void openmp_transpose(const float* in, float* out) {
#pragma omp parallel for schedule(static) collapse(2)
    for (int by = 0; by < side; by += tile)
        for (int bx = 0; bx < side; bx += tile)
            for (int y = by; y < by + tile; ++y)
                for (int x = bx; x < bx + tile; ++x) out[x * side + y] = in[y * side + x];
}

void BM_openmp_transpose(benchmark::State& state) {
    const float* in = matrix();
    std::vector<float> out(std::size_t(side) * side);
    for (auto _ : state) {
        openmp_transpose(in, out.data());
        benchmark::ClobberMemory();
    }
    report(state, std::int64_t(side) * side, 2 * sizeof(float));
}

void BM_transpose(benchmark::State& state) {
    const float* in = matrix();
    float* out = scratch();
    const auto run = [&] {
        QIRCU_LAUNCH(transpose_kf, dim3(side / tile, side / tile), dim3(tile, tile_rows), in, out, side);
        cudaDeviceSynchronize();
    };
    std::vector<float> expected(std::size_t(side) * side);
    openmp_transpose(in, expected.data());
    run();
    if (!same_floats(out, expected)) state.SkipWithError("the kernel's transpose differs from the loop's");
    release_openmp_threads();
    for (auto _ : state) run();
    report(state, std::int64_t(side) * side, 2 * sizeof(float));
}

// --- g: scan ----------------------------------------------------------------------

void openmp_scan(const float* in, float* out) {
#pragma omp parallel for schedule(static)
    for (int segment = 0; segment < scan_elements; segment += scan_block) {
        float running = 0;
        for (int i = segment; i < segment + scan_block; ++i) out[i] = running += in[i];
    }
}

void BM_openmp_scan(benchmark::State& state) {
    const float* in = input();
    std::vector<float> out(scan_elements);
    for (auto _ : state) {
        openmp_scan(in, out.data());
        benchmark::ClobberMemory();
    }
    report(state, scan_elements, 2 * sizeof(float));
}

void BM_scan(benchmark::State& state) {
    const float* in = input();
    float* out = scratch();
    const auto run = [&] {
        QIRCU_LAUNCH(block_scan_kf, scan_elements / scan_block, scan_block, in, out);
        cudaDeviceSynchronize();
    };
    // Partial sums of quarters stay exact in either order.
    std::vector<float> expected(scan_elements);
    openmp_scan(in, expected.data());
    run();
    if (!same_floats(out, expected)) state.SkipWithError("the kernel's scan differs from the loop's");
    release_openmp_threads();
    for (auto _ : state) run();
    report(state, scan_elements, 2 * sizeof(float));
}

#define QIRCU_BENCH(...) BENCHMARK(__VA_ARGS__)->UseRealTime()->Unit(benchmark::kMillisecond)
QIRCU_BENCH(BM_openmp_saxpy);
QIRCU_BENCH(BM_saxpy<launch_saxpy_one_per_thread>)->Name("a_saxpy_one_element_per_thread");
QIRCU_BENCH(BM_saxpy<launch_saxpy_grid_stride>)->Name("b_saxpy_grid_stride");
QIRCU_BENCH(BM_openmp_sum);
QIRCU_BENCH(BM_sum<shared_tree_sum_kf>)->Name("c_sum_shared_tree");
QIRCU_BENCH(BM_sum<warp_shuffle_sum_kf>)->Name("d_sum_warp_shuffle");
QIRCU_BENCH(BM_openmp_histogram);
QIRCU_BENCH(BM_histogram)->Name("e_histogram");
QIRCU_BENCH(BM_openmp_transpose);
QIRCU_BENCH(BM_transpose)->Name("f_transpose");
QIRCU_BENCH(BM_openmp_scan);
QIRCU_BENCH(BM_scan)->Name("g_block_scan");

}  // namespace

BENCHMARK_MAIN();
