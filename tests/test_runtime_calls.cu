// Runtime calls and C++ forms that CUDA's samples meet: the typed allocation
// templates with the conversions cuda_runtime.h allows, kernels named by
// template instantiations, the persisting L2 reset, link attributes, memory
// pool access and stream attachment of managed memory. Every check holds on a
// GPU as on the stand-in.
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

struct sample {
    float value;
    int count;
};

template <typename T>
__global__ void fill_kf(T* out, int n, T value) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = value;
}

__global__ void count_kf(sample* out, int n) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) out[i] = sample{static_cast<float>(i) * 0.5f, i};
}

class RuntimeCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(cudaGetDevice(&device), cudaSuccess); }
    void TearDown() override {
        cudaDeviceSynchronize();
        cudaGetLastError();
    }

    int device = 0;
};

TEST_F(RuntimeCalls, MappedMemoryReachesAKernelThroughATypedDevicePointer) {
    constexpr int n = 300;
    float* pinned = nullptr;
    ASSERT_EQ(cudaHostAlloc(&pinned, n * sizeof(float), cudaHostAllocMapped), cudaSuccess);
    float* mapped = nullptr;
    ASSERT_EQ(cudaHostGetDevicePointer(&mapped, pinned, 0), cudaSuccess);
    ASSERT_NE(mapped, nullptr);
    fill_kf<<<(n + 127) / 128, 128>>>(mapped, n, 2.5f);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(pinned[i], 2.5f) << i;
    EXPECT_EQ(cudaFreeHost(pinned), cudaSuccess);
}

TEST_F(RuntimeCalls, TypedAllocationsTakeAnyElementPointer) {
    constexpr int n = 64;
    // cudaMalloc(const T**) compiles in cuda_runtime.h: the pointer is written, not the elements.
    const int* read_only = nullptr;
    ASSERT_EQ(cudaMalloc(&read_only, n * sizeof(int)), cudaSuccess);
    ASSERT_NE(read_only, nullptr);
    EXPECT_EQ(cudaFree(const_cast<int*>(read_only)), cudaSuccess);

    sample* records = nullptr;
    ASSERT_EQ(cudaMallocManaged(&records, n * sizeof(sample)), cudaSuccess);
    count_kf<<<1, n>>>(records, n);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(records[n - 1].count, n - 1);
    EXPECT_EQ(records[n - 1].value, 31.5f);
    EXPECT_EQ(cudaFree(records), cudaSuccess);

    double* pitched = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&pitched, &pitch, 10 * sizeof(double), 4), cudaSuccess);
    EXPECT_GE(pitch, 10 * sizeof(double));
    EXPECT_EQ(cudaFree(pitched), cudaSuccess);

    unsigned char* staging = nullptr;
    ASSERT_EQ(cudaMallocHost(&staging, 100), cudaSuccess);
    unsigned int flags = 99;
    ASSERT_EQ(cudaHostGetFlags(&flags, staging), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(staging), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&staging, 100, cudaHostAllocPortable), cudaSuccess);
    EXPECT_EQ(cudaFreeHost(staging), cudaSuccess);

    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, device), cudaSuccess);
    const volatile short* from_stream = nullptr;
    long* from_pool = nullptr;
    ASSERT_EQ(cudaMallocAsync(&from_stream, 256, stream), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&from_pool, 256, pool, stream), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(const_cast<short*>(from_stream), stream), cudaSuccess);
    EXPECT_EQ(cudaFreeAsync(from_pool, stream), cudaSuccess);
    EXPECT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

