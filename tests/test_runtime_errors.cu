// Error codes and the driver's information calls, as CUDA programs use them
// in passing: every runtime code with CUDA's number, name and text, the
// driver's result codes, and the driver's view of the devices agreeing with
// the runtime's. Every check holds on a GPU as on the stand-in.
#include <cuda.h>
#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

struct numbered_code {
    int code;
    int number;
    const char* name;
};

#define CODE(code, number) {code, number, #code}

TEST(RuntimeErrors, EveryCodeHasCudasNumberAndName) {
    const numbered_code codes[] = {
        CODE(cudaSuccess, 0),
        CODE(cudaErrorInvalidValue, 1),
        CODE(cudaErrorMemoryAllocation, 2),
        CODE(cudaErrorInitializationError, 3),
        CODE(cudaErrorCudartUnloading, 4),
        CODE(cudaErrorProfilerDisabled, 5),
        CODE(cudaErrorProfilerNotInitialized, 6),
        CODE(cudaErrorProfilerAlreadyStarted, 7),
        CODE(cudaErrorProfilerAlreadyStopped, 8),
        CODE(cudaErrorInvalidConfiguration, 9),
        CODE(cudaErrorInvalidPitchValue, 12),
        CODE(cudaErrorInvalidSymbol, 13),
        CODE(cudaErrorInvalidHostPointer, 16),
        CODE(cudaErrorInvalidDevicePointer, 17),
        CODE(cudaErrorInvalidTexture, 18),
        CODE(cudaErrorInvalidTextureBinding, 19),
        CODE(cudaErrorInvalidChannelDescriptor, 20),
        CODE(cudaErrorInvalidMemcpyDirection, 21),
        CODE(cudaErrorAddressOfConstant, 22),
        CODE(cudaErrorTextureFetchFailed, 23),
        CODE(cudaErrorTextureNotBound, 24),
        CODE(cudaErrorSynchronizationError, 25),
        CODE(cudaErrorInvalidFilterSetting, 26),
        CODE(cudaErrorInvalidNormSetting, 27),
        CODE(cudaErrorMixedDeviceExecution, 28),
        CODE(cudaErrorNotYetImplemented, 31),
        CODE(cudaErrorMemoryValueTooLarge, 32),
        CODE(cudaErrorStubLibrary, 34),
        CODE(cudaErrorInsufficientDriver, 35),
        CODE(cudaErrorCallRequiresNewerDriver, 36),
        CODE(cudaErrorInvalidSurface, 37),
        CODE(cudaErrorDuplicateVariableName, 43),
        CODE(cudaErrorDuplicateTextureName, 44),
        CODE(cudaErrorDuplicateSurfaceName, 45),
        CODE(cudaErrorDevicesUnavailable, 46),
        CODE(cudaErrorIncompatibleDriverContext, 49),
        CODE(cudaErrorMissingConfiguration, 52),
        CODE(cudaErrorPriorLaunchFailure, 53),
        CODE(cudaErrorLaunchMaxDepthExceeded, 65),
        CODE(cudaErrorLaunchFileScopedTex, 66),
        CODE(cudaErrorLaunchFileScopedSurf, 67),
        CODE(cudaErrorSyncDepthExceeded, 68),
        CODE(cudaErrorLaunchPendingCountExceeded, 69),
        CODE(cudaErrorInvalidDeviceFunction, 98),
        CODE(cudaErrorNoDevice, 100),
        CODE(cudaErrorInvalidDevice, 101),
        CODE(cudaErrorDeviceNotLicensed, 102),
        CODE(cudaErrorSoftwareValidityNotEstablished, 103),
        CODE(cudaErrorStartupFailure, 127),
        CODE(cudaErrorInvalidKernelImage, 200),
        CODE(cudaErrorDeviceUninitialized, 201),
        CODE(cudaErrorMapBufferObjectFailed, 205),
        CODE(cudaErrorUnmapBufferObjectFailed, 206),
        CODE(cudaErrorArrayIsMapped, 207),
        CODE(cudaErrorAlreadyMapped, 208),
        CODE(cudaErrorNoKernelImageForDevice, 209),
        CODE(cudaErrorAlreadyAcquired, 210),
        CODE(cudaErrorNotMapped, 211),
        CODE(cudaErrorNotMappedAsArray, 212),
        CODE(cudaErrorNotMappedAsPointer, 213),
        CODE(cudaErrorECCUncorrectable, 214),
        CODE(cudaErrorUnsupportedLimit, 215),
        CODE(cudaErrorDeviceAlreadyInUse, 216),
        CODE(cudaErrorPeerAccessUnsupported, 217),
        CODE(cudaErrorInvalidPtx, 218),
        CODE(cudaErrorInvalidGraphicsContext, 219),
        CODE(cudaErrorNvlinkUncorrectable, 220),
        CODE(cudaErrorJitCompilerNotFound, 221),
        CODE(cudaErrorUnsupportedPtxVersion, 222),
        CODE(cudaErrorJitCompilationDisabled, 223),
        CODE(cudaErrorUnsupportedExecAffinity, 224),
        CODE(cudaErrorUnsupportedDevSideSync, 225),
        CODE(cudaErrorContained, 226),
        CODE(cudaErrorInvalidSource, 300),
        CODE(cudaErrorFileNotFound, 301),
        CODE(cudaErrorSharedObjectSymbolNotFound, 302),
        CODE(cudaErrorSharedObjectInitFailed, 303),
        CODE(cudaErrorOperatingSystem, 304),
        CODE(cudaErrorInvalidResourceHandle, 400),
        CODE(cudaErrorIllegalState, 401),
        CODE(cudaErrorLossyQuery, 402),
        CODE(cudaErrorSymbolNotFound, 500),
        CODE(cudaErrorNotReady, 600),
        CODE(cudaErrorIllegalAddress, 700),
        CODE(cudaErrorLaunchOutOfResources, 701),
        CODE(cudaErrorLaunchTimeout, 702),
        CODE(cudaErrorLaunchIncompatibleTexturing, 703),
        CODE(cudaErrorPeerAccessAlreadyEnabled, 704),
        CODE(cudaErrorPeerAccessNotEnabled, 705),
        CODE(cudaErrorSetOnActiveProcess, 708),
        CODE(cudaErrorContextIsDestroyed, 709),
        CODE(cudaErrorAssert, 710),
        CODE(cudaErrorTooManyPeers, 711),
        CODE(cudaErrorHostMemoryAlreadyRegistered, 712),
        CODE(cudaErrorHostMemoryNotRegistered, 713),
        CODE(cudaErrorHardwareStackError, 714),
        CODE(cudaErrorIllegalInstruction, 715),
        CODE(cudaErrorMisalignedAddress, 716),
        CODE(cudaErrorInvalidAddressSpace, 717),
        CODE(cudaErrorInvalidPc, 718),
        CODE(cudaErrorLaunchFailure, 719),
        CODE(cudaErrorCooperativeLaunchTooLarge, 720),
        CODE(cudaErrorTensorMemoryLeak, 721),
        CODE(cudaErrorNotPermitted, 800),
        CODE(cudaErrorNotSupported, 801),
        CODE(cudaErrorSystemNotReady, 802),
        CODE(cudaErrorSystemDriverMismatch, 803),
        CODE(cudaErrorCompatNotSupportedOnDevice, 804),
        CODE(cudaErrorMpsConnectionFailed, 805),
        CODE(cudaErrorMpsRpcFailure, 806),
        CODE(cudaErrorMpsServerNotReady, 807),
        CODE(cudaErrorMpsMaxClientsReached, 808),
        CODE(cudaErrorMpsMaxConnectionsReached, 809),
        CODE(cudaErrorMpsClientTerminated, 810),
        CODE(cudaErrorCdpNotSupported, 811),
        CODE(cudaErrorCdpVersionMismatch, 812),
        CODE(cudaErrorStreamCaptureUnsupported, 900),
        CODE(cudaErrorStreamCaptureInvalidated, 901),
        CODE(cudaErrorStreamCaptureMerge, 902),
        CODE(cudaErrorStreamCaptureUnmatched, 903),
        CODE(cudaErrorStreamCaptureUnjoined, 904),
        CODE(cudaErrorStreamCaptureIsolation, 905),
        CODE(cudaErrorStreamCaptureImplicit, 906),
        CODE(cudaErrorCapturedEvent, 907),
        CODE(cudaErrorStreamCaptureWrongThread, 908),
        CODE(cudaErrorTimeout, 909),
        CODE(cudaErrorGraphExecUpdateFailure, 910),
        CODE(cudaErrorExternalDevice, 911),
        CODE(cudaErrorInvalidClusterSize, 912),
        CODE(cudaErrorFunctionNotLoaded, 913),
        CODE(cudaErrorInvalidResourceType, 914),
        CODE(cudaErrorInvalidResourceConfiguration, 915),
        CODE(cudaErrorUnknown, 999),
        CODE(cudaErrorApiFailureBase, 10000),
    };
    for (const numbered_code& c : codes) {
        EXPECT_EQ(c.code, c.number) << c.name;
        EXPECT_STREQ(cudaGetErrorName(static_cast<cudaError_t>(c.code)), c.name);
    }
}

