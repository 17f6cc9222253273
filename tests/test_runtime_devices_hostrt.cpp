// The emulated device's exact facts: properties, error names and texts,
// flags, PCI addresses and peer access between emulated devices, limits,
// kernel attributes and occupancy, and what reset restores.
#include "qircu_hostrt_control.hpp"
#include "qircu_hostrt_driver.h"
#include "zarovedo2.hpp"

#include <sched.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

class EmulatedDevices : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

int usable_cores() {
    cpu_set_t allowed;
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    return CPU_COUNT(&allowed);
}

int attribute(cudaDeviceAttr attr, int device = 0) {
    int value = -12345;
    EXPECT_EQ(cudaDeviceGetAttribute(&value, attr, device), cudaSuccess) << "attribute " << attr;
    return value;
}

TEST_F(EmulatedDevices, PresentACompute75DeviceOnTheProcessorsCores) {
    const struct {
        cudaDeviceAttr attr;
        int expected;
    } cases[] = {
        {cudaDevAttrComputeCapabilityMajor, 7},
        {cudaDevAttrComputeCapabilityMinor, 5},
        {cudaDevAttrMultiProcessorCount, usable_cores()},
        {cudaDevAttrMaxThreadsPerMultiProcessor, 1024},
        {cudaDevAttrMaxBlocksPerMultiprocessor, 16},
        {cudaDevAttrMaxSharedMemoryPerMultiprocessor, 65536},
        {cudaDevAttrMaxSharedMemoryPerBlock, 49152},
        {cudaDevAttrMaxSharedMemoryPerBlockOptin, 65536},
        {cudaDevAttrReservedSharedMemoryPerBlock, 0},
        {cudaDevAttrIntegrated, 1},
        {cudaDevAttrComputeMode, cudaComputeModeDefault},
        {cudaDevAttrClockRate, 1000},
        {cudaDevAttrCooperativeLaunch, 1},
        {cudaDevAttrKernelExecTimeout, 0},
        {cudaDevAttrEccEnabled, 0},
        {cudaDevAttrPageableMemoryAccess, 1},
        {cudaDevAttrHostNativeAtomicSupported, 1},
        {cudaDevAttrMaxPersistingL2CacheSize, 0},
        {cudaDevAttrMemSyncDomainCount, 1},
        {cudaDevAttrNumaId, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute(c.attr), c.expected) << "attribute " << c.attr;

    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_STREQ(prop.name, "ZAROVEDO2 CPU stand-in 0");
    EXPECT_EQ(prop.clockRate, 1000);
    EXPECT_EQ(prop.computeMode, cudaComputeModeDefault);
    EXPECT_EQ(prop.maxBlocksPerMultiProcessor, 16);
    EXPECT_EQ(prop.cooperativeLaunch, 1);
    // Reserved numbers are no attribute.
    int value = 0;
    EXPECT_EQ(cudaDeviceGetAttribute(&value, static_cast<cudaDeviceAttr>(44), 0), cudaErrorInvalidValue);
}

TEST_F(EmulatedDevices, EachDeviceHasItsOwnNameUuidAndPciAddress) {
    qircu_hostrt::set_device_count(3);
    cudaDeviceProp first{}, third{};
    ASSERT_EQ(cudaGetDeviceProperties(&first, 0), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceProperties(&third, 2), cudaSuccess);
    EXPECT_STREQ(third.name, "ZAROVEDO2 CPU stand-in 2");
    EXPECT_NE(std::string(first.uuid.bytes, 16), std::string(third.uuid.bytes, 16));

    char bus_id[16] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(bus_id, sizeof bus_id, 2), cudaSuccess);
    EXPECT_STREQ(bus_id, "0000:02:00.0");
    char short_id[5] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(short_id, sizeof short_id, 2), cudaSuccess);
    EXPECT_STREQ(short_id, "0000");
    EXPECT_EQ(cudaDeviceGetPCIBusId(bus_id, 0, 2), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetPCIBusId(bus_id, sizeof bus_id, 3), cudaErrorInvalidDevice);

    const struct {
        const char* bus_id;
        cudaError_t result;
        int device;
    } lookups[] = {
        {"0000:02:00.0", cudaSuccess, 2},
        {"02:00.0", cudaSuccess, 2},
        {"0000:01:00", cudaSuccess, 1},
        {"0:0:0.0", cudaSuccess, 0},
        {"0000:05:00.0", cudaErrorInvalidDevice, -1},
        {"0001:00:00.0", cudaErrorInvalidDevice, -1},
        {"", cudaErrorInvalidValue, -1},
        {"02", cudaErrorInvalidValue, -1},
        {"0000:02:00.0x", cudaErrorInvalidValue, -1},
        {"0:0:0:0", cudaErrorInvalidValue, -1},
        {"zz:00.0", cudaErrorInvalidValue, -1},
    };
    for (const auto& l : lookups) {
        int device = -1;
        EXPECT_EQ(cudaDeviceGetByPCIBusId(&device, l.bus_id), l.result) << l.bus_id;
        EXPECT_EQ(device, l.device) << l.bus_id;
    }
}

