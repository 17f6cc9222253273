// Pitched 2-D and 3-D memory and stream-ordered allocation from memory pools,
// through the runtime API alone: the same checks hold on a GPU.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

__global__ void iota_kf(int* out, int n, int offset) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = offset + i;
}

int value_at(std::size_t row, std::size_t column) { return static_cast<int>(1000 * row + column); }

// A pitched device matrix of `rows` x `columns` ints.
class PitchedMatrix : public ::testing::Test {
protected:
    static constexpr std::size_t rows = 5;
    static constexpr std::size_t columns = 37;
    static constexpr std::size_t row_bytes = columns * sizeof(int);

    void SetUp() override {
        ASSERT_EQ(cudaMallocPitch(&device_, &pitch_, row_bytes, rows), cudaSuccess);
        ASSERT_GE(pitch_, row_bytes);
        ASSERT_EQ(cudaMemset(device_, 0x11, pitch_ * rows), cudaSuccess);
    }
    void TearDown() override { EXPECT_EQ(cudaFree(device_), cudaSuccess); }

    // Every byte of the allocation, padding included.
    std::vector<unsigned char> all_bytes() const {
        std::vector<unsigned char> bytes(pitch_ * rows);
        EXPECT_EQ(cudaMemcpy(bytes.data(), device_, bytes.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        return bytes;
    }

    void* device_ = nullptr;
    std::size_t pitch_ = 0;
};

TEST_F(PitchedMatrix, RoundTripKeepsEveryElementAndNoPadding) {
    std::vector<int> host(rows * columns);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) host[r * columns + c] = value_at(r, c);
    ASSERT_EQ(cudaMemcpy2D(device_, pitch_, host.data(), row_bytes, row_bytes, rows, cudaMemcpyHostToDevice),
              cudaSuccess);

    // Back into host rows padded with sentinels, which the copy must leave alone.
    constexpr std::size_t padded_columns = columns + 3;
    constexpr int sentinel = -7;
    std::vector<int> back(rows * padded_columns, sentinel);
    ASSERT_EQ(cudaMemcpy2D(back.data(), padded_columns * sizeof(int), device_, pitch_, row_bytes, rows,
                           cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < padded_columns; ++c)
            EXPECT_EQ(back[r * padded_columns + c], c < columns ? value_at(r, c) : sentinel) << r << "," << c;

    // The device padding keeps its bytes.
    const std::vector<unsigned char> bytes = all_bytes();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t b = row_bytes; b < pitch_; ++b) ASSERT_EQ(bytes[r * pitch_ + b], 0x11) << r << "," << b;
}

TEST_F(PitchedMatrix, SubRectangleCopyMovesOnlyTheRectangle) {
    std::vector<int> host(rows * columns);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) host[r * columns + c] = value_at(r, c);
    ASSERT_EQ(cudaMemcpy2D(device_, pitch_, host.data(), row_bytes, row_bytes, rows, cudaMemcpyHostToDevice),
              cudaSuccess);

    // Rows 1..3, columns 2..5 of the matrix to rows 0..2, columns 10..13 of another one.
    int* target = nullptr;
    std::size_t target_pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&target, &target_pitch, row_bytes, rows), cudaSuccess);
    ASSERT_EQ(cudaMemset(target, 0, target_pitch * rows), cudaSuccess);
    const char* from = static_cast<const char*>(device_) + 1 * pitch_ + 2 * sizeof(int);
    char* to = reinterpret_cast<char*>(target) + 10 * sizeof(int);
    ASSERT_EQ(cudaMemcpy2D(to, target_pitch, from, pitch_, 4 * sizeof(int), 3, cudaMemcpyDeviceToDevice),
              cudaSuccess);

    std::vector<int> back(rows * columns);
    ASSERT_EQ(cudaMemcpy2D(back.data(), row_bytes, target, target_pitch, row_bytes, rows, cudaMemcpyDeviceToHost),
              cudaSuccess);
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t c = 0; c < columns; ++c) {
            const bool inside = r < 3 && c >= 10 && c < 14;
            EXPECT_EQ(back[r * columns + c], inside ? value_at(r + 1, c - 10 + 2) : 0) << r << "," << c;
        }
    EXPECT_EQ(cudaFree(target), cudaSuccess);
}

