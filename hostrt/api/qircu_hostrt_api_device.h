/// @file
/// Runtime calls about devices: selection, properties, attributes, flags,
/// limits, peer access, kernel attributes, occupancy and versions.
#ifndef QIRCU_HOSTRT_API_DEVICE_H
#define QIRCU_HOSTRT_API_DEVICE_H

#include "qircu_hostrt_errors.h"

/// The runtime version that the stand-in presents: CUDA 12.8.
#define CUDART_VERSION 12080

/// A device's universally unique identifier.
struct CUuuid_st {
    char bytes[16];  ///< the identifier's bytes
};
typedef struct CUuuid_st cudaUUID_t;  ///< as the runtime names it

/// The facts of a device, with the runtime's field names and meaning (source
/// compatible, not laid out as the runtime's).
struct cudaDeviceProp {
    ///@{
    /// As the runtime's field of the same name.
    char name[256];
    cudaUUID_t uuid;
    char luid[8];
    unsigned int luidDeviceNodeMask;
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int clockRate;
    size_t totalConstMem;
    int major;
    int minor;
    size_t textureAlignment;
    size_t texturePitchAlignment;
    int deviceOverlap;
    int multiProcessorCount;
    int kernelExecTimeoutEnabled;
    int integrated;
    int canMapHostMemory;
    int computeMode;
    int maxTexture1D;
    int maxTexture1DMipmap;
    int maxTexture1DLinear;
    int maxTexture2D[2];
    int maxTexture2DMipmap[2];
    int maxTexture2DLinear[3];
    int maxTexture2DGather[2];
    int maxTexture3D[3];
    int maxTexture3DAlt[3];
    int maxTextureCubemap;
    int maxTexture1DLayered[2];
    int maxTexture2DLayered[3];
    int maxTextureCubemapLayered[2];
    int maxSurface1D;
    int maxSurface2D[2];
    int maxSurface3D[3];
    int maxSurface1DLayered[2];
    int maxSurface2DLayered[3];
    int maxSurfaceCubemap;
    int maxSurfaceCubemapLayered[2];
    size_t surfaceAlignment;
    int concurrentKernels;
    int ECCEnabled;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
    int tccDriver;
    int asyncEngineCount;
    int unifiedAddressing;
    int memoryClockRate;
    int memoryBusWidth;
    int l2CacheSize;
    int persistingL2CacheMaxSize;
    int maxThreadsPerMultiProcessor;
    int streamPrioritiesSupported;
    int globalL1CacheSupported;
    int localL1CacheSupported;
    size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    int isMultiGpuBoard;
    int multiGpuBoardGroupID;
    int hostNativeAtomicSupported;
    int singleToDoublePrecisionPerfRatio;
    int pageableMemoryAccess;
    int concurrentManagedAccess;
    int computePreemptionSupported;
    int canUseHostPointerForRegisteredMem;
    int cooperativeLaunch;
    int cooperativeMultiDeviceLaunch;
    size_t sharedMemPerBlockOptin;
    int pageableMemoryAccessUsesHostPageTables;
    int directManagedMemAccessFromHost;
    int maxBlocksPerMultiProcessor;
    int accessPolicyMaxWindowSize;
    size_t reservedSharedMemPerBlock;
    int hostRegisterSupported;
    int sparseCudaArraySupported;
    int hostRegisterReadOnlySupported;
    int timelineSemaphoreInteropSupported;
    int memoryPoolsSupported;
    int gpuDirectRDMASupported;
    unsigned int gpuDirectRDMAFlushWritesOptions;
    int gpuDirectRDMAWritesOrdering;
    unsigned int memoryPoolSupportedHandleTypes;
    int deferredMappingCudaArraySupported;
    int ipcEventSupported;
    int clusterLaunch;
    int unifiedFunctionPointers;
    ///@}
};
typedef struct cudaDeviceProp cudaDeviceProp;  ///< C callers name it without struct