TEST_F(EmulatedDevices, ErrorsHaveTheRuntimesNamesAndTexts) {
    const struct {
        cudaError_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {cudaSuccess, "cudaSuccess", "no error"},
        {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
        {cudaErrorCudartUnloading, "cudaErrorCudartUnloading", "driver shutting down"},
        {cudaErrorInvalidPitchValue, "cudaErrorInvalidPitchValue", "invalid pitch argument"},
        {cudaErrorMissingConfiguration, "cudaErrorMissingConfiguration", "__global__ function call is not configured"},
        {cudaErrorInvalidDeviceFunction, "cudaErrorInvalidDeviceFunction", "invalid device function"},
        {cudaErrorStartupFailure, "cudaErrorStartupFailure", "startup failure in cuda runtime"},
        {cudaErrorNoKernelImageForDevice, "cudaErrorNoKernelImageForDevice",
         "no kernel image is available for execution on the device"},
        {cudaErrorUnsupportedLimit, "cudaErrorUnsupportedLimit", "limit is not supported on this architecture"},
        {cudaErrorInvalidSource, "cudaErrorInvalidSource", "device kernel image is invalid"},
        {cudaErrorIllegalState, "cudaErrorIllegalState", "the operation cannot be performed in the present state"},
        {cudaErrorIllegalAddress, "cudaErrorIllegalAddress", "an illegal memory access was encountered"},
        {cudaErrorPeerAccessAlreadyEnabled, "cudaErrorPeerAccessAlreadyEnabled", "peer access is already enabled"},
        {cudaErrorPeerAccessNotEnabled, "cudaErrorPeerAccessNotEnabled", "peer access has not been enabled"},
        {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
        {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
        {cudaErrorCooperativeLaunchTooLarge, "cudaErrorCooperativeLaunchTooLarge",
         "too many blocks in cooperative launch"},
        {cudaErrorStreamCaptureImplicit, "cudaErrorStreamCaptureImplicit",
         "operation would make the legacy stream depend on a capturing blocking stream"},
        {cudaErrorTimeout, "cudaErrorTimeout", "wait operation timed out"},
        {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(cudaGetErrorName(c.code), c.name);
        EXPECT_STREQ(cudaGetErrorString(c.code), c.text);
    }
    EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(12345)), "unrecognized error code");
    EXPECT_STREQ(cudaGetErrorString(static_cast<cudaError_t>(10)), "unrecognized error code");
}

TEST_F(EmulatedDevices, RecentCodesHaveTheStandInsTexts) {
    const struct {
        cudaError_t code;
        const char* text;
    } cases[] = {
        {cudaErrorContained, "an error on the device was contained by the GPU's error containment"},
        {cudaErrorTensorMemoryLeak, "tensor memory was not completely deallocated before the kernel exited"},
        {cudaErrorInvalidResourceType, "a resource is not of a valid type for the operation"},
        {cudaErrorInvalidResourceConfiguration, "a resource is insufficient or not applicable for the operation"},
        {cudaErrorApiFailureBase, "api failure base"},
    };
    for (const auto& c : cases) EXPECT_STREQ(cudaGetErrorString(c.code), c.text) << cudaGetErrorName(c.code);
    const char* text = nullptr;
    ASSERT_EQ(cuGetErrorString(CUDA_ERROR_KEY_ROTATION, &text), CUDA_SUCCESS);
    EXPECT_STREQ(text, "error during the key rotation sequence");
    ASSERT_EQ(cuGetErrorString(CUDA_ERROR_TENSOR_MEMORY_LEAK, &text), CUDA_SUCCESS);
    EXPECT_STREQ(text, cudaGetErrorString(cudaErrorTensorMemoryLeak));
}

TEST_F(EmulatedDevices, TheDriverSeesEveryEmulatedDevice) {
    qircu_hostrt::set_device_count(3);
    int count = 0;
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 3);
    CUdevice last = -1;
    ASSERT_EQ(cuDeviceGet(&last, 2), CUDA_SUCCESS);
    EXPECT_EQ(last, 2);
    char name[64] = {};
    ASSERT_EQ(cuDeviceGetName(name, sizeof name, last), CUDA_SUCCESS);
    EXPECT_STREQ(name, "ZAROVEDO2 CPU stand-in 2");
    int bus = -1;
    ASSERT_EQ(cuDeviceGetAttribute(&bus, CU_DEVICE_ATTRIBUTE_PCI_BUS_ID, last), CUDA_SUCCESS);
    EXPECT_EQ(bus, 2);
    qircu_hostrt::set_device_capacity(std::size_t{1} << 20);
    std::size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, last), CUDA_SUCCESS);
    EXPECT_EQ(total, std::size_t{1} << 20);
}