TEST_F(PitchedMatrix, Memset2DTouchesOnlyTheRectangle) {
    constexpr std::size_t first_row = 1, first_byte = 8, width = 12, height = 2;
    char* corner = static_cast<char*>(device_) + first_row * pitch_ + first_byte;
    ASSERT_EQ(cudaMemset2D(corner, pitch_, 0x7F, width, height), cudaSuccess);
    ASSERT_EQ(cudaMemset2DAsync(device_, pitch_, 0x22, 4, 1, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<unsigned char> bytes = all_bytes();
    for (std::size_t r = 0; r < rows; ++r)
        for (std::size_t b = 0; b < pitch_; ++b) {
            const bool rectangle = r >= first_row && r < first_row + height && b >= first_byte && b < first_byte + width;
            const bool corner_strip = r == 0 && b < 4;
            ASSERT_EQ(bytes[r * pitch_ + b], rectangle ? 0x7F : corner_strip ? 0x22 : 0x11) << r << "," << b;
        }
}

TEST_F(PitchedMatrix, RefusedCopiesAndMemsetsWriteNothing) {
    const std::vector<unsigned char> before = all_bytes();
    std::vector<int> host((rows + 1) * columns, 5);
    // A pitch below the width.
    EXPECT_EQ(cudaMemcpy2D(device_, row_bytes - 1, host.data(), row_bytes, row_bytes, rows, cudaMemcpyHostToDevice),
              cudaErrorInvalidPitchValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidPitchValue);
    EXPECT_EQ(cudaMemcpy2D(device_, pitch_, host.data(), row_bytes - 4, row_bytes, rows, cudaMemcpyHostToDevice),
              cudaErrorInvalidPitchValue);
    // One row more than the allocation holds.
    EXPECT_EQ(cudaMemcpy2D(device_, pitch_, host.data(), row_bytes, row_bytes, rows + 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemset2D(device_, pitch_, 0, row_bytes, rows + 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(all_bytes(), before);
}

TEST(Pitched3D, CopiesBoxesBetweenPositions) {
    constexpr std::size_t nx = 6, ny = 4, nz = 3;
    cudaPitchedPtr volume{};
    ASSERT_EQ(cudaMalloc3D(&volume, make_cudaExtent(nx * sizeof(int), ny, nz)), cudaSuccess);
    EXPECT_GE(volume.pitch, nx * sizeof(int));
    EXPECT_EQ(volume.xsize, nx * sizeof(int));
    EXPECT_EQ(volume.ysize, ny);
    ASSERT_EQ(cudaMemset3D(volume, 0, make_cudaExtent(nx * sizeof(int), ny, nz)), cudaSuccess);

    std::vector<int> host(nx * ny * nz);
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<int>(i);
    cudaMemcpy3DParms up = {};
    up.srcPtr = make_cudaPitchedPtr(host.data(), nx * sizeof(int), nx * sizeof(int), ny);
    up.dstPtr = volume;
    up.extent = make_cudaExtent(nx * sizeof(int), ny, nz);
    up.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&up), cudaSuccess);

    // The box x 1..3, y 1..2, z 1..2 of the volume to x 1..3, y 0..1, z 0..1 of a 5 x 3 x 2 host box.
    constexpr std::size_t bx = 5, by = 3, bz = 2;
    constexpr int untouched = -1;
    std::vector<int> box(bx * by * bz, untouched);
    cudaMemcpy3DParms down = {};
    down.srcPtr = volume;
    down.srcPos = make_cudaPos(1 * sizeof(int), 1, 1);
    down.dstPtr = make_cudaPitchedPtr(box.data(), bx * sizeof(int), bx * sizeof(int), by);
    down.dstPos = make_cudaPos(1 * sizeof(int), 0, 0);
    down.extent = make_cudaExtent(3 * sizeof(int), 2, 2);
    down.kind = cudaMemcpyDeviceToHost;
    ASSERT_EQ(cudaMemcpy3DAsync(&down, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    for (std::size_t z = 0; z < bz; ++z)
        for (std::size_t y = 0; y < by; ++y)
            for (std::size_t x = 0; x < bx; ++x) {
                const bool inside = x >= 1 && x < 4 && y < 2;
                const int expected = inside ? host[((z + 1) * ny + (y + 1)) * nx + x] : untouched;
                EXPECT_EQ(box[(z * by + y) * bx + x], expected) << x << "," << y << "," << z;
            }

    // A box reaching past its slice, and past its rows.
    down.srcPos = make_cudaPos(0, 3, 1);
    EXPECT_EQ(cudaMemcpy3D(&down), cudaErrorInvalidValue);
    down.srcPos = make_cudaPos(volume.pitch - sizeof(int), 0, 0);
    EXPECT_EQ(cudaMemcpy3D(&down), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(volume.ptr), cudaSuccess);
}

TEST(StreamOrderedAllocation, AnAllocationServesAKernelInItsStream) {
    constexpr int n = 1000;
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    int* values = nullptr;
    ASSERT_EQ(cudaMallocAsync(&values, n * sizeof(int), stream), cudaSuccess);
    ASSERT_NE(values, nullptr);
    QIRCU_LAUNCH_EX(iota_kf, (n + 127) / 128, 128, 0, stream, values, n, 40);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<int> back(n);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), values, n * sizeof(int), cudaMemcpyDeviceToHost, stream), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(values, stream), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(back[i], 40 + i) << i;
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
}

std::uint64_t pool_attribute(cudaMemPool_t pool, cudaMemPoolAttr attr) {
    std::uint64_t value = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &value), cudaSuccess);
    return value;
}

class MemoryPool : public ::testing::Test {
protected:
    void SetUp() override {
        cudaMemPoolProps props = {};
        props.allocType = cudaMemAllocationTypePinned;
        props.location.type = cudaMemLocationTypeDevice;
        props.location.id = 0;
        ASSERT_EQ(cudaMemPoolCreate(&pool_, &props), cudaSuccess);
    }
    void TearDown() override { EXPECT_EQ(cudaMemPoolDestroy(pool_), cudaSuccess); }

    cudaMemPool_t pool_ = nullptr;
};

TEST_F(MemoryPool, AttributesStartAtTheRuntimesDefaults) {
    for (cudaMemPoolAttr attr : {cudaMemPoolReuseFollowEventDependencies, cudaMemPoolReuseAllowOpportunistic,
                                 cudaMemPoolReuseAllowInternalDependencies}) {
        int enabled = 0;
        ASSERT_EQ(cudaMemPoolGetAttribute(pool_, attr, &enabled), cudaSuccess);
        EXPECT_EQ(enabled, 1) << attr;
        const int disabled = 0;
        ASSERT_EQ(cudaMemPoolSetAttribute(pool_, attr, const_cast<int*>(&disabled)), cudaSuccess);
        ASSERT_EQ(cudaMemPoolGetAttribute(pool_, attr, &enabled), cudaSuccess);
        EXPECT_EQ(enabled, 0) << attr;
    }
    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrReleaseThreshold), 0u);
    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrUsedMemCurrent), 0u);
}