/// The attributes cudaDeviceGetAttribute answers, with the runtime's numbers.
enum cudaDeviceAttr {
    ///@{
    /// As the runtime's attribute of the same name.
    cudaDevAttrMaxThreadsPerBlock = 1,
    cudaDevAttrMaxBlockDimX = 2,
    cudaDevAttrMaxBlockDimY = 3,
    cudaDevAttrMaxBlockDimZ = 4,
    cudaDevAttrMaxGridDimX = 5,
    cudaDevAttrMaxGridDimY = 6,
    cudaDevAttrMaxGridDimZ = 7,
    cudaDevAttrMaxSharedMemoryPerBlock = 8,
    cudaDevAttrTotalConstantMemory = 9,
    cudaDevAttrWarpSize = 10,
    cudaDevAttrMaxPitch = 11,
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrClockRate = 13,
    cudaDevAttrTextureAlignment = 14,
    cudaDevAttrGpuOverlap = 15,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrKernelExecTimeout = 17,
    cudaDevAttrIntegrated = 18,
    cudaDevAttrCanMapHostMemory = 19,
    cudaDevAttrComputeMode = 20,
    cudaDevAttrMaxTexture1DWidth = 21,
    cudaDevAttrMaxTexture2DWidth = 22,
    cudaDevAttrMaxTexture2DHeight = 23,
    cudaDevAttrMaxTexture3DWidth = 24,
    cudaDevAttrMaxTexture3DHeight = 25,
    cudaDevAttrMaxTexture3DDepth = 26,
    cudaDevAttrMaxTexture2DLayeredWidth = 27,
    cudaDevAttrMaxTexture2DLayeredHeight = 28,
    cudaDevAttrMaxTexture2DLayeredLayers = 29,
    cudaDevAttrSurfaceAlignment = 30,
    cudaDevAttrConcurrentKernels = 31,
    cudaDevAttrEccEnabled = 32,
    cudaDevAttrPciBusId = 33,
    cudaDevAttrPciDeviceId = 34,
    cudaDevAttrTccDriver = 35,
    cudaDevAttrMemoryClockRate = 36,
    cudaDevAttrGlobalMemoryBusWidth = 37,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrAsyncEngineCount = 40,
    cudaDevAttrUnifiedAddressing = 41,
    cudaDevAttrMaxTexture1DLayeredWidth = 42,
    cudaDevAttrMaxTexture1DLayeredLayers = 43,
    cudaDevAttrMaxTexture2DGatherWidth = 45,
    cudaDevAttrMaxTexture2DGatherHeight = 46,
    cudaDevAttrMaxTexture3DWidthAlt = 47,
    cudaDevAttrMaxTexture3DHeightAlt = 48,
    cudaDevAttrMaxTexture3DDepthAlt = 49,
    cudaDevAttrPciDomainId = 50,
    cudaDevAttrTexturePitchAlignment = 51,
    cudaDevAttrMaxTextureCubemapWidth = 52,
    cudaDevAttrMaxTextureCubemapLayeredWidth = 53,
    cudaDevAttrMaxTextureCubemapLayeredLayers = 54,
    cudaDevAttrMaxSurface1DWidth = 55,
    cudaDevAttrMaxSurface2DWidth = 56,
    cudaDevAttrMaxSurface2DHeight = 57,
    cudaDevAttrMaxSurface3DWidth = 58,
    cudaDevAttrMaxSurface3DHeight = 59,
    cudaDevAttrMaxSurface3DDepth = 60,
    cudaDevAttrMaxSurface1DLayeredWidth = 61,
    cudaDevAttrMaxSurface1DLayeredLayers = 62,
    cudaDevAttrMaxSurface2DLayeredWidth = 63,
    cudaDevAttrMaxSurface2DLayeredHeight = 64,
    cudaDevAttrMaxSurface2DLayeredLayers = 65,
    cudaDevAttrMaxSurfaceCubemapWidth = 66,
    cudaDevAttrMaxSurfaceCubemapLayeredWidth = 67,
    cudaDevAttrMaxSurfaceCubemapLayeredLayers = 68,
    cudaDevAttrMaxTexture1DLinearWidth = 69,
    cudaDevAttrMaxTexture2DLinearWidth = 70,
    cudaDevAttrMaxTexture2DLinearHeight = 71,
    cudaDevAttrMaxTexture2DLinearPitch = 72,
    cudaDevAttrMaxTexture2DMipmappedWidth = 73,
    cudaDevAttrMaxTexture2DMipmappedHeight = 74,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrMaxTexture1DMipmappedWidth = 77,
    cudaDevAttrStreamPrioritiesSupported = 78,
    cudaDevAttrGlobalL1CacheSupported = 79,
    cudaDevAttrLocalL1CacheSupported = 80,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrMaxRegistersPerMultiprocessor = 82,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrIsMultiGpuBoard = 84,
    cudaDevAttrMultiGpuBoardGroupID = 85,
    cudaDevAttrHostNativeAtomicSupported = 86,
    cudaDevAttrSingleToDoublePrecisionPerfRatio = 87,
    cudaDevAttrPageableMemoryAccess = 88,
    cudaDevAttrConcurrentManagedAccess = 89,
    cudaDevAttrComputePreemptionSupported = 90,
    cudaDevAttrCanUseHostPointerForRegisteredMem = 91,
    cudaDevAttrReserved92 = 92,
    cudaDevAttrReserved93 = 93,
    cudaDevAttrReserved94 = 94,
    cudaDevAttrCooperativeLaunch = 95,
    cudaDevAttrCooperativeMultiDeviceLaunch = 96,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
    cudaDevAttrCanFlushRemoteWrites = 98,
    cudaDevAttrHostRegisterSupported = 99,
    cudaDevAttrPageableMemoryAccessUsesHostPageTables = 100,
    cudaDevAttrDirectManagedMemAccessFromHost = 101,
    cudaDevAttrMaxBlocksPerMultiprocessor = 106,
    cudaDevAttrMaxPersistingL2CacheSize = 108,
    cudaDevAttrMaxAccessPolicyWindowSize = 109,
    cudaDevAttrReservedSharedMemoryPerBlock = 111,
    cudaDevAttrSparseCudaArraySupported = 112,
    cudaDevAttrHostRegisterReadOnlySupported = 113,
    cudaDevAttrTimelineSemaphoreInteropSupported = 114,
    cudaDevAttrMaxTimelineSemaphoreInteropSupported = 114,
    cudaDevAttrMemoryPoolsSupported = 115,
    cudaDevAttrGPUDirectRDMASupported = 116,
    cudaDevAttrGPUDirectRDMAFlushWritesOptions = 117,
    cudaDevAttrGPUDirectRDMAWritesOrdering = 118,
    cudaDevAttrMemoryPoolSupportedHandleTypes = 119,
    cudaDevAttrClusterLaunch = 120,
    cudaDevAttrDeferredMappingCudaArraySupported = 121,
    cudaDevAttrReserved122 = 122,
    cudaDevAttrReserved123 = 123,
    cudaDevAttrReserved124 = 124,
    cudaDevAttrIpcEventSupport = 125,
    cudaDevAttrMemSyncDomainCount = 126,
    cudaDevAttrReserved127 = 127,
    cudaDevAttrReserved128 = 128,
    cudaDevAttrReserved129 = 129,
    cudaDevAttrNumaConfig = 130,
    cudaDevAttrNumaId = 131,
    cudaDevAttrReserved132 = 132,
    cudaDevAttrMpsEnabled = 133,
    cudaDevAttrHostNumaId = 134,
    cudaDevAttrD3D12CigSupported = 135,
    cudaDevAttrMax
    ///@}
};
typedef enum cudaDeviceAttr cudaDeviceAttr;  ///< C callers name it without enum