TEST_F(EmulatedDevices, WithoutDevicesTheDriverCountsNoneAndHasNoContext) {
    qircu_hostrt::set_device_count(0);
    int count = -1;
    EXPECT_EQ(cuInit(0), CUDA_ERROR_NO_DEVICE);
    EXPECT_EQ(cuInit(1), CUDA_ERROR_INVALID_VALUE);
    ASSERT_EQ(cuDeviceGetCount(&count), CUDA_SUCCESS);
    EXPECT_EQ(count, 0);
    std::size_t free = 0, total = 0;
    EXPECT_EQ(cuMemGetInfo(&free, &total), CUDA_ERROR_INVALID_CONTEXT);
    EXPECT_EQ(cuMemGetInfo(nullptr, &total), CUDA_ERROR_INVALID_VALUE);
    int value = 0;
    EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 0), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST_F(EmulatedDevices, TheDriverKeepsThePendingRuntimeError) {
    EXPECT_EQ(cudaSetDevice(5), cudaErrorInvalidDevice);
    int value = 0;
    EXPECT_EQ(cuDeviceGetAttribute(&value, static_cast<CUdevice_attribute>(200), 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 0), CUDA_SUCCESS);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
}

TEST_F(EmulatedDevices, FlagsBelongToTheCurrentDevice) {
    qircu_hostrt::set_device_count(2);
    unsigned int flags = 0;
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaDeviceMapHost));
    ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax |
                                               cudaDeviceMapHost));
    for (const unsigned int invalid : {0x03u, 0x05u, 0x06u, 0x07u, 0x100u, 0x80000000u}) {
        EXPECT_EQ(cudaSetDeviceFlags(invalid), cudaErrorInvalidValue) << invalid;
        ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
        EXPECT_EQ(flags & cudaDeviceScheduleMask, static_cast<unsigned int>(cudaDeviceScheduleBlockingSync));
    }
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaDeviceMapHost));
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);

    qircu_hostrt::reset();
    ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned int>(cudaDeviceMapHost));
}

TEST_F(EmulatedDevices, PeerAccessIsEnabledOncePerDirection) {
    qircu_hostrt::set_device_count(3);
    int can_access = 0;
    ASSERT_EQ(cudaDeviceCanAccessPeer(&can_access, 0, 2), cudaSuccess);
    EXPECT_EQ(can_access, 1);
    EXPECT_EQ(cudaDeviceCanAccessPeer(&can_access, 3, 0), cudaErrorInvalidDevice);

    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaErrorPeerAccessAlreadyEnabled);
    EXPECT_EQ(cudaGetLastError(), cudaErrorPeerAccessAlreadyEnabled);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(2, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(3, 0), cudaErrorInvalidDevice);
    // The other direction is separate.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaSuccess);
    ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled);

    EXPECT_EQ(cudaDeviceEnablePeerAccess(2, 0), cudaSuccess);
    qircu_hostrt::reset();
    qircu_hostrt::set_device_count(3);
    EXPECT_EQ(cudaDeviceEnablePeerAccess(2, 0), cudaSuccess);
    // Resetting a device ends the access from and to it.
    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    EXPECT_EQ(cudaDeviceDisablePeerAccess(2), cudaErrorPeerAccessNotEnabled);
}