TEST_F(MemoryPool, CountsUseAndKeepsFreedMemoryUntilTrimmed) {
    std::uint64_t keep_everything = ~std::uint64_t(0);
    ASSERT_EQ(cudaMemPoolSetAttribute(pool_, cudaMemPoolAttrReleaseThreshold, &keep_everything), cudaSuccess);
    constexpr std::size_t bytes = std::size_t(1) << 20;
    void* block = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&block, bytes, pool_, 0), cudaSuccess);
    ASSERT_EQ(cudaMemsetAsync(block, 0, bytes, 0), cudaSuccess);
    EXPECT_GE(pool_attribute(pool_, cudaMemPoolAttrUsedMemCurrent), bytes);
    EXPECT_GE(pool_attribute(pool_, cudaMemPoolAttrReservedMemCurrent), bytes);
    ASSERT_EQ(cudaFreeAsync(block, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);

    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrUsedMemCurrent), 0u);
    EXPECT_GE(pool_attribute(pool_, cudaMemPoolAttrUsedMemHigh), bytes);
    EXPECT_GE(pool_attribute(pool_, cudaMemPoolAttrReservedMemCurrent), bytes);
    std::uint64_t reset = 0;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool_, cudaMemPoolAttrUsedMemHigh, &reset), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrUsedMemHigh), 0u);

    ASSERT_EQ(cudaMemPoolTrimTo(pool_, 0), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrReservedMemCurrent), 0u);
    ASSERT_EQ(cudaMemPoolSetAttribute(pool_, cudaMemPoolAttrReservedMemHigh, &reset), cudaSuccess);
    EXPECT_EQ(pool_attribute(pool_, cudaMemPoolAttrReservedMemHigh), 0u);
}

TEST_F(MemoryPool, RefusesBadAttributesAndHandles) {
    std::uint64_t five = 5;
    struct refused {
        cudaMemPoolAttr attr;
        void* value;
    };
    const refused cases[] = {
        {cudaMemPoolAttrReservedMemCurrent, &five},  // read only
        {cudaMemPoolAttrUsedMemCurrent, &five},      // read only
        {cudaMemPoolAttrUsedMemHigh, &five},         // only 0 resets it
        {cudaMemPoolAttrReservedMemHigh, &five},     // only 0 resets it
        {static_cast<cudaMemPoolAttr>(0), &five},    // no such attribute
        {cudaMemPoolAttrReleaseThreshold, nullptr},  // nowhere to read from
    };
    for (const refused& c : cases) {
        EXPECT_EQ(cudaMemPoolSetAttribute(pool_, c.attr, c.value), cudaErrorInvalidValue) << c.attr;
        EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    }
    EXPECT_EQ(cudaMemPoolGetAttribute(pool_, static_cast<cudaMemPoolAttr>(9), &five), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolGetAttribute(pool_, cudaMemPoolAttrUsedMemHigh, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolTrimTo(nullptr, 0), cudaErrorInvalidValue);

    cudaMemPool_t default_pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&default_pool, 0), cudaSuccess);
    EXPECT_EQ(cudaMemPoolDestroy(default_pool), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(MemoryPool, TheDevicesCurrentPoolServesMallocAsync) {
    cudaMemPool_t default_pool = nullptr, current = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&default_pool, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, default_pool);
    ASSERT_EQ(cudaDeviceSetMemPool(0, pool_), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, pool_);

    void* block = nullptr;
    ASSERT_EQ(cudaMallocAsync(&block, 4096, 0), cudaSuccess);
    EXPECT_GE(pool_attribute(pool_, cudaMemPoolAttrUsedMemCurrent), 4096u);
    ASSERT_EQ(cudaFreeAsync(block, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSetMemPool(0, default_pool), cudaSuccess);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
}

}  // namespace
