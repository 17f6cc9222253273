// The kernels of the users' kernel benchmarks on smaller problems (the race
// check's runs take seconds at their sizes), each result checked once.
// Compiled once per build, into namespace QIRCU_COSTS_BUILD.
#include "check_costs.hpp"
#include "user_kernels.hpp"
#include "zarovedo2.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace QIRCU_COSTS_BUILD {
namespace {

constexpr int elements = 1 << 22;  // saxpy and sums: floats
constexpr int histogram_bytes = 1 << 24;
constexpr int side = 1024;  // transpose: side x side floats
constexpr int scan_elements = 1 << 20;

template <typename T>
std::vector<T> on_host(const T* device, std::size_t count) {
    std::vector<T> host(count);
    cudaMemcpy(host.data(), device, sizeof(T) * count, cudaMemcpyDeviceToHost);
    return host;
}

// One workload: its buffers, its launch, and whether its result is right.
struct buffers {
    float* in = device_buffer<float>(elements, [](std::size_t i) { return float(i % 7) * 0.25f; });
    float* out = device_buffer<float>(elements, [](std::size_t i) { return float(i % 5); });
    unsigned char* data = device_buffer<unsigned char>(histogram_bytes, [](std::size_t i) {
        return static_cast<unsigned char>((std::uint32_t(i) * 2654435761u) >> 24);
    });
    unsigned int* histogram = device_buffer<unsigned int>(bins, [](std::size_t) { return 0u; });
    buffers() = default;
    buffers(const buffers&) = delete;
    buffers& operator=(const buffers&) = delete;
    ~buffers() {
        cudaFree(in);
        cudaFree(out);
        cudaFree(data);
        cudaFree(histogram);
    }
};

struct workload {
    const char* name;
    void (*launch)(buffers& b);
    bool (*right)(buffers& b);
};

// The blocks' atomics add in any order: against the exact sum.
bool sum_is_close(buffers& b) {
    double exact = 0;
    for (float v : on_host(b.in, elements)) exact += v;
    return std::fabs(on_host(b.out, 1)[0] - exact) <= 1e-4 * exact;
}

const workload workloads[] = {
    {"a_saxpy_one_element_per_thread",
     [](buffers& b) { QIRCU_LAUNCH(saxpy_one_per_thread_kf, elements / 256, 256, elements, 0.5f, b.in, b.out); },
     [](buffers& b) { return on_host(b.out, elements)[9] == 0.5f * 0.5f + 4.0f; }},
    {"b_saxpy_grid_stride",
     [](buffers& b) { QIRCU_LAUNCH(saxpy_grid_stride_kf, stride_blocks, stride_threads, elements, 0.5f, b.in, b.out); },
     [](buffers& b) { return on_host(b.out, elements)[9] == 0.5f * 0.5f + 4.0f; }},
    {"c_sum_shared_tree",
     [](buffers& b) {
         cudaMemset(b.out, 0, sizeof(float));
         QIRCU_LAUNCH(shared_tree_sum_kf, stride_blocks, stride_threads, b.in, elements, b.out);
     },
     &sum_is_close},
    {"d_sum_warp_shuffle",
     [](buffers& b) {
         cudaMemset(b.out, 0, sizeof(float));
         QIRCU_LAUNCH(warp_shuffle_sum_kf, stride_blocks, stride_threads, b.in, elements, b.out);
     },
     &sum_is_close},
    {"e_histogram",
     [](buffers& b) {
         cudaMemset(b.histogram, 0, sizeof(unsigned int) * bins);
         QIRCU_LAUNCH(histogram_kf, stride_blocks, stride_threads, b.data, histogram_bytes, b.histogram);
     },
     [](buffers& b) {
         std::uint64_t total = 0;
         for (unsigned int count : on_host(b.histogram, bins)) total += count;
         return total == histogram_bytes;
     }},
    {"f_transpose",
     [](buffers& b) {
         QIRCU_LAUNCH(transpose_kf, dim3(side / tile, side / tile), dim3(tile, tile_rows), b.in, b.out, side);
     },
     [](buffers& b) { return on_host(b.out, 2)[1] == on_host(b.in, side + 1)[side]; }},
    {"g_block_scan",
     [](buffers& b) { QIRCU_LAUNCH(block_scan_kf, scan_elements / scan_block, scan_block, b.in, b.out); },
     [](buffers& b) { return on_host(b.out, 3)[2] == 0.75f; }},
};

}  // namespace

int workload_count() { return static_cast<int>(sizeof workloads / sizeof workloads[0]); }

const char* workload_name(int k) { return workloads[k].name; }

bool run_workload(int k, benchmark::State& state) {
    const workload& w = workloads[k];
    buffers b;
    w.launch(b);
    cudaDeviceSynchronize();
    if (!w.right(b)) return false;
    for (auto _ : state) {
        w.launch(b);
        cudaDeviceSynchronize();
    }
    return true;
}

}  // namespace QIRCU_COSTS_BUILD
