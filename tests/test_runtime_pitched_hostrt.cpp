// Pitched memory and memory pools in the stand-in: their allocations as the
// accounting sees them, the bounds of the 2-D copies, and what reset releases.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

class PitchedHostRuntime : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

std::uint64_t attribute(cudaMemPool_t pool, cudaMemPoolAttr attr) {
    std::uint64_t value = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &value), cudaSuccess);
    return value;
}

cudaMemPool_t default_pool() {
    cudaMemPool_t pool = nullptr;
    EXPECT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
    return pool;
}

void keep_freed_memory(cudaMemPool_t pool) {
    std::uint64_t everything = ~std::uint64_t(0);
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &everything), cudaSuccess);
}

TEST_F(PitchedHostRuntime, PitchedAllocationsAreWholePaddedRows) {
    void* p = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&p, &pitch, 148, 5), cudaSuccess);
    EXPECT_EQ(pitch, 512u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 5 * 512u);
    ASSERT_EQ(cudaFree(p), cudaSuccess);

    cudaPitchedPtr volume{};
    ASSERT_EQ(cudaMalloc3D(&volume, make_cudaExtent(513, 3, 2)), cudaSuccess);
    EXPECT_EQ(volume.pitch, 1024u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 1024u * 3 * 2);
    ASSERT_EQ(cudaFree(volume.ptr), cudaSuccess);

    ASSERT_EQ(cudaMallocPitch(&p, &pitch, 100, 0), cudaSuccess);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaMallocPitch(nullptr, &pitch, 100, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocPitch(&p, nullptr, 100, 1), cudaErrorInvalidValue);
}

// A 4-row copy of `width` bytes, rows `pitch` apart on both sides, into a
// 2048-byte allocation: its last row ends at 3 * pitch + width.
struct row_case {
    std::size_t pitch;
    std::size_t width;
    cudaMemcpyKind kind;
    cudaError_t expected;
};

TEST_F(PitchedHostRuntime, TwoDimensionalCopiesStopAtTheLastRowOfTheAllocation) {
    void* device = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&device, &pitch, 100, 4), cudaSuccess);
    ASSERT_EQ(pitch * 4, 2048u);
    const row_case cases[] = {
        {650, 98, cudaMemcpyHostToDevice, cudaSuccess},             // the last row ends on the last byte
        {650, 100, cudaMemcpyHostToDevice, cudaErrorInvalidValue},  // ... or 2 bytes beyond it
        {650, 100, cudaMemcpyDefault, cudaErrorInvalidValue},       // a device side stays a device side
        {std::size_t(1) << 31, 1, cudaMemcpyHostToDevice, cudaErrorInvalidPitchValue},  // above memPitch
    };
    const std::vector<unsigned char> source(4 * 650, 0x5A);
    for (const row_case& c : cases) {
        ASSERT_EQ(cudaMemset(device, 0, 2048), cudaSuccess);
        EXPECT_EQ(cudaMemcpy2D(device, c.pitch, source.data(), 650, c.width, 4, c.kind), c.expected) << c.width;
        std::vector<unsigned char> back(2048);
        ASSERT_EQ(cudaMemcpy(back.data(), device, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
        std::size_t written = 0;
        for (unsigned char b : back) written += b != 0;
        EXPECT_EQ(written, c.expected == cudaSuccess ? 4 * c.width : 0u) << c.width;
    }
    cudaGetLastError();
    ASSERT_EQ(cudaFree(device), cudaSuccess);
}

TEST_F(PitchedHostRuntime, RefusesArraysDeadStreamsAndFreedMemory) {
    cudaPitchedPtr volume{};
    ASSERT_EQ(cudaMalloc3D(&volume, make_cudaExtent(64, 2, 2)), cudaSuccess);
    cudaMemcpy3DParms p = {};
    p.srcPtr = volume;
    p.dstPtr = volume;
    p.extent = make_cudaExtent(64, 2, 1);
    p.kind = cudaMemcpyDeviceToDevice;
    ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
    p.srcArray = reinterpret_cast<cudaArray_t>(volume.ptr);
    EXPECT_EQ(cudaMemcpy3D(&p), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy3D(nullptr), cudaErrorInvalidValue);

    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaMemset2DAsync(volume.ptr, volume.pitch, 0, 64, 2, stream), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpy2DAsync(volume.ptr, volume.pitch, volume.ptr, volume.pitch, 64, 2, cudaMemcpyDeviceToDevice,
                                stream),
              cudaErrorInvalidResourceHandle);
    void* block = nullptr;
    EXPECT_EQ(cudaMallocAsync(&block, 64, stream), cudaErrorInvalidResourceHandle);

    ASSERT_EQ(cudaFree(volume.ptr), cudaSuccess);
    EXPECT_EQ(cudaMemset3D(volume, 0, make_cudaExtent(64, 2, 2)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(PitchedHostRuntime, PoolsCacheFreedBlocksUntilTrimmed) {
    const cudaMemPool_t pool = default_pool();
    keep_freed_memory(pool);
    void* blocks[3] = {};
    const std::size_t sizes[3] = {1000, 2000, 3000};
    for (int k = 0; k < 3; ++k) ASSERT_EQ(cudaMallocAsync(&blocks[k], sizes[k], 0), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemCurrent), 6000u);
    for (void* b : blocks) ASSERT_EQ(cudaFreeAsync(b, 0), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemCurrent), 0u);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrUsedMemHigh), 6000u);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 6000u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 6000u);

    // A freed block of the size serves the next request.
    void* again = nullptr;
    ASSERT_EQ(cudaMallocAsync(&again, 2000, 0), cudaSuccess);
    EXPECT_EQ(again, blocks[1]);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 6000u);
    ASSERT_EQ(cudaFreeAsync(again, 0), cudaSuccess);

    // Keeping 2500 bytes: the 3000-byte block goes, the others are needed to keep them.
    ASSERT_EQ(cudaMemPoolTrimTo(pool, 2500), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 3000u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 3000u);
    ASSERT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemHigh), 6000u);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

