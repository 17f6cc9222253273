// The device surface of the runtime as any CUDA program meets it: attributes
// against properties, flags, limits, PCI addresses, kernel attributes,
// occupancy and versions. Every check holds on a GPU as on the stand-in.
#include "zarovedo2.hpp"

#include <cuda_profiler_api.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

__global__ void scale_kf(float* v, int n, float factor) {
    const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) v[i] *= factor;
}

class RuntimeDevices : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
        ASSERT_EQ(cudaGetDeviceProperties(&prop, device), cudaSuccess);
    }
    void TearDown() override { cudaGetLastError(); }

    int attribute(cudaDeviceAttr attr) const {
        int value = -12345;
        EXPECT_EQ(cudaDeviceGetAttribute(&value, attr, device), cudaSuccess) << "attribute " << attr;
        return value;
    }

    int device = 0;
    cudaDeviceProp prop{};
};

TEST_F(RuntimeDevices, AttributesAgreeWithProperties) {
    const struct {
        cudaDeviceAttr attr;
        long long property;
    } cases[] = {
        {cudaDevAttrMaxThreadsPerBlock, prop.maxThreadsPerBlock},
        {cudaDevAttrMaxBlockDimX, prop.maxThreadsDim[0]},
        {cudaDevAttrMaxBlockDimZ, prop.maxThreadsDim[2]},
        {cudaDevAttrMaxGridDimX, prop.maxGridSize[0]},
        {cudaDevAttrMaxGridDimY, prop.maxGridSize[1]},
        {cudaDevAttrMaxSharedMemoryPerBlock, static_cast<long long>(prop.sharedMemPerBlock)},
        {cudaDevAttrTotalConstantMemory, static_cast<long long>(prop.totalConstMem)},
        {cudaDevAttrWarpSize, prop.warpSize},
        {cudaDevAttrMaxRegistersPerBlock, prop.regsPerBlock},
        {cudaDevAttrTextureAlignment, static_cast<long long>(prop.textureAlignment)},
        {cudaDevAttrMultiProcessorCount, prop.multiProcessorCount},
        {cudaDevAttrIntegrated, prop.integrated},
        {cudaDevAttrCanMapHostMemory, prop.canMapHostMemory},
        {cudaDevAttrMaxTexture1DWidth, prop.maxTexture1D},
        {cudaDevAttrMaxTexture2DHeight, prop.maxTexture2D[1]},
        {cudaDevAttrMaxTexture3DDepth, prop.maxTexture3D[2]},
        {cudaDevAttrMaxSurface2DLayeredLayers, prop.maxSurface2DLayered[2]},
        {cudaDevAttrSurfaceAlignment, static_cast<long long>(prop.surfaceAlignment)},
        {cudaDevAttrConcurrentKernels, prop.concurrentKernels},
        {cudaDevAttrEccEnabled, prop.ECCEnabled},
        {cudaDevAttrPciBusId, prop.pciBusID},
        {cudaDevAttrPciDeviceId, prop.pciDeviceID},
        {cudaDevAttrPciDomainId, prop.pciDomainID},
        {cudaDevAttrTccDriver, prop.tccDriver},
        {cudaDevAttrGlobalMemoryBusWidth, prop.memoryBusWidth},
        {cudaDevAttrL2CacheSize, prop.l2CacheSize},
        {cudaDevAttrMaxThreadsPerMultiProcessor, prop.maxThreadsPerMultiProcessor},
        {cudaDevAttrAsyncEngineCount, prop.asyncEngineCount},
        {cudaDevAttrUnifiedAddressing, prop.unifiedAddressing},
        {cudaDevAttrComputeCapabilityMajor, prop.major},
        {cudaDevAttrComputeCapabilityMinor, prop.minor},
        {cudaDevAttrStreamPrioritiesSupported, prop.streamPrioritiesSupported},
        {cudaDevAttrGlobalL1CacheSupported, prop.globalL1CacheSupported},
        {cudaDevAttrLocalL1CacheSupported, prop.localL1CacheSupported},
        {cudaDevAttrMaxSharedMemoryPerMultiprocessor, static_cast<long long>(prop.sharedMemPerMultiprocessor)},
        {cudaDevAttrMaxRegistersPerMultiprocessor, prop.regsPerMultiprocessor},
        {cudaDevAttrManagedMemory, prop.managedMemory},
        {cudaDevAttrIsMultiGpuBoard, prop.isMultiGpuBoard},
        {cudaDevAttrMultiGpuBoardGroupID, prop.multiGpuBoardGroupID},
        {cudaDevAttrHostNativeAtomicSupported, prop.hostNativeAtomicSupported},
        {cudaDevAttrPageableMemoryAccess, prop.pageableMemoryAccess},
        {cudaDevAttrConcurrentManagedAccess, prop.concurrentManagedAccess},
        {cudaDevAttrComputePreemptionSupported, prop.computePreemptionSupported},
        {cudaDevAttrCanUseHostPointerForRegisteredMem, prop.canUseHostPointerForRegisteredMem},
        {cudaDevAttrCooperativeLaunch, prop.cooperativeLaunch},
        {cudaDevAttrMaxSharedMemoryPerBlockOptin, static_cast<long long>(prop.sharedMemPerBlockOptin)},
        {cudaDevAttrPageableMemoryAccessUsesHostPageTables, prop.pageableMemoryAccessUsesHostPageTables},
        {cudaDevAttrDirectManagedMemAccessFromHost, prop.directManagedMemAccessFromHost},
        {cudaDevAttrMaxBlocksPerMultiprocessor, prop.maxBlocksPerMultiProcessor},
        {cudaDevAttrMaxPersistingL2CacheSize, prop.persistingL2CacheMaxSize},
        {cudaDevAttrMaxAccessPolicyWindowSize, prop.accessPolicyMaxWindowSize},
        {cudaDevAttrReservedSharedMemoryPerBlock, static_cast<long long>(prop.reservedSharedMemPerBlock)},
        {cudaDevAttrHostRegisterSupported, prop.hostRegisterSupported},
        {cudaDevAttrMemoryPoolsSupported, prop.memoryPoolsSupported},
        {cudaDevAttrClusterLaunch, prop.clusterLaunch},
#if CUDART_VERSION < 13000
        // Properties that CUDA 13 keeps as attributes only.
        {cudaDevAttrClockRate, prop.clockRate},
        {cudaDevAttrMemoryClockRate, prop.memoryClockRate},
        {cudaDevAttrComputeMode, prop.computeMode},
        {cudaDevAttrKernelExecTimeout, prop.kernelExecTimeoutEnabled},
        {cudaDevAttrGpuOverlap, prop.deviceOverlap},
        {cudaDevAttrCooperativeMultiDeviceLaunch, prop.cooperativeMultiDeviceLaunch},
        {cudaDevAttrMaxTexture1DLinearWidth, prop.maxTexture1DLinear},
        {cudaDevAttrSingleToDoublePrecisionPerfRatio, prop.singleToDoublePrecisionPerfRatio},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(attribute(c.attr), c.property) << "attribute " << c.attr;
}

TEST_F(RuntimeDevices, ReportedLimitsAreCoherent) {
    const int mode = attribute(cudaDevAttrComputeMode);
    EXPECT_TRUE(mode == cudaComputeModeDefault || mode == cudaComputeModeExclusive ||
                mode == cudaComputeModeProhibited || mode == cudaComputeModeExclusiveProcess);
    EXPECT_GT(attribute(cudaDevAttrClockRate), 0);
    EXPECT_GT(prop.multiProcessorCount, 0);
    EXPECT_LE(prop.sharedMemPerBlock, prop.sharedMemPerBlockOptin);
    EXPECT_LE(prop.sharedMemPerBlockOptin + prop.reservedSharedMemPerBlock, prop.sharedMemPerMultiprocessor);
    EXPECT_LE(prop.maxThreadsPerBlock, prop.maxThreadsPerMultiProcessor);
    EXPECT_EQ(prop.maxThreadsPerMultiProcessor % prop.warpSize, 0);
}

TEST_F(RuntimeDevices, AttributeQueriesValidateTheirArguments) {
    int value = 0;
    EXPECT_EQ(cudaDeviceGetAttribute(nullptr, cudaDevAttrWarpSize, device), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(100000), device), cudaErrorInvalidValue);
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, count), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceGetAttribute(&value, cudaDevAttrWarpSize, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(RuntimeDevices, VersionsAreOrdered) {
    int runtime = 0, driver = 0;
    ASSERT_EQ(cudaRuntimeGetVersion(&runtime), cudaSuccess);
    ASSERT_EQ(cudaDriverGetVersion(&driver), cudaSuccess);
    EXPECT_GE(runtime, CUDART_VERSION / 1000 * 1000);
    EXPECT_GE(driver, runtime);
    EXPECT_EQ(cudaRuntimeGetVersion(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDriverGetVersion(nullptr), cudaErrorInvalidValue);
}

TEST_F(RuntimeDevices, DeviceFlagsHoldOneSchedulingPolicy) {
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleYield | cudaDeviceMapHost), cudaSuccess);
    unsigned int flags = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags & cudaDeviceScheduleMask, static_cast<unsigned int>(cudaDeviceScheduleYield));
    EXPECT_NE(flags & cudaDeviceMapHost, 0u);
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetDeviceFlags(0x100), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleAuto), cudaSuccess);
}