TEST(RuntimeErrors, DeprecatedCodesKeepTheirTexts) {
    const struct {
        cudaError_t code;
        const char* text;
    } cases[] = {
        {cudaErrorProfilerNotInitialized, "profiler not initialized: call cudaProfilerInitialize()"},
        {cudaErrorProfilerAlreadyStarted, "profiler already started"},
        {cudaErrorProfilerAlreadyStopped, "profiler already stopped"},
        {cudaErrorAddressOfConstant, "invalid address of constant"},
        {cudaErrorTextureFetchFailed, "fetch from texture failed"},
        {cudaErrorTextureNotBound, "cannot fetch from a texture that is not bound"},
        {cudaErrorSynchronizationError, "incorrect use of __syncthreads()"},
        {cudaErrorMixedDeviceExecution, "device emulation mode and device execution mode cannot be mixed"},
        {cudaErrorNotYetImplemented, "feature not yet implemented"},
        {cudaErrorMemoryValueTooLarge, "memory size or pointer value too large to fit in 32 bit"},
        {cudaErrorDuplicateVariableName, "duplicate global variable looked up by string name"},
        {cudaErrorDuplicateTextureName, "duplicate texture looked up by string name"},
        {cudaErrorDuplicateSurfaceName, "duplicate surface looked up by string name"},
        {cudaErrorIncompatibleDriverContext, "incompatible driver context"},
        {cudaErrorPriorLaunchFailure, "unspecified launch failure in prior launch"},
        {cudaErrorLaunchFileScopedTex,
         "launch failed because kernel uses unsupported, file-scoped textures (texture objects are supported)"},
        {cudaErrorLaunchFileScopedSurf,
         "launch failed because kernel uses unsupported, file-scoped surfaces (surface objects are supported)"},
        {cudaErrorDeviceNotLicensed, "device doesn't have valid Grid license"},
        {cudaErrorSoftwareValidityNotEstablished, "integrity checks failed"},
    };
    for (const auto& c : cases) EXPECT_STREQ(cudaGetErrorString(c.code), c.text) << cudaGetErrorName(c.code);
}

