// Kernels launched with chevrons as CUDA programs write them, compiled through
// the source translation: the launch converts its arguments as a call would.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Beside this file, not on any include path: translated with it.
#include "wrapped_program_kernel.cuh"

namespace {

/// Device memory for a few ints, read back after each launch.
class DeviceInts : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaMalloc(&d, count * sizeof(int)), cudaSuccess); reset(); }
    void TearDown() override { EXPECT_EQ(cudaFree(d), cudaSuccess); }
    void reset() { ASSERT_EQ(cudaMemset(d, 0, count * sizeof(int)), cudaSuccess); }
    std::vector<int> read() {
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        std::vector<int> host(count);
        EXPECT_EQ(cudaMemcpy(host.data(), d, count * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        return host;
    }
    static constexpr int count = 8;
    int* d = nullptr;
};

__global__ void record_null(int* out, const float* a, const double* b) { out[0] = (a == nullptr) + 2 * (b == nullptr); }

TEST_F(DeviceInts, LiteralZeroAndNullptrBecomeNullPointers) {
    record_null<<<1, 1>>>(d, 0, nullptr);
    EXPECT_EQ(read()[0], 3);
    record_null<<<1, 1>>>(d, NULL, (0));
    EXPECT_EQ(read()[0], 3);
}

__global__ void store_double(int* out, double x) { out[0] = x == 0.25 ? 1 : -1; }
enum class colour { red = 3, green = 5 };
__global__ void store_colour(int* out, colour c) { out[1] = static_cast<int>(c); }
struct base { int value; };
struct derived : base { int more; };
__global__ void store_base(int* out, const base* b) { out[2] = b->value; }

TEST_F(DeviceInts, KernelsFromAHeaderBesideTheSourceLaunch) {
    store_answer<<<1, 1>>>(d, 0);
    EXPECT_EQ(read()[0], 42);
}

TEST_F(DeviceInts, ArgumentsConvertToTheParameterTypes) {
    base* shape = nullptr;
    ASSERT_EQ(cudaMalloc(&shape, sizeof(derived)), cudaSuccess);
    const derived host_shape{{7}, 9};
    ASSERT_EQ(cudaMemcpy(shape, &host_shape, sizeof(derived), cudaMemcpyHostToDevice), cudaSuccess);
    derived* as_derived = static_cast<derived*>(shape);

    store_double<<<1, 1>>>(d, 0.25f);
    store_colour<<<1, 1>>>(d, colour::green);
    store_base<<<1, 1>>>(d, as_derived);
    const auto out = read();
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(out[2], 7);
    EXPECT_EQ(cudaFree(shape), cudaSuccess);
}

template <typename T>
__global__ void store_size(int* out, T) { out[threadIdx.x] = static_cast<int>(sizeof(T)); }
__global__ void overloaded(int* out, int) { out[0] = 1; }
__global__ void overloaded(int* out, double) { out[0] = 2; }
__global__ void with_default(int* out, int a, int b = 40) { out[0] = a + b; }
template <typename T, int N>
__global__ void fill_constant(T* out) { out[blockIdx.x * blockDim.x + threadIdx.x] = static_cast<T>(N); }

TEST_F(DeviceInts, TemplatesOverloadsAndDefaultsResolveAsInACall) {
    store_size<<<1, 2>>>(d, 'c');
    EXPECT_EQ(read()[1], 1);
    store_size<<<1, 2>>>(d, 1.0);
    EXPECT_EQ(read()[1], 8);
    overloaded<<<1, 1>>>(d, 3);
    EXPECT_EQ(read()[0], 1);
    overloaded<<<1, 1>>>(d, 3.0);
    EXPECT_EQ(read()[0], 2);
    with_default<<<1, 1>>>(d, 2);
    EXPECT_EQ(read()[0], 42);
    fill_constant<int, 6><<<2, count / 2>>>(d);
    EXPECT_EQ(read(), std::vector<int>(count, 6));
}

#define LAUNCH_FILL(value) fill_constant<int, value><<<dim3(count), dim3(1)>>>(d)

TEST_F(DeviceInts, LaunchesInMacrosAndOverSeveralLines) {
    LAUNCH_FILL(4);
    EXPECT_EQ(read(), std::vector<int>(count, 4));
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    fill_constant<int,
                  9>
        <<<count >> 1,
           2, 0, stream>>>(
            d);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(read(), std::vector<int>(count, 9));
}

extern __shared__ int namespace_scratch[];

// Each block reverses its run through the block's dynamic shared memory.
__global__ void reverse_through_namespace_scratch(int* data) {
    const unsigned int t = threadIdx.x;
    namespace_scratch[t] = data[blockIdx.x * blockDim.x + t];
    __syncthreads();
    data[blockIdx.x * blockDim.x + t] = namespace_scratch[blockDim.x - 1 - t];
}

template <typename T>
__global__ void reverse_through_local_scratch(T* data) {
    extern __shared__ __align__(16) T local_scratch[];
    const unsigned int t = threadIdx.x;
    local_scratch[t] = data[blockIdx.x * blockDim.x + t];
    __syncthreads();
    data[blockIdx.x * blockDim.x + t] = local_scratch[blockDim.x - 1 - t];
}

TEST_F(DeviceInts, ExternSharedAtNamespaceAndFunctionScope) {
    const std::vector<int> values{0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(cudaMemcpy(d, values.data(), count * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    reverse_through_namespace_scratch<<<2, count / 2, count / 2 * sizeof(int)>>>(d);
    EXPECT_EQ(read(), (std::vector<int>{3, 2, 1, 0, 7, 6, 5, 4}));
    reverse_through_local_scratch<<<1, count, count * sizeof(int), 0>>>(d);
    EXPECT_EQ(read(), (std::vector<int>{4, 5, 6, 7, 0, 1, 2, 3}));
}

extern __shared__ int namespace_rows[][2];

// One block of 4 threads transposes 4 rows of 2 ints into 2 rows of 4: it
// reads through a namespace-scope array of rows of 2, writes through a
// block-scope array of rows of 4 over the same dynamic memory, and reads the
// result back through the rows of 2.
__global__ void transpose_through_two_dimensional_scratch(int* data) {
    extern __shared__ int local_columns[][4];
    const unsigned int t = threadIdx.x;
    namespace_rows[t][0] = data[2 * t];
    namespace_rows[t][1] = data[2 * t + 1];
    __syncthreads();
    // Element f of the transpose is row f % 4, column f / 4 of the original.
    const int first = namespace_rows[2 * t % 4][2 * t / 4];
    const int second = namespace_rows[(2 * t + 1) % 4][(2 * t + 1) / 4];
    __syncthreads();
    local_columns[2 * t / 4][2 * t % 4] = first;
    local_columns[(2 * t + 1) / 4][(2 * t + 1) % 4] = second;
    __syncthreads();
    data[2 * t] = namespace_rows[t][0];
    data[2 * t + 1] = namespace_rows[t][1];
}

TEST_F(DeviceInts, TwoDimensionalExternSharedArrays) {
    const std::vector<int> values{0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(cudaMemcpy(d, values.data(), count * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    transpose_through_two_dimensional_scratch<<<1, 4, count * sizeof(int)>>>(d);
    EXPECT_EQ(read(), (std::vector<int>{0, 2, 4, 6, 1, 3, 5, 7}));
}

// The translation keeps every line where it was: __FILE__ names this file
// and __LINE__ its own line, after all the launches and declarations above.
std::string source_line(const char* file, int line) {
    std::ifstream in(file);
    std::string text;
    for (int i = 0; i < line && std::getline(in, text); ++i) {
    }
    return text;
}

TEST(TranslatedSource, LineAndFileNameTheOriginal) {
    const int here = __LINE__;
    EXPECT_EQ(source_line(__FILE__, here), "    const int here = __LINE__;");
    const std::string file = __FILE__;
    const std::string name = "/tests/translate/test_translated_launches.cu";
    ASSERT_GT(file.size(), name.size());
    EXPECT_EQ(file.substr(file.size() - name.size()), name);
}

}  // namespace