TEST_F(RuntimeDevices, PciBusIdFindsItsDevice) {
    char bus_id[32] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus_id, sizeof bus_id, device), cudaSuccess);
    EXPECT_EQ(std::string(bus_id).size(), 12u) << bus_id;
    int found = -1;
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&found, bus_id), cudaSuccess);
    EXPECT_EQ(found, device);
    EXPECT_NE(cudaDeviceGetByPCIBusId(&found, "not a bus"), cudaSuccess);
    EXPECT_EQ(cudaDeviceGetPCIBusId(nullptr, 32, device), cudaErrorInvalidValue);
}

TEST_F(RuntimeDevices, ADeviceIsNotItsOwnPeer) {
    int can_access = -1;
    ASSERT_EQ(cudaDeviceCanAccessPeer(&can_access, device, device), cudaSuccess);
    EXPECT_EQ(can_access, 0);
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can_access, device, -1), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceCanAccessPeer(nullptr, device, device), cudaErrorInvalidValue);
}

TEST_F(RuntimeDevices, LimitsRoundTrip) {
    const struct {
        cudaLimit limit;
        std::size_t value;
    } cases[] = {{cudaLimitStackSize, 4096}, {cudaLimitMallocHeapSize, std::size_t(16) << 20}};
    for (const auto& c : cases) {
        std::size_t before = 0, after = 0;
        ASSERT_EQ(cudaDeviceGetLimit(&before, c.limit), cudaSuccess);
        ASSERT_EQ(cudaDeviceSetLimit(c.limit, c.value), cudaSuccess);
        ASSERT_EQ(cudaDeviceGetLimit(&after, c.limit), cudaSuccess);
        EXPECT_GE(after, c.value) << "limit " << c.limit;
        EXPECT_EQ(cudaDeviceSetLimit(c.limit, before), cudaSuccess);
    }
    std::size_t value = 0;
    EXPECT_EQ(cudaDeviceGetLimit(nullptr, cudaLimitStackSize), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetLimit(&value, static_cast<cudaLimit>(0x7f)), cudaErrorUnsupportedLimit);
    EXPECT_EQ(cudaDeviceSetLimit(static_cast<cudaLimit>(0x7f), 1), cudaErrorUnsupportedLimit);
}