TEST_F(EmulatedDevices, LinksBetweenEmulatedDevicesAreTheBestThereIs) {
    qircu_hostrt::set_device_count(2);
    const struct {
        cudaDeviceP2PAttr attr;
        int expected;
    } cases[] = {
        {cudaDevP2PAttrPerformanceRank, 0},
        {cudaDevP2PAttrAccessSupported, 1},
        {cudaDevP2PAttrNativeAtomicSupported, 1},
        {cudaDevP2PAttrCudaArrayAccessSupported, 1},
        {cudaDevP2PAttrOnlyPartialNativeAtomicSupported, 0},
    };
    for (const auto& c : cases) {
        int value = -1;
        ASSERT_EQ(cudaDeviceGetP2PAttribute(&value, c.attr, 1, 0), cudaSuccess) << c.attr;
        EXPECT_EQ(value, c.expected) << c.attr;
    }
    int value = -1;
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, static_cast<cudaDeviceP2PAttr>(6), 0, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(nullptr, cudaDevP2PAttrAccessSupported, 0, 1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&value, cudaDevP2PAttrAccessSupported, 1, 1), cudaErrorInvalidDevice);
    EXPECT_EQ(value, -1);
}

TEST_F(EmulatedDevices, PoolAccessIsGivenPerDeviceAndAllOrNothing) {
    qircu_hostrt::set_device_count(3);
    cudaMemPool_t pool = nullptr;
    ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 1), cudaSuccess);
    const auto access_of = [&](int device) {
        cudaMemLocation where{cudaMemLocationTypeDevice, device};
        cudaMemAccessFlags flags = static_cast<cudaMemAccessFlags>(-1);
        EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &where), cudaSuccess) << device;
        return flags;
    };
    EXPECT_EQ(access_of(0), cudaMemAccessFlagsProtNone);
    EXPECT_EQ(access_of(1), cudaMemAccessFlagsProtReadWrite);
    const cudaMemAccessDesc grant[] = {
        {{cudaMemLocationTypeDevice, 0}, cudaMemAccessFlagsProtReadWrite},
        {{cudaMemLocationTypeDevice, 2}, cudaMemAccessFlagsProtReadWrite},
    };
    ASSERT_EQ(cudaMemPoolSetAccess(pool, grant, 2), cudaSuccess);
    EXPECT_EQ(access_of(0), cudaMemAccessFlagsProtReadWrite);
    EXPECT_EQ(access_of(2), cudaMemAccessFlagsProtReadWrite);

    const cudaMemAccessDesc refused[][2] = {
        {{{cudaMemLocationTypeDevice, 0}, cudaMemAccessFlagsProtNone},
         {{cudaMemLocationTypeDevice, 1}, cudaMemAccessFlagsProtNone}},  // the pool's own device
        {{{cudaMemLocationTypeDevice, 0}, cudaMemAccessFlagsProtNone},
         {{cudaMemLocationTypeDevice, 3}, cudaMemAccessFlagsProtNone}},  // no such device
        {{{cudaMemLocationTypeDevice, 0}, cudaMemAccessFlagsProtNone},
         {{cudaMemLocationTypeDevice, 2}, cudaMemAccessFlagsProtRead}},
        {{{cudaMemLocationTypeDevice, 0}, cudaMemAccessFlagsProtNone},
         {{cudaMemLocationTypeHost, 0}, cudaMemAccessFlagsProtReadWrite}},
    };
    for (const auto& descs : refused) {
        EXPECT_EQ(cudaMemPoolSetAccess(pool, descs, 2), cudaErrorInvalidValue);
        EXPECT_EQ(access_of(0), cudaMemAccessFlagsProtReadWrite);
    }
    const cudaMemAccessDesc revoke{{cudaMemLocationTypeDevice, 2}, cudaMemAccessFlagsProtNone};
    ASSERT_EQ(cudaMemPoolSetAccess(pool, &revoke, 1), cudaSuccess);
    EXPECT_EQ(access_of(2), cudaMemAccessFlagsProtNone);
    cudaMemLocation outside{cudaMemLocationTypeDevice, 3};
    cudaMemAccessFlags flags;
    EXPECT_EQ(cudaMemPoolGetAccess(&flags, pool, &outside), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemPoolSetAccess(nullptr, grant, 1), cudaErrorInvalidValue);
}