/// The compute modes that computeMode and cudaDevAttrComputeMode report.
enum cudaComputeMode {
    cudaComputeModeDefault = 0,           ///< any number of host threads may use the device
    cudaComputeModeExclusive = 1,         ///< one host thread at a time
    cudaComputeModeProhibited = 2,        ///< no host thread may use it
    cudaComputeModeExclusiveProcess = 3,  ///< one process at a time
};
typedef enum cudaComputeMode cudaComputeMode;  ///< C callers name it without enum

/// The device limits of cudaDeviceSetLimit and cudaDeviceGetLimit.
enum cudaLimit {
    cudaLimitStackSize = 0x00,                     ///< stack bytes of each device thread
    cudaLimitPrintfFifoSize = 0x01,                ///< bytes of device-side printf's buffer
    cudaLimitMallocHeapSize = 0x02,                ///< bytes of device-side malloc's heap
    cudaLimitDevRuntimeSyncDepth = 0x03,           ///< deepest grid that may wait for its children
    cudaLimitDevRuntimePendingLaunchCount = 0x04,  ///< outstanding launches from device code
    cudaLimitMaxL2FetchGranularity = 0x05,         ///< L2 fetch granularity hint, 0 to 128 bytes
    cudaLimitPersistingL2CacheSize = 0x06,         ///< bytes of L2 set aside for persisting lines
};
typedef enum cudaLimit cudaLimit;  ///< C callers name it without enum