TEST(DriverErrors, EveryResultHasCudasNumberAndName) {
    const numbered_code codes[] = {
        CODE(CUDA_SUCCESS, 0),
        CODE(CUDA_ERROR_INVALID_VALUE, 1),
        CODE(CUDA_ERROR_OUT_OF_MEMORY, 2),
        CODE(CUDA_ERROR_NOT_INITIALIZED, 3),
        CODE(CUDA_ERROR_DEINITIALIZED, 4),
        CODE(CUDA_ERROR_PROFILER_DISABLED, 5),
        CODE(CUDA_ERROR_PROFILER_NOT_INITIALIZED, 6),
        CODE(CUDA_ERROR_PROFILER_ALREADY_STARTED, 7),
        CODE(CUDA_ERROR_PROFILER_ALREADY_STOPPED, 8),
        CODE(CUDA_ERROR_STUB_LIBRARY, 34),
        CODE(CUDA_ERROR_CALL_REQUIRES_NEWER_DRIVER, 36),
        CODE(CUDA_ERROR_DEVICE_UNAVAILABLE, 46),
        CODE(CUDA_ERROR_NO_DEVICE, 100),
        CODE(CUDA_ERROR_INVALID_DEVICE, 101),
        CODE(CUDA_ERROR_DEVICE_NOT_LICENSED, 102),
        CODE(CUDA_ERROR_INVALID_IMAGE, 200),
        CODE(CUDA_ERROR_INVALID_CONTEXT, 201),
        CODE(CUDA_ERROR_CONTEXT_ALREADY_CURRENT, 202),
        CODE(CUDA_ERROR_MAP_FAILED, 205),
        CODE(CUDA_ERROR_UNMAP_FAILED, 206),
        CODE(CUDA_ERROR_ARRAY_IS_MAPPED, 207),
        CODE(CUDA_ERROR_ALREADY_MAPPED, 208),
        CODE(CUDA_ERROR_NO_BINARY_FOR_GPU, 209),
        CODE(CUDA_ERROR_ALREADY_ACQUIRED, 210),
        CODE(CUDA_ERROR_NOT_MAPPED, 211),
        CODE(CUDA_ERROR_NOT_MAPPED_AS_ARRAY, 212),
        CODE(CUDA_ERROR_NOT_MAPPED_AS_POINTER, 213),
        CODE(CUDA_ERROR_ECC_UNCORRECTABLE, 214),
        CODE(CUDA_ERROR_UNSUPPORTED_LIMIT, 215),
        CODE(CUDA_ERROR_CONTEXT_ALREADY_IN_USE, 216),
        CODE(CUDA_ERROR_PEER_ACCESS_UNSUPPORTED, 217),
        CODE(CUDA_ERROR_INVALID_PTX, 218),
        CODE(CUDA_ERROR_INVALID_GRAPHICS_CONTEXT, 219),
        CODE(CUDA_ERROR_NVLINK_UNCORRECTABLE, 220),
        CODE(CUDA_ERROR_JIT_COMPILER_NOT_FOUND, 221),
        CODE(CUDA_ERROR_UNSUPPORTED_PTX_VERSION, 222),
        CODE(CUDA_ERROR_JIT_COMPILATION_DISABLED, 223),
        CODE(CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY, 224),
        CODE(CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC, 225),
        CODE(CUDA_ERROR_CONTAINED, 226),
        CODE(CUDA_ERROR_INVALID_SOURCE, 300),
        CODE(CUDA_ERROR_FILE_NOT_FOUND, 301),
        CODE(CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND, 302),
        CODE(CUDA_ERROR_SHARED_OBJECT_INIT_FAILED, 303),
        CODE(CUDA_ERROR_OPERATING_SYSTEM, 304),
        CODE(CUDA_ERROR_INVALID_HANDLE, 400),
        CODE(CUDA_ERROR_ILLEGAL_STATE, 401),
        CODE(CUDA_ERROR_LOSSY_QUERY, 402),
        CODE(CUDA_ERROR_NOT_FOUND, 500),
        CODE(CUDA_ERROR_NOT_READY, 600),
        CODE(CUDA_ERROR_ILLEGAL_ADDRESS, 700),
        CODE(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES, 701),
        CODE(CUDA_ERROR_LAUNCH_TIMEOUT, 702),
        CODE(CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING, 703),
        CODE(CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, 704),
        CODE(CUDA_ERROR_PEER_ACCESS_NOT_ENABLED, 705),
        CODE(CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE, 708),
        CODE(CUDA_ERROR_CONTEXT_IS_DESTROYED, 709),
        CODE(CUDA_ERROR_ASSERT, 710),
        CODE(CUDA_ERROR_TOO_MANY_PEERS, 711),
        CODE(CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED, 712),
        CODE(CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED, 713),
        CODE(CUDA_ERROR_HARDWARE_STACK_ERROR, 714),
        CODE(CUDA_ERROR_ILLEGAL_INSTRUCTION, 715),
        CODE(CUDA_ERROR_MISALIGNED_ADDRESS, 716),
        CODE(CUDA_ERROR_INVALID_ADDRESS_SPACE, 717),
        CODE(CUDA_ERROR_INVALID_PC, 718),
        CODE(CUDA_ERROR_LAUNCH_FAILED, 719),
        CODE(CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE, 720),
        CODE(CUDA_ERROR_TENSOR_MEMORY_LEAK, 721),
        CODE(CUDA_ERROR_NOT_PERMITTED, 800),
        CODE(CUDA_ERROR_NOT_SUPPORTED, 801),
        CODE(CUDA_ERROR_SYSTEM_NOT_READY, 802),
        CODE(CUDA_ERROR_SYSTEM_DRIVER_MISMATCH, 803),
        CODE(CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE, 804),
        CODE(CUDA_ERROR_MPS_CONNECTION_FAILED, 805),
        CODE(CUDA_ERROR_MPS_RPC_FAILURE, 806),
        CODE(CUDA_ERROR_MPS_SERVER_NOT_READY, 807),
        CODE(CUDA_ERROR_MPS_MAX_CLIENTS_REACHED, 808),
        CODE(CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED, 809),
        CODE(CUDA_ERROR_MPS_CLIENT_TERMINATED, 810),
        CODE(CUDA_ERROR_CDP_NOT_SUPPORTED, 811),
        CODE(CUDA_ERROR_CDP_VERSION_MISMATCH, 812),
        CODE(CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED, 900),
        CODE(CUDA_ERROR_STREAM_CAPTURE_INVALIDATED, 901),
        CODE(CUDA_ERROR_STREAM_CAPTURE_MERGE, 902),
        CODE(CUDA_ERROR_STREAM_CAPTURE_UNMATCHED, 903),
        CODE(CUDA_ERROR_STREAM_CAPTURE_UNJOINED, 904),
        CODE(CUDA_ERROR_STREAM_CAPTURE_ISOLATION, 905),
        CODE(CUDA_ERROR_STREAM_CAPTURE_IMPLICIT, 906),
        CODE(CUDA_ERROR_CAPTURED_EVENT, 907),
        CODE(CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD, 908),
        CODE(CUDA_ERROR_TIMEOUT, 909),
        CODE(CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE, 910),
        CODE(CUDA_ERROR_EXTERNAL_DEVICE, 911),
        CODE(CUDA_ERROR_INVALID_CLUSTER_SIZE, 912),
        CODE(CUDA_ERROR_FUNCTION_NOT_LOADED, 913),
        CODE(CUDA_ERROR_INVALID_RESOURCE_TYPE, 914),
        CODE(CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION, 915),
        CODE(CUDA_ERROR_KEY_ROTATION, 916),
        CODE(CUDA_ERROR_UNKNOWN, 999),
    };
    for (const numbered_code& c : codes) {
        EXPECT_EQ(c.code, c.number) << c.name;
        const char* name = nullptr;
        ASSERT_EQ(cuGetErrorName(static_cast<CUresult>(c.code), &name), CUDA_SUCCESS) << c.name;
        EXPECT_STREQ(name, c.name);
    }
}