TEST_F(EmulatedDevices, LimitsHaveTheRuntimesDefaultsAndRoundTrip) {
    const struct {
        cudaLimit limit;
        std::size_t default_value;
        std::size_t set;
        std::size_t read_back;
    } cases[] = {
        {cudaLimitStackSize, 1024, 65536, 65536},
        {cudaLimitPrintfFifoSize, std::size_t(1) << 20, std::size_t(4) << 20, std::size_t(4) << 20},
        {cudaLimitMallocHeapSize, std::size_t(8) << 20, std::size_t(64) << 20, std::size_t(64) << 20},
        {cudaLimitDevRuntimeSyncDepth, 2, 4, 4},
        {cudaLimitDevRuntimePendingLaunchCount, 2048, 4096, 4096},
        {cudaLimitMaxL2FetchGranularity, 64, 512, 128},
        {cudaLimitPersistingL2CacheSize, 0, 1 << 20, 0},
    };
    for (const auto& c : cases) {
        std::size_t value = 0;
        ASSERT_EQ(cudaDeviceGetLimit(&value, c.limit), cudaSuccess) << c.limit;
        EXPECT_EQ(value, c.default_value) << c.limit;
        ASSERT_EQ(cudaDeviceSetLimit(c.limit, c.set), cudaSuccess) << c.limit;
        ASSERT_EQ(cudaThreadGetLimit(&value, c.limit), cudaSuccess) << c.limit;
        EXPECT_EQ(value, c.read_back) << c.limit;
    }
    // A stack the device could not give every resident thread changes nothing.
    std::size_t stack = 0;
    EXPECT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, std::size_t(1) << 40), cudaErrorMemoryAllocation);
    ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 65536u);
    EXPECT_EQ(cudaThreadSetLimit(static_cast<cudaLimit>(7), 1), cudaErrorUnsupportedLimit);
    EXPECT_EQ(cudaGetLastError(), cudaErrorUnsupportedLimit);

    ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetLimit(&stack, cudaLimitStackSize), cudaSuccess);
    EXPECT_EQ(stack, 1024u);
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitMallocHeapSize, 1 << 20), cudaSuccess);
    qircu_hostrt::reset();
    std::size_t heap = 0;
    ASSERT_EQ(cudaDeviceGetLimit(&heap, cudaLimitMallocHeapSize), cudaSuccess);
    EXPECT_EQ(heap, std::size_t(8) << 20);
}

TEST_F(EmulatedDevices, DeprecatedThreadCallsActOnTheDevice) {
    ASSERT_EQ(cudaThreadSetCacheConfig(cudaFuncCachePreferEqual), cudaSuccess);
    cudaFuncCache config = cudaFuncCachePreferNone;
    ASSERT_EQ(cudaDeviceGetCacheConfig(&config), cudaSuccess);
    EXPECT_EQ(config, cudaFuncCachePreferEqual);
    ASSERT_EQ(cudaThreadExit(), cudaSuccess);
    ASSERT_EQ(cudaThreadGetCacheConfig(&config), cudaSuccess);
    EXPECT_EQ(config, cudaFuncCachePreferNone);
    EXPECT_EQ(cudaThreadSynchronize(), cudaSuccess);

    cudaSharedMemConfig banks = cudaSharedMemBankSizeDefault;
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(cudaSharedMemBankSizeEightByte), cudaSuccess);
    ASSERT_EQ(cudaDeviceGetSharedMemConfig(&banks), cudaSuccess);
    EXPECT_EQ(banks, cudaSharedMemBankSizeFourByte);
    EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(3)), cudaErrorInvalidValue);

    int chosen = -1;
    cudaDeviceProp wanted{};
    wanted.major = 7;
    ASSERT_EQ(cudaChooseDevice(&chosen, &wanted), cudaSuccess);
    EXPECT_EQ(chosen, 0);
    int version = 0;
    ASSERT_EQ(cudaRuntimeGetVersion(&version), cudaSuccess);
    EXPECT_EQ(version, 12080);
    EXPECT_EQ(CUDART_VERSION, 12080);
}