/// Preferred split between L1 cache and shared memory.
enum cudaFuncCache {
    cudaFuncCachePreferNone = 0,    ///< no preference
    cudaFuncCachePreferShared = 1,  ///< larger shared memory
    cudaFuncCachePreferL1 = 2,      ///< larger L1 cache
    cudaFuncCachePreferEqual = 3,   ///< equal sizes
};
typedef enum cudaFuncCache cudaFuncCache;  ///< C callers name it without enum

/// Shared memory bank width.
enum cudaSharedMemConfig {
    cudaSharedMemBankSizeDefault = 0,    ///< the device's default
    cudaSharedMemBankSizeFourByte = 1,   ///< four-byte banks
    cudaSharedMemBankSizeEightByte = 2,  ///< eight-byte banks
};
typedef enum cudaSharedMemConfig cudaSharedMemConfig;  ///< C callers name it without enum

/// Named values of cudaFuncAttributePreferredSharedMemoryCarveout (otherwise
/// a percentage of the maximum shared memory).
enum cudaSharedCarveout {
    cudaSharedmemCarveoutDefault = -1,     ///< no preference
    cudaSharedmemCarveoutMaxShared = 100,  ///< all of it as shared memory
    cudaSharedmemCarveoutMaxL1 = 0,        ///< as much L1 cache as possible
};
typedef enum cudaSharedCarveout cudaSharedCarveout;  ///< C callers name it without enum

/// The kernel attributes that cudaFuncSetAttribute sets.
enum cudaFuncAttribute {
    ///@{
    /// As the runtime's attribute of the same name.
    cudaFuncAttributeMaxDynamicSharedMemorySize = 8,
    cudaFuncAttributePreferredSharedMemoryCarveout = 9,
    cudaFuncAttributeClusterDimMustBeSet = 10,
    cudaFuncAttributeRequiredClusterWidth = 11,
    cudaFuncAttributeRequiredClusterHeight = 12,
    cudaFuncAttributeRequiredClusterDepth = 13,
    cudaFuncAttributeNonPortableClusterSizeAllowed = 14,
    cudaFuncAttributeClusterSchedulingPolicyPreference = 15,
    cudaFuncAttributeMax
    ///@}
};
typedef enum cudaFuncAttribute cudaFuncAttribute;  ///< C callers name it without enum

/// What cudaFuncGetAttributes reports about a kernel.
struct cudaFuncAttributes {
    ///@{
    /// As the runtime's field of the same name.
    size_t sharedSizeBytes;
    size_t constSizeBytes;
    size_t localSizeBytes;
    int maxThreadsPerBlock;
    int numRegs;
    int ptxVersion;
    int binaryVersion;
    int cacheModeCA;
    int maxDynamicSharedSizeBytes;
    int preferredShmemCarveout;
    int clusterDimMustBeSet;
    int requiredClusterWidth;
    int requiredClusterHeight;
    int requiredClusterDepth;
    int clusterSchedulingPolicyPreference;
    int nonPortableClusterSizeAllowed;
    int reserved[16];
    ///@}
};
typedef struct cudaFuncAttributes cudaFuncAttributes;  ///< C callers name it without struct

///@{
/// Flags of cudaSetDeviceFlags: one scheduling policy, plus the others.
#define cudaDeviceScheduleAuto 0x00
#define cudaDeviceScheduleSpin 0x01
#define cudaDeviceScheduleYield 0x02
#define cudaDeviceScheduleBlockingSync 0x04
#define cudaDeviceBlockingSync 0x04
#define cudaDeviceScheduleMask 0x07
#define cudaDeviceMapHost 0x08
#define cudaDeviceLmemResizeToMax 0x10
#define cudaDeviceSyncMemops 0x80
#define cudaDeviceMask 0xff
///@}

///@{
/// Flags of the occupancy calls.
#define cudaOccupancyDefault 0x00
#define cudaOccupancyDisableCachingOverride 0x01
///@}