#undef CODE

TEST(DriverErrors, ResultsHaveTheDriversTexts) {
    const struct {
        CUresult code;
        const char* text;
    } cases[] = {
        {CUDA_SUCCESS, "no error"},
        {CUDA_ERROR_INVALID_VALUE, "invalid argument"},
        {CUDA_ERROR_OUT_OF_MEMORY, "out of memory"},
        {CUDA_ERROR_NOT_INITIALIZED, "initialization error"},
        {CUDA_ERROR_DEINITIALIZED, "driver shutting down"},
        {CUDA_ERROR_NO_DEVICE, "no CUDA-capable device is detected"},
        {CUDA_ERROR_INVALID_DEVICE, "invalid device ordinal"},
        {CUDA_ERROR_INVALID_CONTEXT, "invalid device context"},
        {CUDA_ERROR_CONTEXT_ALREADY_CURRENT, "context already current"},
        {CUDA_ERROR_NO_BINARY_FOR_GPU, "no kernel image is available for execution on the device"},
        {CUDA_ERROR_INVALID_HANDLE, "invalid resource handle"},
        {CUDA_ERROR_NOT_FOUND, "named symbol not found"},
        {CUDA_ERROR_NOT_READY, "device not ready"},
        {CUDA_ERROR_ILLEGAL_ADDRESS, "an illegal memory access was encountered"},
        {CUDA_ERROR_LAUNCH_FAILED, "unspecified launch failure"},
        {CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED, "peer access is already enabled"},
        {CUDA_ERROR_NOT_SUPPORTED, "operation not supported"},
        {CUDA_ERROR_UNKNOWN, "unknown error"},
    };
    for (const auto& c : cases) {
        const char* text = nullptr;
        ASSERT_EQ(cuGetErrorString(c.code, &text), CUDA_SUCCESS) << c.code;
        EXPECT_STREQ(text, c.text);
    }
}

