/// @file
/// Runtime calls about devices: selection, properties, attributes and
/// synchronisation.
#ifndef QIRCU_HOSTRT_API_DEVICE_H
#define QIRCU_HOSTRT_API_DEVICE_H

#include "qircu_hostrt_errors.h"

/// The facts of a device that programs ask most about; the numbering of the
/// attributes is the real runtime's.
struct cudaDeviceProp {
    ///@{
    /// As the runtime's field of the same name.
    char name[256];
    size_t totalGlobalMem;
    size_t sharedMemPerBlock;
    int regsPerBlock;
    int warpSize;
    size_t memPitch;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    size_t totalConstMem;
    int major;
    int minor;
    size_t textureAlignment;
    int multiProcessorCount;
    int integrated;
    int canMapHostMemory;
    int concurrentKernels;
    int asyncEngineCount;
    int unifiedAddressing;
    int l2CacheSize;
    int maxThreadsPerMultiProcessor;
    size_t sharedMemPerMultiprocessor;
    int regsPerMultiprocessor;
    int managedMemory;
    size_t sharedMemPerBlockOptin;
    ///@}
};
typedef struct cudaDeviceProp cudaDeviceProp;  ///< C callers name it without struct

/// The attributes cudaDeviceGetAttribute answers.
enum cudaDeviceAttr {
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
    cudaDevAttrMaxRegistersPerBlock = 12,
    cudaDevAttrMultiProcessorCount = 16,
    cudaDevAttrL2CacheSize = 38,
    cudaDevAttrMaxThreadsPerMultiProcessor = 39,
    cudaDevAttrComputeCapabilityMajor = 75,
    cudaDevAttrComputeCapabilityMinor = 76,
    cudaDevAttrMaxSharedMemoryPerMultiprocessor = 81,
    cudaDevAttrManagedMemory = 83,
    cudaDevAttrMaxSharedMemoryPerBlockOptin = 97,
};
typedef enum cudaDeviceAttr cudaDeviceAttr;  ///< C callers name it without enum

QIRCU_HOSTRT_BEGIN_C

/// The calling thread's current device (default 0).
cudaError_t cudaGetDevice(int* device);
/// Makes device current for the calling thread; invalid device ordinal outside 0 .. count-1.
cudaError_t cudaSetDevice(int device);
/// Number of emulated devices (default 1).
cudaError_t cudaGetDeviceCount(int* count);
///@{
/// A compute capability 7.5 device with the CPU's cores as multiprocessors.
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
///@}

/// Kernels have finished when their launch returns. Returns (once) the launch
/// failure of a kernel the calling thread launched since the last synchronisation.
cudaError_t cudaDeviceSynchronize(void);
/// Releases the current device's allocations and clears the calling thread's errors.
cudaError_t cudaDeviceReset(void);

QIRCU_HOSTRT_END_C

#endif
