// Helpers shared by the test programs of both backends.
#ifndef QIRCU_TEST_SUPPORT_HPP
#define QIRCU_TEST_SUPPORT_HPP

#include "free_space.hpp"
#include "qircu_random.hpp"
#include "zarovedo2.hpp"

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

// Defines a function object `name` that maps a table row `row` of type `Row`
// to `expr` in host and device code (nvcc accepts no device lambdas inside
// test bodies).
#define QIRCU_ROW_FUNCTION(name, Row, row, expr)                        \
    struct name {                                                       \
        QIRCU_HD auto operator()(const Row& row) const { return expr; } \
    }

namespace qircu_test {

inline std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline std::uint32_t bits(float x) {
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double double_from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The seed table of a fill from `start`, as the fills derive it: entry j is
// device thread j's first seed.
inline std::vector<int> seed_table(int start, int count) {
    std::vector<int> table(count);
    int x = start;
    for (int j = 0; j < count; ++j) {
        x = static_cast<int>(static_cast<unsigned int>(x) + static_cast<unsigned int>(j + 1));
        qircuda::dpr32_nextseed(&x);
        table[j] = x;
    }
    return table;
}

// Runs f() with standard output, and standard error when asked, redirected
// to one file; returns what they received, in the order they received it.
template <typename F>
std::string capture_output(F f, bool with_stderr) {
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    const int saved_out = dup(STDOUT_FILENO);
    const int saved_err = with_stderr ? dup(STDERR_FILENO) : -1;
    dup2(fileno(sink), STDOUT_FILENO);
    if (with_stderr) dup2(fileno(sink), STDERR_FILENO);
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, STDOUT_FILENO);
    close(saved_out);
    if (with_stderr) {
        dup2(saved_err, STDERR_FILENO);
        close(saved_err);
    }
    std::string text;
    std::rewind(sink);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, sink)) > 0;) text.append(chunk, n);
    std::fclose(sink);
    return text;
}

// What f() printed to standard output.
template <typename F>
std::string capture_stdout(F f) {
    return capture_output(f, false);
}

template <typename Row, typename Result, typename F>
__global__ void map_rows_kf(const Row* rows, Result* results, int n, F f) {
    for (int i = blockIdx.x * blockDim.x + threadIdx.x; i < n; i += blockDim.x * gridDim.x) results[i] = f(rows[i]);
}

// f applied to every row in host code.
template <typename Row, typename F>
auto map_on_host(const std::vector<Row>& rows, F f) {
    std::vector<std::decay_t<decltype(f(rows[0]))>> results;
    for (const Row& row : rows) results.push_back(f(row));
    return results;
}

// f applied to every row inside a kernel; rows and results are copied through
// device memory. Empty on any runtime error, which the caller then sees.
template <typename Row, typename F>
auto map_on_device(const std::vector<Row>& rows, F f) {
    using Result = std::decay_t<decltype(f(rows[0]))>;
    static_assert(std::is_trivially_copy_constructible<Row>::value &&
                      std::is_trivially_copy_constructible<Result>::value &&
                      std::is_trivially_destructible<Row>::value && std::is_trivially_destructible<Result>::value,
                  "rows and results cross the device boundary as bytes");
    const int n = static_cast<int>(rows.size());
    std::vector<Result> results(rows.size());
    Row* device_rows = nullptr;
    Result* device_results = nullptr;
    cudaMalloc(&device_rows, rows.size() * sizeof(Row));
    cudaMalloc(&device_results, rows.size() * sizeof(Result));
    cudaMemcpy(device_rows, rows.data(), rows.size() * sizeof(Row), cudaMemcpyHostToDevice);
    auto* kernel = map_rows_kf<Row, Result, F>;
    QIRCU_LAUNCH(kernel, 4, 32, device_rows, device_results, n, f);
    cudaDeviceSynchronize();
    cudaMemcpy(results.data(), device_results, rows.size() * sizeof(Result), cudaMemcpyDeviceToHost);
    cudaFree(device_rows);
    cudaFree(device_results);
    if (cudaGetLastError() != cudaSuccess) results.clear();
    return results;
}

}  // namespace qircu_test

#endif
