// Launch arguments are converted as a call to the kernel converts them: null
// pointer constants, derived-to-base pointers, arithmetic conversions, enums,
// deduced template kernels, overloaded kernels and default arguments. The same
// launches compile for a GPU.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

enum class colour : int { red = 3, green = 5 };

struct base_record {
    int value;
};
struct derived_record : base_record {
    int extra;
};

// Each kernel writes what it received to out[slot].
__global__ void null_pointers_kf(int* out, int slot, const int* maybe_null) {
    out[slot] = maybe_null == nullptr ? 1 : 0;
}

__global__ void widened_kf(int* out, int slot, double x) { out[slot] = static_cast<int>(x * 4.0); }

__global__ void enum_kf(int* out, int slot, colour c) { out[slot] = static_cast<int>(c); }

__global__ void base_pointer_kf(int* out, int slot, const base_record* record) { out[slot] = record->value; }

template <typename T>
__global__ void deduced_kf(int* out, int slot, T scale) {
    out[slot] = static_cast<int>(sizeof(T) * 10 + scale);
}

__global__ void overloaded_kf(int* out, int slot, int) { out[slot] = 1; }
__global__ void overloaded_kf(int* out, int slot, float) { out[slot] = 2; }

__global__ void defaulted_kf(int* out, int slot, int step = 7) { out[slot] = step; }

template <typename T, int N>
__global__ void two_parameters_kf(int* out, int slot) {
    out[slot] = static_cast<int>(sizeof(T)) * N;
}

// Each thread must see its own by-value parameter, whatever the others do with theirs.
__global__ void own_parameter_kf(int* out, int n) {
    n += static_cast<int>(threadIdx.x);
    out[threadIdx.x] = n;
}

}  // namespace

TEST(LaunchArguments, ConvertAsACallWould) {
    enum slot : int { literal_zero, null_literal, widened, enumeration, derived, deduced_int, deduced_char,
                      overload_int, overload_float, defaulted, explicit_default, two_template_arguments, slots };
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, slots * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(out, 0xFF, slots * sizeof(int)), cudaSuccess);

    derived_record host_record{};
    host_record.value = 42;
    derived_record* record = nullptr;
    ASSERT_EQ(cudaMalloc(&record, sizeof(derived_record)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(record, &host_record, sizeof host_record, cudaMemcpyHostToDevice), cudaSuccess);

    QIRCU_LAUNCH(null_pointers_kf, 1, 1, out, literal_zero, 0);
    QIRCU_LAUNCH(null_pointers_kf, 1, 1, out, null_literal, nullptr);
    QIRCU_LAUNCH(widened_kf, 1, 1, out, widened, 2.25f);
    QIRCU_LAUNCH(enum_kf, 1, 1, out, enumeration, colour::green);
    QIRCU_LAUNCH(base_pointer_kf, 1, 1, out, derived, record);
    QIRCU_LAUNCH(deduced_kf, 1, 1, out, deduced_int, 3);
    QIRCU_LAUNCH(deduced_kf, 1, 1, out, deduced_char, static_cast<char>(2));
    QIRCU_LAUNCH(overloaded_kf, 1, 1, out, overload_int, 1);
    QIRCU_LAUNCH(overloaded_kf, 1, 1, out, overload_float, 1.0f);
    QIRCU_LAUNCH(defaulted_kf, 1, 1, out, defaulted);
    QIRCU_LAUNCH(defaulted_kf, 1, 1, out, explicit_default, 9);
    QIRCU_LAUNCH((two_parameters_kf<short, 3>), 1, 1, out, two_template_arguments);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);

    std::vector<int> got(slots);
    ASSERT_EQ(cudaMemcpy(got.data(), out, slots * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    const std::vector<int> expected = {1, 1, 9, 5, 42, 43, 12, 1, 2, 7, 9, 6};
    EXPECT_EQ(got, expected);
    cudaFree(record);
    cudaFree(out);
}

TEST(LaunchArguments, EveryDeviceThreadGetsItsOwnParameters) {
    constexpr int threads = 64;
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, threads * sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH(own_parameter_kf, 1, threads, out, 100);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> got(threads);
    ASSERT_EQ(cudaMemcpy(got.data(), out, threads * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int t = 0; t < threads; ++t) EXPECT_EQ(got[t], 100 + t) << "thread " << t;
    cudaFree(out);
}