TEST_F(PitchedHostRuntime, FreedMemoryAboveTheThresholdGoesBackAtOnce) {
    const cudaMemPool_t pool = default_pool();
    void* block = nullptr;
    ASSERT_EQ(cudaMallocAsync(&block, 4096, 0), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 1u);
    ASSERT_EQ(cudaFreeAsync(block, 0), cudaSuccess);
    EXPECT_EQ(attribute(pool, cudaMemPoolAttrReservedMemCurrent), 0u);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);

    // Lowering the threshold gives back what now exceeds it.
    keep_freed_memory(pool);
    ASSERT_EQ(cudaMallocAsync(&block, 4096, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(block, 0), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 1u);
    std::uint64_t none = 0;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &none), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
}

TEST_F(PitchedHostRuntime, ADestroyedPoolsAllocationsStayValidUntilFreed) {
    cudaMemPoolProps props = {};
    props.allocType = cudaMemAllocationTypePinned;
    props.location.type = cudaMemLocationTypeDevice;
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
    keep_freed_memory(pool);
    void* kept = nullptr;
    void* cached = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&kept, 256, pool, 0), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&cached, 512, pool, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(cached, 0), cudaSuccess);
    ASSERT_EQ(cudaDeviceSetMemPool(0, pool), cudaSuccess);

    ASSERT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 256u);
    EXPECT_EQ(cudaMemset(kept, 1, 256), cudaSuccess);
    std::uint64_t value = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &value), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolDestroy(pool), cudaErrorInvalidValue);
    cudaMemPool_t current = nullptr;
    ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
    EXPECT_EQ(current, default_pool());

    ASSERT_EQ(cudaFreeAsync(kept, 0), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaFreeAsync(kept, 0), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(PitchedHostRuntime, ResetReleasesEveryPool) {
    cudaMemPoolProps props = {};
    props.allocType = cudaMemAllocationTypePinned;
    props.location.type = cudaMemLocationTypeDevice;
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
    keep_freed_memory(pool);
    keep_freed_memory(default_pool());
    void* live = nullptr;
    void* cached = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&live, 1000, pool, 0), cudaSuccess);
    ASSERT_EQ(cudaMallocFromPoolAsync(&cached, 1000, pool, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(cached, 0), cudaSuccess);
    ASSERT_EQ(cudaMallocAsync(&cached, 1000, 0), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(cached, 0), cudaSuccess);
    ASSERT_EQ(qircu_hostrt::live_allocations().count, 3u);

    qircu_hostrt::reset();
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    std::uint64_t value = 0;
    EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &value), cudaErrorInvalidValue);
    EXPECT_EQ(attribute(default_pool(), cudaMemPoolAttrReservedMemCurrent), 0u);
    EXPECT_EQ(attribute(default_pool(), cudaMemPoolAttrReleaseThreshold), 0u);
}