__global__ void fill_shared_kf(int* out, int bytes) {
    QIRCU_DYNAMIC_SHARED(unsigned char, shared);
    for (int i = 0; i < bytes; ++i) shared[i] = static_cast<unsigned char>(i);
    int sum = 0;
    for (int i = 0; i < bytes; ++i) sum += shared[i];
    *out = sum;
}

__global__ void other_kf(int*, int) {}

TEST_F(EmulatedDevices, RaisedDynamicSharedMemoryAdmitsTheLaunch) {
    constexpr int bytes = 56 * 1024;
    int expected = 0;
    for (int i = 0; i < bytes; ++i) expected += static_cast<unsigned char>(i);
    int* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, sizeof(int)), cudaSuccess);
    *out = 0;

    QIRCU_LAUNCH_EX(fill_shared_kf, 1, 1, bytes, nullptr, out, bytes);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(*out, 0);

    EXPECT_EQ(cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024 + 1),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    ASSERT_EQ(cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024),
              cudaSuccess);
    QIRCU_LAUNCH_EX(fill_shared_kf, 1, 1, bytes, nullptr, out, bytes);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(*out, expected);

    // Lowering it again, or raising another kernel less, leaves the launch limit
    // at what some kernel still holds.
    ASSERT_EQ(cudaFuncSetAttribute(other_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 50000), cudaSuccess);
    ASSERT_EQ(cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 49152), cudaSuccess);
    QIRCU_LAUNCH_EX(fill_shared_kf, 1, 1, bytes, nullptr, out, bytes);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    ASSERT_EQ(cudaFuncSetAttribute(fill_shared_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 64 * 1024),
              cudaSuccess);
    qircu_hostrt::reset();
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, fill_shared_kf), cudaSuccess);
    EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, 49152);
    ASSERT_EQ(cudaMallocManaged(&out, sizeof(int)), cudaSuccess);
    QIRCU_LAUNCH_EX(fill_shared_kf, 1, 1, bytes, nullptr, out, bytes);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(EmulatedDevices, KernelAttributesOfTheEmulatedDevice) {
    cudaFuncAttributes attributes{};
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, other_kf), cudaSuccess);
    EXPECT_EQ(attributes.maxThreadsPerBlock, 1024);
    EXPECT_EQ(attributes.ptxVersion, 75);
    EXPECT_EQ(attributes.binaryVersion, 75);
    EXPECT_EQ(attributes.maxDynamicSharedSizeBytes, 49152);
    EXPECT_EQ(attributes.preferredShmemCarveout, cudaSharedmemCarveoutDefault);
    ASSERT_EQ(cudaFuncSetAttribute(other_kf, cudaFuncAttributePreferredSharedMemoryCarveout, 50), cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, other_kf), cudaSuccess);
    EXPECT_EQ(attributes.preferredShmemCarveout, 50);

    const struct {
        cudaFuncAttribute attr;
        int value;
        cudaError_t result;
    } cases[] = {
        {cudaFuncAttributeMaxDynamicSharedMemorySize, -1, cudaErrorInvalidValue},
        {cudaFuncAttributePreferredSharedMemoryCarveout, -2, cudaErrorInvalidValue},
        {cudaFuncAttributeClusterDimMustBeSet, 1, cudaErrorInvalidValue},
        {cudaFuncAttributeRequiredClusterWidth, 2, cudaErrorNotSupported},
        {static_cast<cudaFuncAttribute>(3), 0, cudaErrorInvalidValue},
    };
    for (const auto& c : cases) EXPECT_EQ(cudaFuncSetAttribute(other_kf, c.attr, c.value), c.result) << c.attr;
    EXPECT_EQ(cudaFuncSetAttribute(static_cast<const void*>(nullptr), cudaFuncAttributeMaxDynamicSharedMemorySize, 0),
              cudaErrorInvalidDeviceFunction);
    EXPECT_EQ(cudaFuncSetCacheConfig(other_kf, static_cast<cudaFuncCache>(4)), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFuncSetSharedMemConfig(other_kf, cudaSharedMemBankSizeEightByte), cudaSuccess);
    EXPECT_EQ(cudaFuncSetCacheConfig(static_cast<const void*>(nullptr), cudaFuncCachePreferL1),
              cudaErrorInvalidDeviceFunction);
}