TEST(DriverErrors, AnUnknownResultHasNoNameOrText) {
    const char* name = "untouched";
    const char* text = "untouched";
    EXPECT_EQ(cuGetErrorName(static_cast<CUresult>(1000), &name), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuGetErrorString(static_cast<CUresult>(1000), &text), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(text, nullptr);
}

class DriverQueries : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cuInit(0), CUDA_SUCCESS);
        ASSERT_EQ(cudaGetDevice(&device), cudaSuccess);
    }
    void TearDown() override { cudaGetLastError(); }

    int device = 0;
};

TEST_F(DriverQueries, SeeTheRuntimesDevices) {
    int runtime_count = 0;
    int driver_count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&runtime_count), cudaSuccess);
    ASSERT_EQ(cuDeviceGetCount(&driver_count), CUDA_SUCCESS);
    EXPECT_EQ(driver_count, runtime_count);

    CUdevice dev = -1;
    ASSERT_EQ(cuDeviceGet(&dev, device), CUDA_SUCCESS);
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, device), cudaSuccess);
    char name[256] = {};
    ASSERT_EQ(cuDeviceGetName(name, sizeof name, dev), CUDA_SUCCESS);
    EXPECT_STREQ(name, prop.name);
    size_t total = 0;
    ASSERT_EQ(cuDeviceTotalMem(&total, dev), CUDA_SUCCESS);
    EXPECT_EQ(total, prop.totalGlobalMem);

    const struct {
        CUdevice_attribute driver;
        cudaDeviceAttr runtime;
    } attributes[] = {
        {CU_DEVICE_ATTRIBUTE_MAX_THREADS_PER_BLOCK, cudaDevAttrMaxThreadsPerBlock},
        {CU_DEVICE_ATTRIBUTE_MULTIPROCESSOR_COUNT, cudaDevAttrMultiProcessorCount},
        {CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MAJOR, cudaDevAttrComputeCapabilityMajor},
        {CU_DEVICE_ATTRIBUTE_COMPUTE_CAPABILITY_MINOR, cudaDevAttrComputeCapabilityMinor},
        {CU_DEVICE_ATTRIBUTE_MAX_SHARED_MEMORY_PER_BLOCK, cudaDevAttrMaxSharedMemoryPerBlock},
        {CU_DEVICE_ATTRIBUTE_WARP_SIZE, cudaDevAttrWarpSize},
        {CU_DEVICE_ATTRIBUTE_UNIFIED_ADDRESSING, cudaDevAttrUnifiedAddressing},
        {CU_DEVICE_ATTRIBUTE_PCI_BUS_ID, cudaDevAttrPciBusId},
    };
    for (const auto& a : attributes) {
        int from_driver = -1;
        int from_runtime = -2;
        ASSERT_EQ(cuDeviceGetAttribute(&from_driver, a.driver, dev), CUDA_SUCCESS) << a.driver;
        ASSERT_EQ(cudaDeviceGetAttribute(&from_runtime, a.runtime, device), cudaSuccess) << a.runtime;
        EXPECT_EQ(from_driver, from_runtime) << a.driver;
    }
}