/// Attributes of the link between two devices, with the runtime's numbers.
enum cudaDeviceP2PAttr {
    cudaDevP2PAttrPerformanceRank = 1,                   ///< relative speed of the link, 0 the fastest
    cudaDevP2PAttrAccessSupported = 2,                   ///< peer access possible
    cudaDevP2PAttrNativeAtomicSupported = 3,             ///< every atomic operation works over the link
    cudaDevP2PAttrCudaArrayAccessSupported = 4,          ///< CUDA arrays are reachable over the link
    cudaDevP2PAttrOnlyPartialNativeAtomicSupported = 5,  ///< only some atomic operations work over the link
};
typedef enum cudaDeviceP2PAttr cudaDeviceP2PAttr;  ///< C callers name it without enum

QIRCU_HOSTRT_BEGIN_C

/// The calling thread's current device (default 0).
cudaError_t cudaGetDevice(int* device);
/// Makes device current for the calling thread; invalid device ordinal outside 0 .. count-1.
cudaError_t cudaSetDevice(int device);
/// Number of emulated devices (default 1).
cudaError_t cudaGetDeviceCount(int* count);
///@{
/// A compute capability 7.5 device with the CPU cores the process may use as
/// multiprocessors, 1024 threads, 16 blocks and 64 KiB shared memory each.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
///@}
/// The device that best matches prop: every emulated device is alike, so device 0.
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop);

///@{
/// Flags of the current device; cudaGetDeviceFlags always includes
/// cudaDeviceMapHost. More than one scheduling policy, or bits outside
/// cudaDeviceMask, are an invalid value.
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);
///@}

///@{
/// The PCI address "domain:bus:device.function" in hexadecimal, as
/// "0000:00:00.0" for device 0; cudaDeviceGetByPCIBusId also takes it without
/// domain or function.
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId);
///@}

///@{
/// Peer access between distinct emulated devices: always possible; enabling it
/// twice, or disabling it where it was not enabled, are errors as on a GPU.
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);
/// What cudaDeviceGetP2PAttribute reports of the link between two distinct
/// devices: the best rank (0) and every kind of access, as one memory gives.
/// The same device twice, or one outside the devices, is an invalid device.
cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice, int dstDevice);
///@}

/// Resets the persisting lines of the L2 cache: the emulated device keeps none.
cudaError_t cudaCtxResetPersistingL2Cache(void);

///@{
/// Device limits, shared by all emulated devices. A larger stack size gives
/// device threads that wait at barriers a larger stack; limits the stand-in
/// does not know are cudaErrorUnsupportedLimit.
cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit);
///@}

///@{
/// Cache and bank configuration of the current device: recorded, without
/// effect on a CPU. The banks are four bytes wide.
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig);
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig);
cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig);
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config);
///@}

///@{
/// Kernel attributes, by the kernel's address. Dynamic shared memory may be
/// raised up to the device's opt-in maximum per block.
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func);
cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value);
cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig);
cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config);
///@}

///@{
/// Occupancy of the emulated device: blocks of blockSize threads (in whole
/// warps) and dynamicSMemSize bytes each that one multiprocessor holds.
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          size_t dynamicSMemSize);
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   size_t dynamicSMemSize, unsigned int flags);
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                      int blockSize);
///@}

///@{
/// CUDA 12.8's versions: runtime 12080, a driver of the same version.
cudaError_t cudaRuntimeGetVersion(int* runtimeVersion);
cudaError_t cudaDriverGetVersion(int* driverVersion);
///@}

/// Kernels have finished when their launch returns. Returns (once) the launch
/// failure of a kernel the calling thread launched since the last synchronisation.
cudaError_t cudaDeviceSynchronize(void);
/// Releases the current device's allocations, restores its limits, cache
/// configuration and peer access, and clears the calling thread's errors.
cudaError_t cudaDeviceReset(void);

///@{
/// The deprecated names of cudaDeviceSynchronize, cudaDeviceReset and the
/// device limit and cache calls, which CUDA 12 still declares.
cudaError_t cudaThreadSynchronize(void);
cudaError_t cudaThreadExit(void);
cudaError_t cudaThreadSetLimit(cudaLimit limit, size_t value);
cudaError_t cudaThreadGetLimit(size_t* pValue, cudaLimit limit);
cudaError_t cudaThreadGetCacheConfig(cudaFuncCache* pCacheConfig);
cudaError_t cudaThreadSetCacheConfig(cudaFuncCache cacheConfig);
///@}

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)

