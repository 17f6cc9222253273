// One random field split over several emulated devices with the slice fills:
// each device fills and reduces its part, the host combines the parts.
#include "qircu_hostrt_control.hpp"
#include "qircu_test_support.hpp"
#include "qircuarray_dops.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using qircu_test::bits;

constexpr int seed = 15;
constexpr int blocks = 256;
constexpr int threads = 512;

// Error bound of any float summation of n terms: gamma_(n-1) sum |x|, with
// gamma_k = k u / (1 - k u) and u = 2^-24.
double summation_bound(const std::vector<float>& values) {
    double magnitude = 0;
    for (float v : values) magnitude += std::fabs(static_cast<double>(v));
    const double ku = static_cast<double>(values.size() - 1) * 0x1p-24;
    return ku / (1 - ku) * magnitude;
}

// Exactly enough for floats below 2^24 elements: double sums of floats.
double reference_sum(const std::vector<float>& values) {
    double total = 0;
    for (float v : values) total += v;
    return total;
}

struct reduced_part {
    std::vector<float> values;
    float sum, lo, hi;
};

// What one device contributes: its slice, its sum and its extremes.
reduced_part fill_and_reduce_on(int device, long long first, int count, int n, bool normal) {
    EXPECT_EQ(cudaSetDevice(device), cudaSuccess);
    float* part = nullptr;
    EXPECT_EQ(cudaMalloc(&part, static_cast<std::size_t>(count) * sizeof(float)), cudaSuccess);
    if (normal)
        qircuda::dbuff_rand_dpr32n_slice(part, first, count, n, &seed, blocks, threads);
    else
        qircuda::dbuff_rand_dpr32_slice(part, first, count, n, &seed, blocks, threads);
    reduced_part r{std::vector<float>(count), 0, 0, 0};
    r.sum = qircuda::dbuff_sum(part, count);
    qircuda::dbuff_minmax(part, count, &r.lo, &r.hi);
    cudaMemcpy(r.values.data(), part, static_cast<std::size_t>(count) * sizeof(float), cudaMemcpyDeviceToHost);
    // The part and nothing else lives on this device; the library's scratch is gone.
    EXPECT_EQ(qircu_hostrt::live_allocations(device).count, 1u) << "device " << device;
    int current = -1;
    cudaGetDevice(&current);
    EXPECT_EQ(current, device) << "the operations keep the caller's device";
    cudaFree(part);
    return r;
}

class MultiDeviceField : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

TEST_P(MultiDeviceField, PartsCombineToTheOneDeviceField) {
    const bool normal = GetParam();
    const int n = 1000003;  // parts of unequal size, boundaries mid-row

    float* whole = nullptr;
    ASSERT_EQ(cudaMalloc(&whole, n * sizeof(float)), cudaSuccess);
    int advanced = seed;
    if (normal)
        qircuda::dbuff_rand_dpr32n(whole, n, &advanced, blocks, threads);
    else
        qircuda::dbuff_rand_dpr32(whole, n, &advanced, blocks, threads);
    std::vector<float> field(n);
    cudaMemcpy(field.data(), whole, n * sizeof(float), cudaMemcpyDeviceToHost);
    const float one_device_sum = qircuda::dbuff_sum(whole, n);
    float one_device_lo = 0, one_device_hi = 0;
    qircuda::dbuff_minmax(whole, n, &one_device_lo, &one_device_hi);
    cudaFree(whole);

    for (int devices : {2, 3, 4}) {
        qircu_hostrt::set_device_count(devices);
        std::vector<float> combined;
        float sum = 0, lo = 0, hi = 0;
        for (int d = 0; d < devices; ++d) {
            // The usual block split: the first n % devices parts one element longer.
            const long long first = static_cast<long long>(n / devices) * d + std::min(d, n % devices);
            const int count = n / devices + (d < n % devices ? 1 : 0);
            const reduced_part part = fill_and_reduce_on(d, first, count, n, normal);
            combined.insert(combined.end(), part.values.begin(), part.values.end());
            sum = sum + part.sum;
            lo = d == 0 ? part.lo : std::min(lo, part.lo);
            hi = d == 0 ? part.hi : std::max(hi, part.hi);
        }
        cudaSetDevice(0);
        ASSERT_EQ(combined.size(), field.size());
        for (int i = 0; i < n; ++i) ASSERT_EQ(bits(combined[i]), bits(field[i])) << devices << " devices, " << i;
        EXPECT_EQ(bits(lo), bits(one_device_lo)) << devices << " devices";
        EXPECT_EQ(bits(hi), bits(one_device_hi)) << devices << " devices";
        if (std::isfinite(one_device_sum)) {
            const double exact = reference_sum(field);
            const double bound = summation_bound(field);
            EXPECT_LE(std::fabs(sum - exact), bound) << devices << " devices";
            EXPECT_LE(std::fabs(one_device_sum - exact), bound);
            EXPECT_LE(std::fabs(static_cast<double>(sum) - one_device_sum), 2 * bound) << devices << " devices";
        } else {
            EXPECT_EQ(bits(sum), bits(one_device_sum));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fills, MultiDeviceField, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Normal" : "Uniform"; });

}  // namespace
