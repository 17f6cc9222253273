// One random field split over the devices of one process: part p is filled
// and reduced on device p mod the device count with the slice fill, and the
// host combines the parts. The combined field is checked against the field
// one device fills in one call.
//
//   multi_device [PARTS [N [SEED]]]
#include <qircuarray_dops.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The geometry is part of the field's identity: every part uses the same one.
constexpr int fill_blocks = 256;
constexpr int fill_threads = 512;

struct part_result {
    std::vector<float> values;
    float sum, lo, hi;
};

part_result fill_part(int device, long long first, int count, int n, int seed) {
    cudaSetDevice(device);
    part_result r{std::vector<float>(count), 0, 0, 0};
    float* part = nullptr;
    cudaMalloc(&part, static_cast<std::size_t>(count) * sizeof(float));
    qircuda::dbuff_rand_dpr32_slice(part, first, count, n, &seed, fill_blocks, fill_threads);
    r.sum = qircuda::dbuff_sum(part, count);
    qircuda::dbuff_minmax(part, count, &r.lo, &r.hi);
    cudaMemcpy(r.values.data(), part, static_cast<std::size_t>(count) * sizeof(float), cudaMemcpyDeviceToHost);
    cudaFree(part);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int parts = argc > 1 ? std::atoi(argv[1]) : 4;
    const int n = argc > 2 ? std::atoi(argv[2]) : 1000003;
    const int seed = argc > 3 ? std::atoi(argv[3]) : 15;
    int devices = 0;
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices < 1 || parts < 1 || n < parts) {
        std::printf("usage: multi_device [PARTS [N [SEED]]] with 1 <= PARTS <= N, on at least one device\n");
        return 2;
    }

    std::vector<float> combined;
    float sum = 0, lo = 0, hi = 0;
    for (int p = 0; p < parts; ++p) {
        // The first n % parts parts hold one element more.
        const long long first = static_cast<long long>(n / parts) * p + std::min(p, n % parts);
        const int count = n / parts + (p < n % parts ? 1 : 0);
        const part_result r = fill_part(p % devices, first, count, n, seed);
        combined.insert(combined.end(), r.values.begin(), r.values.end());
        sum = sum + r.sum;
        lo = p == 0 ? r.lo : std::min(lo, r.lo);
        hi = p == 0 ? r.hi : std::max(hi, r.hi);
    }

    // The same field from one device in one call.
    cudaSetDevice(0);
    float* whole = nullptr;
    cudaMalloc(&whole, static_cast<std::size_t>(n) * sizeof(float));
    int advanced = seed;
    qircuda::dbuff_rand_dpr32(whole, n, &advanced, fill_blocks, fill_threads);
    std::vector<float> field(n);
    cudaMemcpy(field.data(), whole, static_cast<std::size_t>(n) * sizeof(float), cudaMemcpyDeviceToHost);
    float one_lo = 0, one_hi = 0;
    qircuda::dbuff_minmax(whole, n, &one_lo, &one_hi);
    const float one_sum = qircuda::dbuff_sum(whole, n);
    cudaFree(whole);

    // Any float summation of n terms lies within gamma_(n-1) sum |x| of the exact sum.
    double exact = 0, magnitude = 0;
    for (float v : field) {
        exact += v;
        magnitude += std::fabs(static_cast<double>(v));
    }
    const double ku = static_cast<double>(n - 1) * 0x1p-24;
    const double bound = ku / (1 - ku) * magnitude;

    const bool identical = std::memcmp(combined.data(), field.data(), field.size() * sizeof(float)) == 0;
    const bool extremes = lo == one_lo && hi == one_hi;
    const bool sums = std::fabs(sum - exact) <= bound && std::fabs(one_sum - exact) <= bound;
    std::printf("%d parts on %d device(s), %d elements, seed %d\n", parts, devices, n, seed);
    std::printf("field: %s\n", identical ? "bit for bit the one-device field" : "DIFFERS from the one-device field");
    std::printf("extremes %.9g .. %.9g: %s\n", lo, hi, extremes ? "exact" : "WRONG");
    std::printf("sum %.9g, one device %.9g, exact %.9g, bound %.3g: %s\n", sum, one_sum, exact, bound,
                sums ? "within" : "OUTSIDE");
    return identical && extremes && sums ? 0 : 1;
}