TEST_F(EmulatedDevices, OccupancyFollowsThreadsBlocksAndSharedMemory) {
    const struct {
        int block;
        std::size_t shared;
        int blocks;
    } cases[] = {
        {32, 0, 16},  {64, 0, 16},     {96, 0, 10},    {128, 0, 8}, {256, 0, 4},    {1024, 0, 1},   {33, 0, 16},
        {1025, 0, 0}, {128, 16384, 4}, {64, 20000, 3}, {32, 1, 16}, {32, 49152, 1}, {32, 49153, 0},
    };
    for (const auto& c : cases) {
        int blocks = -1;
        ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, c.block, c.shared), cudaSuccess);
        EXPECT_EQ(blocks, c.blocks) << c.block << " threads, " << c.shared << " bytes";
    }
    int blocks = -1;
    EXPECT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, 0, 0), cudaErrorInvalidValue);
    ASSERT_EQ(cudaFuncSetAttribute(other_kf, cudaFuncAttributeMaxDynamicSharedMemorySize, 65536), cudaSuccess);
    ASSERT_EQ(cudaOccupancyMaxActiveBlocksPerMultiprocessor(&blocks, other_kf, 32, 65536), cudaSuccess);
    EXPECT_EQ(blocks, 1);

    const struct {
        int blocks;
        int block;
        std::size_t available;
    } shares[] = {{1, 128, 65536}, {3, 128, 21760}, {4, 128, 16384}, {16, 32, 4096}, {17, 32, 0}, {2, 1024, 0}};
    for (const auto& s : shares) {
        std::size_t available = 1;
        ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, other_kf, s.blocks, s.block), cudaSuccess);
        EXPECT_EQ(available, s.available) << s.blocks << " blocks of " << s.block;
    }
    std::size_t available = 0;
    ASSERT_EQ(cudaOccupancyAvailableDynamicSMemPerBlock(&available, fill_shared_kf, 1, 128), cudaSuccess);
    EXPECT_EQ(available, 49152u);
}

struct shared_per_thread {
    std::size_t operator()(int block_size) const { return static_cast<std::size_t>(block_size) * 64; }
};

TEST_F(EmulatedDevices, PotentialBlockSizeFillsTheMultiprocessors) {
    const int multiprocessors = usable_cores();
    int min_grid = 0, block = 0;
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf), cudaSuccess);
    EXPECT_EQ(block, 1024);
    EXPECT_EQ(min_grid, multiprocessors);
    // 16 blocks of 40 threads beat 16 of 32: the limit need not be a whole warp.
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeWithFlags(&min_grid, &block, other_kf, 0, 40, cudaOccupancyDefault),
              cudaSuccess);
    EXPECT_EQ(block, 40);
    EXPECT_EQ(min_grid, 16 * multiprocessors);
    // 100 threads hold 8 blocks, 96 threads 10, 64 threads 16.
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf, 0, 100), cudaSuccess);
    EXPECT_EQ(block, 64);
    // 64 bytes a thread: 1024 threads exceed 48 KiB, 512 threads fit twice.
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMem(&min_grid, &block, other_kf, shared_per_thread()),
              cudaSuccess);
    EXPECT_EQ(block, 512);
    EXPECT_EQ(min_grid, 2 * multiprocessors);
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf, 65536), cudaSuccess);
    EXPECT_EQ(block, 0);
    EXPECT_EQ(min_grid, 0);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSize(&min_grid, &block, other_kf, 0, -1), cudaErrorInvalidValue);
    EXPECT_EQ(cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(&min_grid, nullptr, other_kf, shared_per_thread(),
                                                                      0, 0),
              cudaErrorInvalidValue);
}

}  // namespace
