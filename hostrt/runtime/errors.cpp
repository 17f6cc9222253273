// The runtime's and the driver's error names and texts.
#include "qircu_hostrt_driver.h"

#include <cstddef>

namespace {

struct error_text {
    int code;
    const char* name;
    const char* text;
};

#define QIRCU_HOSTRT_ERROR(code, text) {code, #code, text}

// The runtime's names and texts, word for word.
constexpr error_text error_texts[] = {
    QIRCU_HOSTRT_ERROR(cudaSuccess, "no error"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidValue, "invalid argument"),
    QIRCU_HOSTRT_ERROR(cudaErrorMemoryAllocation, "out of memory"),
    QIRCU_HOSTRT_ERROR(cudaErrorInitializationError, "initialization error"),
    QIRCU_HOSTRT_ERROR(cudaErrorCudartUnloading, "driver shutting down"),
    QIRCU_HOSTRT_ERROR(cudaErrorProfilerDisabled, "profiler disabled while using external profiling tool"),
    QIRCU_HOSTRT_ERROR(cudaErrorProfilerNotInitialized, "profiler not initialized: call cudaProfilerInitialize()"),
    QIRCU_HOSTRT_ERROR(cudaErrorProfilerAlreadyStarted, "profiler already started"),
    QIRCU_HOSTRT_ERROR(cudaErrorProfilerAlreadyStopped, "profiler already stopped"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidConfiguration, "invalid configuration argument"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidPitchValue, "invalid pitch argument"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidSymbol, "invalid device symbol"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidHostPointer, "invalid host pointer"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidDevicePointer, "invalid device pointer"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidTexture, "invalid texture reference"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidTextureBinding, "texture is not bound to a pointer"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidChannelDescriptor, "invalid channel descriptor"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidMemcpyDirection, "invalid copy direction for memcpy"),
    QIRCU_HOSTRT_ERROR(cudaErrorAddressOfConstant, "invalid address of constant"),
    QIRCU_HOSTRT_ERROR(cudaErrorTextureFetchFailed, "fetch from texture failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorTextureNotBound, "cannot fetch from a texture that is not bound"),
    QIRCU_HOSTRT_ERROR(cudaErrorSynchronizationError, "incorrect use of __syncthreads()"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidFilterSetting, "linear filtering not supported for non-float type"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidNormSetting, "read as normalized float not supported for data type"),
    QIRCU_HOSTRT_ERROR(cudaErrorMixedDeviceExecution,
                       "device emulation mode and device execution mode cannot be mixed"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotYetImplemented, "feature not yet implemented"),
    QIRCU_HOSTRT_ERROR(cudaErrorMemoryValueTooLarge, "memory size or pointer value too large to fit in 32 bit"),
    QIRCU_HOSTRT_ERROR(cudaErrorStubLibrary, "CUDA driver is a stub library"),
    QIRCU_HOSTRT_ERROR(cudaErrorInsufficientDriver, "CUDA driver version is insufficient for CUDA runtime version"),
    QIRCU_HOSTRT_ERROR(cudaErrorCallRequiresNewerDriver, "API call is not supported in the installed CUDA driver"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidSurface, "invalid surface reference"),
    QIRCU_HOSTRT_ERROR(cudaErrorDuplicateVariableName, "duplicate global variable looked up by string name"),
    QIRCU_HOSTRT_ERROR(cudaErrorDuplicateTextureName, "duplicate texture looked up by string name"),
    QIRCU_HOSTRT_ERROR(cudaErrorDuplicateSurfaceName, "duplicate surface looked up by string name"),
    QIRCU_HOSTRT_ERROR(cudaErrorDevicesUnavailable, "CUDA-capable device(s) is/are busy or unavailable"),
    QIRCU_HOSTRT_ERROR(cudaErrorIncompatibleDriverContext, "incompatible driver context"),
    QIRCU_HOSTRT_ERROR(cudaErrorMissingConfiguration, "__global__ function call is not configured"),
    QIRCU_HOSTRT_ERROR(cudaErrorPriorLaunchFailure, "unspecified launch failure in prior launch"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchMaxDepthExceeded, "launch would exceed maximum depth of nested launches"),
    QIRCU_HOSTRT_ERROR(
        cudaErrorLaunchFileScopedTex,
        "launch failed because kernel uses unsupported, file-scoped textures (texture objects are supported)"),
    QIRCU_HOSTRT_ERROR(
        cudaErrorLaunchFileScopedSurf,
        "launch failed because kernel uses unsupported, file-scoped surfaces (surface objects are supported)"),
    QIRCU_HOSTRT_ERROR(cudaErrorSyncDepthExceeded,
                       "cudaDeviceSynchronize failed because caller's grid depth exceeds cudaLimitDevRuntimeSyncDepth"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchPendingCountExceeded,
                       "launch failed because launch would exceed cudaLimitDevRuntimePendingLaunchCount"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidDeviceFunction, "invalid device function"),
    QIRCU_HOSTRT_ERROR(cudaErrorNoDevice, "no CUDA-capable device is detected"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidDevice, "invalid device ordinal"),
    QIRCU_HOSTRT_ERROR(cudaErrorDeviceNotLicensed, "device doesn't have valid Grid license"),
    QIRCU_HOSTRT_ERROR(cudaErrorSoftwareValidityNotEstablished, "integrity checks failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorStartupFailure, "startup failure in cuda runtime"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidKernelImage, "device kernel image is invalid"),
    QIRCU_HOSTRT_ERROR(cudaErrorDeviceUninitialized, "invalid device context"),
    QIRCU_HOSTRT_ERROR(cudaErrorMapBufferObjectFailed, "mapping of buffer object failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnmapBufferObjectFailed, "unmapping of buffer object failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorArrayIsMapped, "array is mapped"),
    QIRCU_HOSTRT_ERROR(cudaErrorAlreadyMapped, "resource already mapped"),
    QIRCU_HOSTRT_ERROR(cudaErrorNoKernelImageForDevice, "no kernel image is available for execution on the device"),
    QIRCU_HOSTRT_ERROR(cudaErrorAlreadyAcquired, "resource already acquired"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotMapped, "resource not mapped"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotMappedAsArray, "resource not mapped as array"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotMappedAsPointer, "resource not mapped as pointer"),
    QIRCU_HOSTRT_ERROR(cudaErrorECCUncorrectable, "uncorrectable ECC error encountered"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnsupportedLimit, "limit is not supported on this architecture"),
    QIRCU_HOSTRT_ERROR(cudaErrorDeviceAlreadyInUse, "exclusive-thread device already in use by a different thread"),
    QIRCU_HOSTRT_ERROR(cudaErrorPeerAccessUnsupported, "peer access is not supported between these two devices"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidPtx, "a PTX JIT compilation failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidGraphicsContext, "invalid OpenGL or DirectX context"),
    QIRCU_HOSTRT_ERROR(cudaErrorNvlinkUncorrectable, "uncorrectable NVLink error detected during the execution"),
    QIRCU_HOSTRT_ERROR(cudaErrorJitCompilerNotFound, "PTX JIT compiler library not found"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnsupportedPtxVersion, "the provided PTX was compiled with an unsupported toolchain."),
    QIRCU_HOSTRT_ERROR(cudaErrorJitCompilationDisabled, "PTX JIT compilation was disabled"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnsupportedExecAffinity, "the provided execution affinity is not supported"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnsupportedDevSideSync,
                       "the provided PTX contains unsupported call to cudaDeviceSynchronize"),
    QIRCU_HOSTRT_ERROR(cudaErrorContained, "an error on the device was contained by the GPU's error containment"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidSource, "device kernel image is invalid"),
    QIRCU_HOSTRT_ERROR(cudaErrorFileNotFound, "file not found"),
    QIRCU_HOSTRT_ERROR(cudaErrorSharedObjectSymbolNotFound, "shared object symbol not found"),
    QIRCU_HOSTRT_ERROR(cudaErrorSharedObjectInitFailed, "shared object initialization failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorOperatingSystem, "OS call failed or operation not supported on this OS"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidResourceHandle, "invalid resource handle"),
    QIRCU_HOSTRT_ERROR(cudaErrorIllegalState, "the operation cannot be performed in the present state"),
    QIRCU_HOSTRT_ERROR(cudaErrorLossyQuery, "attempted introspection would be semantically lossy"),
    QIRCU_HOSTRT_ERROR(cudaErrorSymbolNotFound, "named symbol not found"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotReady, "device not ready"),
    QIRCU_HOSTRT_ERROR(cudaErrorIllegalAddress, "an illegal memory access was encountered"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchOutOfResources, "too many resources requested for launch"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchTimeout, "the launch timed out and was terminated"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchIncompatibleTexturing, "launch uses incompatible texturing mode"),
    QIRCU_HOSTRT_ERROR(cudaErrorPeerAccessAlreadyEnabled, "peer access is already enabled"),
    QIRCU_HOSTRT_ERROR(cudaErrorPeerAccessNotEnabled, "peer access has not been enabled"),
    QIRCU_HOSTRT_ERROR(cudaErrorSetOnActiveProcess, "cannot set while device is active in this process"),
    QIRCU_HOSTRT_ERROR(cudaErrorContextIsDestroyed, "context is destroyed"),
    QIRCU_HOSTRT_ERROR(cudaErrorAssert, "device-side assert triggered"),
    QIRCU_HOSTRT_ERROR(cudaErrorTooManyPeers, "peer mapping resources exhausted"),
    QIRCU_HOSTRT_ERROR(cudaErrorHostMemoryAlreadyRegistered,
                       "part or all of the requested memory range is already mapped"),
    QIRCU_HOSTRT_ERROR(cudaErrorHostMemoryNotRegistered, "pointer does not correspond to a registered memory region"),
    QIRCU_HOSTRT_ERROR(cudaErrorHardwareStackError, "hardware stack error"),
    QIRCU_HOSTRT_ERROR(cudaErrorIllegalInstruction, "an illegal instruction was encountered"),
    QIRCU_HOSTRT_ERROR(cudaErrorMisalignedAddress, "misaligned address"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidAddressSpace, "operation not supported on global/shared address space"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidPc, "invalid program counter"),
    QIRCU_HOSTRT_ERROR(cudaErrorLaunchFailure, "unspecified launch failure"),
    QIRCU_HOSTRT_ERROR(cudaErrorCooperativeLaunchTooLarge, "too many blocks in cooperative launch"),
    QIRCU_HOSTRT_ERROR(cudaErrorTensorMemoryLeak,
                       "tensor memory was not completely deallocated before the kernel exited"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotPermitted, "operation not permitted"),
    QIRCU_HOSTRT_ERROR(cudaErrorNotSupported, "operation not supported"),
    QIRCU_HOSTRT_ERROR(cudaErrorSystemNotReady, "system not yet initialized"),
    QIRCU_HOSTRT_ERROR(cudaErrorSystemDriverMismatch,
                       "system has unsupported display driver / cuda driver combination"),
    QIRCU_HOSTRT_ERROR(cudaErrorCompatNotSupportedOnDevice, "forward compatibility was attempted on non supported HW"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsConnectionFailed,
                       "MPS client failed to connect to the MPS control daemon or the MPS server"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsRpcFailure,
                       "the remote procedural call between the MPS server and the MPS client failed"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsServerNotReady, "MPS server is not ready to accept new MPS client requests"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsMaxClientsReached,
                       "the hardware resources required to create MPS client have been exhausted"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsMaxConnectionsReached,
                       "the hardware resources required to support device connections have been exhausted"),
    QIRCU_HOSTRT_ERROR(cudaErrorMpsClientTerminated, "the MPS client has been terminated by the server"),
    QIRCU_HOSTRT_ERROR(cudaErrorCdpNotSupported,
                       "is using CUDA Dynamic Parallelism, but the current configuration, like MPS, does not support it"),
    QIRCU_HOSTRT_ERROR(cudaErrorCdpVersionMismatch,
                       "unsupported interaction between different versions of CUDA Dynamic Parallelism"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureUnsupported, "operation not permitted when stream is capturing"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureInvalidated, "operation failed due to a previous error during capture"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureMerge, "operation would result in a merge of separate capture sequences"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureUnmatched, "capture was not ended in the same stream as it began"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureUnjoined, "capturing stream has unjoined work"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureIsolation, "dependency created on uncaptured work in another stream"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureImplicit,
                       "operation would make the legacy stream depend on a capturing blocking stream"),
    QIRCU_HOSTRT_ERROR(cudaErrorCapturedEvent,
                       "operation not permitted on an event last recorded in a capturing stream"),
    QIRCU_HOSTRT_ERROR(cudaErrorStreamCaptureWrongThread,
                       "attempt to terminate a thread-local capture sequence from another thread"),
    QIRCU_HOSTRT_ERROR(cudaErrorTimeout, "wait operation timed out"),
    QIRCU_HOSTRT_ERROR(cudaErrorGraphExecUpdateFailure,
                       "the graph update was not performed because it included changes which violated constraints "
                       "specific to instantiated graph update"),
    QIRCU_HOSTRT_ERROR(cudaErrorExternalDevice, "an async error has occured in external entity outside of CUDA"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidClusterSize,
                       "a kernel launch error has occurred due to cluster misconfiguration"),
    QIRCU_HOSTRT_ERROR(cudaErrorFunctionNotLoaded,
                       "the function handle is not loaded when calling an API that requires a loaded function"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidResourceType, "a resource is not of a valid type for the operation"),
    QIRCU_HOSTRT_ERROR(cudaErrorInvalidResourceConfiguration,
                       "a resource is insufficient or not applicable for the operation"),
    QIRCU_HOSTRT_ERROR(cudaErrorUnknown, "unknown error"),
    QIRCU_HOSTRT_ERROR(cudaErrorApiFailureBase, "api failure base"),
};

template <typename Entry, std::size_t N>
const Entry* find_error(const Entry (&table)[N], int err) {
    for (const Entry& e : table)
        if (e.code == err) return &e;
    return nullptr;
}

#undef QIRCU_HOSTRT_ERROR

struct error_name {
    int code;
    const char* name;
};

#define QIRCU_HOSTRT_DRIVER_ERROR(code) {code, #code}

// The driver's names. Its texts are the runtime's for the same number, but
// for the two codes that only the driver has.
constexpr error_name driver_errors[] = {
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_SUCCESS),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_VALUE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_OUT_OF_MEMORY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_INITIALIZED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_DEINITIALIZED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PROFILER_DISABLED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PROFILER_NOT_INITIALIZED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PROFILER_ALREADY_STARTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PROFILER_ALREADY_STOPPED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STUB_LIBRARY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CALL_REQUIRES_NEWER_DRIVER),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_DEVICE_UNAVAILABLE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NO_DEVICE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_DEVICE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_DEVICE_NOT_LICENSED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_IMAGE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_CONTEXT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CONTEXT_ALREADY_CURRENT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MAP_FAILED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNMAP_FAILED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ARRAY_IS_MAPPED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ALREADY_MAPPED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NO_BINARY_FOR_GPU),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ALREADY_ACQUIRED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_MAPPED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_MAPPED_AS_ARRAY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_MAPPED_AS_POINTER),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ECC_UNCORRECTABLE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNSUPPORTED_LIMIT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CONTEXT_ALREADY_IN_USE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PEER_ACCESS_UNSUPPORTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_PTX),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_GRAPHICS_CONTEXT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NVLINK_UNCORRECTABLE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_JIT_COMPILER_NOT_FOUND),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNSUPPORTED_PTX_VERSION),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_JIT_COMPILATION_DISABLED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNSUPPORTED_EXEC_AFFINITY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNSUPPORTED_DEVSIDE_SYNC),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CONTAINED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_SOURCE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_FILE_NOT_FOUND),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_SHARED_OBJECT_INIT_FAILED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_OPERATING_SYSTEM),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_HANDLE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ILLEGAL_STATE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_LOSSY_QUERY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_FOUND),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_READY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ILLEGAL_ADDRESS),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_LAUNCH_TIMEOUT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PEER_ACCESS_NOT_ENABLED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CONTEXT_IS_DESTROYED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ASSERT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_TOO_MANY_PEERS),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_HOST_MEMORY_ALREADY_REGISTERED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_HOST_MEMORY_NOT_REGISTERED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_HARDWARE_STACK_ERROR),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_ILLEGAL_INSTRUCTION),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MISALIGNED_ADDRESS),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_ADDRESS_SPACE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_PC),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_LAUNCH_FAILED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_COOPERATIVE_LAUNCH_TOO_LARGE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_TENSOR_MEMORY_LEAK),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_PERMITTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_NOT_SUPPORTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_SYSTEM_NOT_READY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_SYSTEM_DRIVER_MISMATCH),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_COMPAT_NOT_SUPPORTED_ON_DEVICE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_CONNECTION_FAILED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_RPC_FAILURE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_SERVER_NOT_READY),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_MAX_CLIENTS_REACHED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_MAX_CONNECTIONS_REACHED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_MPS_CLIENT_TERMINATED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CDP_NOT_SUPPORTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CDP_VERSION_MISMATCH),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_UNSUPPORTED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_INVALIDATED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_MERGE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_UNMATCHED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_UNJOINED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_ISOLATION),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_IMPLICIT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_CAPTURED_EVENT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_STREAM_CAPTURE_WRONG_THREAD),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_TIMEOUT),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_GRAPH_EXEC_UPDATE_FAILURE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_EXTERNAL_DEVICE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_CLUSTER_SIZE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_FUNCTION_NOT_LOADED),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_RESOURCE_TYPE),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_INVALID_RESOURCE_CONFIGURATION),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_KEY_ROTATION),
    QIRCU_HOSTRT_DRIVER_ERROR(CUDA_ERROR_UNKNOWN),
};

const char* driver_text(int err) {
    if (err == CUDA_ERROR_CONTEXT_ALREADY_CURRENT) return "context already current";
    if (err == CUDA_ERROR_KEY_ROTATION) return "error during the key rotation sequence";
    const error_text* e = find_error(error_texts, err);
    return e != nullptr ? e->text : nullptr;
}

#undef QIRCU_HOSTRT_DRIVER_ERROR

}  // namespace

const char* cudaGetErrorString(cudaError_t err) {
    const error_text* e = find_error(error_texts, err);
    return e != nullptr ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t err) {
    const error_text* e = find_error(error_texts, err);
    return e != nullptr ? e->name : "unrecognized error code";
}

CUresult cuGetErrorName(CUresult error, const char** pStr) {
    if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const error_name* e = find_error(driver_errors, error);
    *pStr = e != nullptr ? e->name : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

CUresult cuGetErrorString(CUresult error, const char** pStr) {
    if (pStr == nullptr) return CUDA_ERROR_INVALID_VALUE;
    const error_name* e = find_error(driver_errors, error);
    *pStr = e != nullptr ? driver_text(error) : nullptr;
    return e != nullptr ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}