namespace qircu_hostrt::detail {

/// Lets kernel nodes launch `func` by its address (qircu_hostrt_api_launch.hpp).
template <class T>
void remember_kernel(T* func);

/// A kernel as the C calls take it.
template <class T>
const void* kernel_address(T* func) {
    remember_kernel(func);
    return reinterpret_cast<const void*>(func);
}

/// The block size (a multiple of 32, or block_size_limit) with the most
/// resident threads per multiprocessor, the largest among equals; shared_bytes
/// gives the dynamic shared memory of a block size. minGridSize fills every
/// multiprocessor; both are 0 when no block fits.
cudaError_t potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                 size_t (*shared_bytes)(const void* context, int block_size), const void* context,
                                 int block_size_limit, unsigned int flags);

}  // namespace qircu_hostrt::detail

///@{
/// The C++ forms, for a kernel named as itself.
template <class T>
cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, T* entry) {
    return cudaFuncGetAttributes(attr, qircu_hostrt::detail::kernel_address(entry));
}
template <class T>
cudaError_t cudaFuncSetAttribute(T* entry, cudaFuncAttribute attr, int value) {
    return cudaFuncSetAttribute(qircu_hostrt::detail::kernel_address(entry), attr, value);
}
template <class T>
cudaError_t cudaFuncSetCacheConfig(T* func, cudaFuncCache cacheConfig) {
    return cudaFuncSetCacheConfig(qircu_hostrt::detail::kernel_address(func), cacheConfig);
}
template <class T>
cudaError_t cudaFuncSetSharedMemConfig(T* func, cudaSharedMemConfig config) {
    return cudaFuncSetSharedMemConfig(qircu_hostrt::detail::kernel_address(func), config);
}
template <class T>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, T func, int blockSize,
                                                          size_t dynamicSMemSize) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, qircu_hostrt::detail::kernel_address(func),
                                                                  blockSize, dynamicSMemSize, cudaOccupancyDefault);
}
template <class T>
cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, T func, int blockSize,
                                                                   size_t dynamicSMemSize, unsigned int flags) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, qircu_hostrt::detail::kernel_address(func),
                                                                  blockSize, dynamicSMemSize, flags);
}
template <class T>
cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, T func, int numBlocks, int blockSize) {
    return cudaOccupancyAvailableDynamicSMemPerBlock(dynamicSmemSize, qircu_hostrt::detail::kernel_address(func),
                                                     numBlocks, blockSize);
}
template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(int* minGridSize, int* blockSize, T func,
                                                                    UnaryFunction blockSizeToDynamicSMemSize,
                                                                    int blockSizeLimit = 0, unsigned int flags = 0) {
    return qircu_hostrt::detail::potential_block_size(
        minGridSize, blockSize, qircu_hostrt::detail::kernel_address(func),
        [](const void* context, int size) {
            return static_cast<size_t>((*static_cast<const UnaryFunction*>(context))(size));
        },
        &blockSizeToDynamicSMemSize, blockSizeLimit, flags);
}
template <class UnaryFunction, class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeVariableSMem(int* minGridSize, int* blockSize, T func,
                                                           UnaryFunction blockSizeToDynamicSMemSize,
                                                           int blockSizeLimit = 0) {
    return cudaOccupancyMaxPotentialBlockSizeVariableSMemWithFlags(
        minGridSize, blockSize, func, blockSizeToDynamicSMemSize, blockSizeLimit, cudaOccupancyDefault);
}
template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSizeWithFlags(int* minGridSize, int* blockSize, T func,
                                                        size_t dynamicSMemSize = 0, int blockSizeLimit = 0,
                                                        unsigned int flags = 0) {
    return qircu_hostrt::detail::potential_block_size(
        minGridSize, blockSize, qircu_hostrt::detail::kernel_address(func),
        [](const void* context, int) { return *static_cast<const size_t*>(context); }, &dynamicSMemSize, blockSizeLimit,
        flags);
}
template <class T>
cudaError_t cudaOccupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, T func, size_t dynamicSMemSize = 0,
                                               int blockSizeLimit = 0) {
    return cudaOccupancyMaxPotentialBlockSizeWithFlags(minGridSize, blockSize, func, dynamicSMemSize, blockSizeLimit,
                                                       cudaOccupancyDefault);
}
///@}

#endif

#endif