TEST_F(RuntimeCalls, TemplateKernelsThroughTheKernelForms) {
    constexpr int n = 200;
    int* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, n * sizeof(int)), cudaSuccess);
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, fill_kf<int>), cudaSuccess);
    EXPECT_GE(attributes.maxThreadsPerBlock, 256);
    ASSERT_EQ(cudaFuncSetAttribute(fill_kf<int>, cudaFuncAttributeMaxDynamicSharedMemorySize, 1024), cudaSuccess);
    int blocks = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, fill_kf<int>, 128, 0), cudaSuccess);
    EXPECT_GT(blocks, 0);
    int min_grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, fill_kf<int>), cudaSuccess);
    EXPECT_GT(block, 0);

    int count = n;
    int value = 7;
    void* args[] = {&out, &count, &value};
    ASSERT_EQ(cudaLaunchKernel(fill_kf<int>, dim3((n + 127) / 128), dim3(128), args), cudaSuccess);
    std::vector<int> host(n);
    ASSERT_EQ(cudaMemcpy(host.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, std::vector<int>(n, 7));
    value = -3;
    ASSERT_EQ(cudaLaunchCooperativeKernel(fill_kf<int>, dim3(2), dim3(128), args), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(host.data(), out, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(host, std::vector<int>(n, -3));
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(RuntimeCalls, PersistingL2LinesReset) {
    EXPECT_EQ(cudaCtxResetPersistingL2Cache(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(RuntimeCalls, LinkAttributesNeedTwoDistinctDevices) {
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    int value = -1;
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, device, device),
              cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrPerformanceRank, device, count),
              cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrPerformanceRank, -1, device), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(value, -1);
}

TEST_F(RuntimeCalls, APoolsOwnDeviceReadsAndWritesIt) {
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, device), cudaSuccess);
    cudaMemLocation own{};
    own.type = cudaMemLocationTypeDevice;
    own.id = device;
    cudaMemAccessFlags flags = cudaMemAccessFlagsProtNone;
    ASSERT_EQ(cudaMemPoolGetAccess(&flags, pool, &own), cudaSuccess);
    EXPECT_EQ(flags, cudaMemAccessFlagsProtReadWrite);
    cudaMemAccessDesc desc{};
    desc.location = own;
    desc.flags = cudaMemAccessFlagsProtReadWrite;
    EXPECT_EQ(cudaMemPoolSetAccess(pool, &desc, 1), cudaSuccess);

    EXPECT_EQ(cudaMemPoolGetAccess(nullptr, pool, &own), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolSetAccess(pool, nullptr, 1), cudaErrorInvalidValue);
    cudaMemAccessDesc invalid = desc;
    invalid.location.type = cudaMemLocationTypeInvalid;
    EXPECT_EQ(cudaMemPoolSetAccess(pool, &invalid, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(RuntimeCalls, ManagedMemoryAttachesWholeToAStream) {
    constexpr int n = 256;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    float* managed = nullptr;
    ASSERT_EQ(cudaMallocManaged(&managed, n * sizeof(float), cudaMemAttachHost), cudaSuccess);
    ASSERT_EQ(cudaStreamAttachMemAsync(stream, managed), cudaSuccess);
    fill_kf<<<2, 128, 0, stream>>>(managed, n, 4.0f);
    ASSERT_EQ(cudaStreamAttachMemAsync(stream, managed, n * sizeof(float), cudaMemAttachHost), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(managed[i], 4.0f) << i;
    EXPECT_EQ(cudaStreamAttachMemAsync(stream, managed, 0, cudaMemAttachGlobal), cudaSuccess);

    const struct {
        cudaStream_t stream;
        void* ptr;
        std::size_t length;
        unsigned int flags;
    } refused[] = {
        {stream, managed, n * sizeof(float) / 2, cudaMemAttachSingle},  // part of an allocation
        {stream, managed + 1, 0, cudaMemAttachSingle},                   // not its start
        {stream, managed, 0, 0x8},                                       // no such flag
        {nullptr, managed, 0, cudaMemAttachSingle},                      // singly to the NULL stream
        {stream, nullptr, 0, cudaMemAttachGlobal},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(cudaStreamAttachMemAsync(r.stream, r.ptr, r.length, r.flags), cudaErrorInvalidValue)
            << r.length << " " << r.flags;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    }
    float* device_only = nullptr;
    ASSERT_EQ(cudaMalloc(&device_only, 64), cudaSuccess);
    EXPECT_EQ(cudaStreamAttachMemAsync(stream, device_only, 0, cudaMemAttachGlobal), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(device_only), cudaSuccess);
    EXPECT_EQ(cudaFree(managed), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

}  // namespace