TEST_F(PitchedHostRuntime, PoolPropertiesAndDevicesAreChecked) {
    qircu_hostrt::set_device_count(2);
    struct props_case {
        cudaMemAllocationType type;
        cudaMemLocationType location;
        int id;
        cudaMemAllocationHandleType handles;
        cudaError_t expected;
    };
    const props_case cases[] = {
        {cudaMemAllocationTypePinned, cudaMemLocationTypeDevice, 1, cudaMemHandleTypeNone, cudaSuccess},
        {cudaMemAllocationTypeInvalid, cudaMemLocationTypeDevice, 0, cudaMemHandleTypeNone, cudaErrorInvalidValue},
        {cudaMemAllocationTypePinned, cudaMemLocationTypeHost, 0, cudaMemHandleTypeNone, cudaErrorInvalidValue},
        {cudaMemAllocationTypePinned, cudaMemLocationTypeDevice, 2, cudaMemHandleTypeNone, cudaErrorInvalidValue},
        {cudaMemAllocationTypePinned, cudaMemLocationTypeDevice, 0, cudaMemHandleTypePosixFileDescriptor,
         cudaErrorNotSupported},
    };
    cudaMemPool_t on_device_1 = nullptr;
    for (const props_case& c : cases) {
        cudaMemPoolProps props = {};
        props.allocType = c.type;
        props.location.type = c.location;
        props.location.id = c.id;
        props.handleTypes = c.handles;
        cudaMemPool_t pool = nullptr;
        EXPECT_EQ(cudaMemPoolCreate(&pool, &props), c.expected) << c.type << " " << c.location << " " << c.id;
        if (c.expected == cudaSuccess) on_device_1 = pool;
    }
    ASSERT_NE(on_device_1, nullptr);
    EXPECT_EQ(cudaDeviceSetMemPool(0, on_device_1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetMemPool(2, on_device_1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetDefaultMemPool(nullptr, 0), cudaErrorInvalidValue);

    // A pool's memory counts on its own device, whichever is current.
    void* block = nullptr;
    ASSERT_EQ(cudaMallocFromPoolAsync(&block, 4096, on_device_1, 0), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations(1).bytes, 4096u);
    EXPECT_EQ(qircu_hostrt::live_allocations(0).count, 0u);
    ASSERT_EQ(cudaFreeAsync(block, 0), cudaSuccess);
    ASSERT_EQ(cudaMemPoolDestroy(on_device_1), cudaSuccess);

    // The pool's size limit, then the device's capacity, bound its allocations.
    cudaMemPoolProps limited = {};
    limited.allocType = cudaMemAllocationTypePinned;
    limited.location.type = cudaMemLocationTypeDevice;
    limited.maxSize = 8192;
    cudaMemPool_t small = nullptr;
    ASSERT_EQ(cudaMemPoolCreate(&small, &limited), cudaSuccess);
    EXPECT_EQ(cudaMallocFromPoolAsync(&block, 8193, small, 0), cudaErrorMemoryAllocation);
    EXPECT_EQ(block, nullptr);
    qircu_hostrt::set_device_capacity(4096);
    EXPECT_EQ(cudaMallocFromPoolAsync(&block, 8192, small, 0), cudaErrorMemoryAllocation);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    cudaGetLastError();
}

}  // namespace