TEST_F(DriverQueries, ReportTheRuntimesMemoryAndVersion) {
    size_t runtime_free = 0, runtime_total = 0, driver_free = 0, driver_total = 0;
    ASSERT_EQ(cudaMemGetInfo(&runtime_free, &runtime_total), cudaSuccess);
    ASSERT_EQ(cuMemGetInfo(&driver_free, &driver_total), CUDA_SUCCESS);
    EXPECT_EQ(driver_total, runtime_total);
    EXPECT_LE(driver_free, driver_total);

    int runtime_driver = 0, driver = 0;
    ASSERT_EQ(cudaDriverGetVersion(&runtime_driver), cudaSuccess);
    ASSERT_EQ(cuDriverGetVersion(&driver), CUDA_SUCCESS);
    EXPECT_EQ(driver, runtime_driver);
    EXPECT_GE(driver, CUDA_VERSION);
}

TEST_F(DriverQueries, RefuseWhatNamesNoDeviceAndLeaveTheRuntimesErrorAlone) {
    int count = 0;
    ASSERT_EQ(cudaGetDeviceCount(&count), cudaSuccess);
    CUdevice dev = -1;
    EXPECT_EQ(cuDeviceGet(&dev, count), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGet(&dev, -1), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGet(nullptr, 0), CUDA_ERROR_INVALID_VALUE);
    int value = 0;
    EXPECT_EQ(cuDeviceGetAttribute(&value, CU_DEVICE_ATTRIBUTE_WARP_SIZE, count), CUDA_ERROR_INVALID_DEVICE);
    EXPECT_EQ(cuDeviceGetAttribute(nullptr, CU_DEVICE_ATTRIBUTE_WARP_SIZE, 0), CUDA_ERROR_INVALID_VALUE);
    char name[8];
    EXPECT_EQ(cuDeviceGetName(name, 0, 0), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cuDriverGetVersion(nullptr), CUDA_ERROR_INVALID_VALUE);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(DriverQueries, CutALongNameToTheBuffer) {
    char full[256] = {};
    char cut[6];
    std::memset(cut, 'x', sizeof cut);
    ASSERT_EQ(cuDeviceGetName(full, sizeof full, 0), CUDA_SUCCESS);
    ASSERT_EQ(cuDeviceGetName(cut, sizeof cut, 0), CUDA_SUCCESS);
    ASSERT_GT(std::strlen(full), sizeof cut - 1);
    EXPECT_EQ(std::string(cut), std::string(full, sizeof cut - 1));
}

}  // namespace