TEST_F(RuntimeDevices, CacheConfigurationIsRecorded) {
    ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferShared), cudaSuccess);
    cudaFuncCache config = cudaFuncCachePreferNone;
    ASSERT_EQ(cudaDeviceGetCacheConfig(&config), cudaSuccess);
    EXPECT_EQ(config, cudaFuncCachePreferShared);
    EXPECT_EQ(cudaDeviceSetCacheConfig(static_cast<cudaFuncCache>(7)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferNone), cudaSuccess);
    EXPECT_EQ(cudaFuncSetCacheConfig(scale_kf, cudaFuncCachePreferL1), cudaSuccess);
}

TEST_F(RuntimeDevices, KernelAttributesRaiseDynamicSharedMemory) {
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, scale_kf), cudaSuccess);
    EXPECT_GT(attributes.maxThreadsPerBlock, 0);
    EXPECT_LE(attributes.maxThreadsPerBlock, prop.maxThreadsPerBlock);
    const int most = static_cast<int>(prop.sharedMemPerBlockOptin - attributes.sharedSizeBytes);
    ASSERT_EQ(cudaFuncSetAttribute(scale_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, most), cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, scale_kf), cudaSuccess);
    EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, most);
    EXPECT_EQ(cudaFuncSetAttribute(scale_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, most + 1),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetAttribute(scale_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 101),
              cudaErrorInvalidValue);
    EXPECT_EQ(
        cudaFuncSetAttribute(scale_kf, cudaFuncAttributePreferredSharedMemoryCarveout, cudaSharedmemCarveoutMaxShared),
        cudaSuccess);
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, static_cast<const void*>(nullptr)), cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncGetAttributes(nullptr, scale_kf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetAttribute(scale_kf, cudaFuncAttributeMaxDynamicSharedMemorySize,
                                   static_cast<int>(prop.sharedMemPerBlock)),
              cudaSuccess);
}

struct shared_per_thread {
    std::size_t operator()(int block_size) const { return static_cast<std::size_t>(block_size) * 64; }
};

TEST_F(RuntimeDevices, OccupancyStaysWithinTheReportedLimits) {
    for (const int block : {32, 64, 96, 128, 256, 1024}) {
        for (const std::size_t shared : {std::size_t(0), std::size_t(4096), prop.sharedMemPerBlock}) {
            int blocks = -1;
            ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, scale_kf, block, shared), cudaSuccess);
            EXPECT_GT(blocks, 0) << block << " threads, " << shared << " bytes";
            EXPECT_LE(blocks * block, prop.maxThreadsPerMultiProcessor);
            EXPECT_LE(blocks, prop.maxBlocksPerMultiProcessor);
            EXPECT_LE(blocks * shared, prop.sharedMemPerMultiprocessor);
        }
    }
    int min_grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, scale_kf), cudaSuccess);
    EXPECT_GT(block, 0);
    EXPECT_EQ(block % prop.warpSize, 0);
    int blocks = 0;
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, scale_kf, block, 0), cudaSuccess);
    EXPECT_EQ(min_grid, blocks * prop.multiProcessorCount);

    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, scale_kf, 0, 100), cudaSuccess);
    EXPECT_LE(block, 100);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, scale_kf, shared_per_thread()),
              cudaSuccess);
    EXPECT_LE(shared_per_thread()(block), prop.sharedMemPerBlock);

    std::size_t available = 0;
    ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, scale_kf, 2, 128), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, scale_kf, 128, available), cudaSuccess);
    EXPECT_GE(blocks, 2);
}

TEST_F(RuntimeDevices, OccupancyValidatesItsArguments) {
    int blocks = 0, block = 0;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(nullptr, scale_kf, 128, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, scale_kf, 128, 0, 0x80),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(&blocks, scale_kf, 128, 0,
                                                                     cudaOccupancyDisableCachingOverride),
              cudaSuccess);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(nullptr, &block, scale_kf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, static_cast<const void*>(nullptr), 128, 0),
              cudaErrorInvalidDeviceFunction);
}

TEST_F(RuntimeDevices, ProfilerControlSucceeds) {
    EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
    EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
}

}  // namespace
