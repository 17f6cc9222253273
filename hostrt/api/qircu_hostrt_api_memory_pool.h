/// @file
/// Stream-ordered allocation from memory pools. Work on a stream completes
/// when it is issued, so an allocation is usable at once and a free is done
/// when its call returns.
#ifndef QIRCU_HOSTRT_API_MEMORY_POOL_H
#define QIRCU_HOSTRT_API_MEMORY_POOL_H

#include "qircu_hostrt_api_memory.h"

/// A memory pool is a handle, as in the real runtime.
struct CUmemPoolHandle_st;
typedef struct CUmemPoolHandle_st* cudaMemPool_t;  ///< a memory pool

/// Attributes of a pool, with the runtime's numbers. The Reuse attributes are
/// int; the others are 64-bit unsigned (cuuint64_t).
enum cudaMemPoolAttr {
    cudaMemPoolReuseFollowEventDependencies = 0x1,    ///< default 1
    cudaMemPoolReuseAllowOpportunistic = 0x2,         ///< default 1
    cudaMemPoolReuseAllowInternalDependencies = 0x3,  ///< default 1
    cudaMemPoolAttrReleaseThreshold = 0x4,            ///< freed bytes the pool keeps; default 0
    cudaMemPoolAttrReservedMemCurrent = 0x5,          ///< bytes the pool holds; read only
    cudaMemPoolAttrReservedMemHigh = 0x6,             ///< its high watermark; set only to 0, which resets it
    cudaMemPoolAttrUsedMemCurrent = 0x7,              ///< bytes handed out; read only
    cudaMemPoolAttrUsedMemHigh = 0x8,                 ///< its high watermark; set only to 0, which resets it
};
typedef enum cudaMemPoolAttr cudaMemPoolAttr;  ///< C callers name it without enum

/// Kinds of pool memory; pools here take pinned (device-resident) memory.
enum cudaMemAllocationType {
    cudaMemAllocationTypeInvalid = 0x0,
    cudaMemAllocationTypePinned = 0x1,
    cudaMemAllocationTypeManaged = 0x2,
    cudaMemAllocationTypeMax = 0x7FFFFFFF,
};
typedef enum cudaMemAllocationType cudaMemAllocationType;  ///< C callers name it without enum

/// Handles a pool's allocations can be exported as; only none is supported here.
enum cudaMemAllocationHandleType {
    cudaMemHandleTypeNone = 0x0,
    cudaMemHandleTypePosixFileDescriptor = 0x1,
    cudaMemHandleTypeWin32 = 0x2,
    cudaMemHandleTypeWin32Kmt = 0x4,
    cudaMemHandleTypeFabric = 0x8,
};
typedef enum cudaMemAllocationHandleType cudaMemAllocationHandleType;  ///< C callers name it without enum

/// Where memory lives; pools here live on devices.
enum cudaMemLocationType {
    cudaMemLocationTypeInvalid = 0,
    cudaMemLocationTypeDevice = 1,
    cudaMemLocationTypeHost = 2,
    cudaMemLocationTypeHostNuma = 3,
    cudaMemLocationTypeHostNumaCurrent = 4,
};
typedef enum cudaMemLocationType cudaMemLocationType;  ///< C callers name it without enum

/// A memory location: a device and its ordinal.
struct cudaMemLocation {
    enum cudaMemLocationType type;  ///< kind of location
    int id;                         ///< device ordinal for cudaMemLocationTypeDevice
};
typedef struct cudaMemLocation cudaMemLocation;  ///< C callers name it without struct

/// Properties of a pool made by cudaMemPoolCreate.
struct cudaMemPoolProps {
    enum cudaMemAllocationType allocType;            ///< must be cudaMemAllocationTypePinned
    enum cudaMemAllocationHandleType handleTypes;    ///< must be cudaMemHandleTypeNone
    struct cudaMemLocation location;                 ///< a device
    void* win32SecurityAttributes;                   ///< must be null
    size_t maxSize;                                  ///< most bytes the pool may hold; 0: the device's capacity
    unsigned short usage;                            ///< must be 0
    unsigned char reserved[54];                      ///< must be zeros
};
typedef struct cudaMemPoolProps cudaMemPoolProps;  ///< C callers name it without struct

QIRCU_HOSTRT_BEGIN_C

///@{
/// Stream-ordered allocation from the current pool of the current device, or
/// from `memPool`: device memory that copies and kernels accept. Zero bytes
/// succeed with a null pointer.
cudaError_t cudaMallocAsync(void** devPtr, size_t size, cudaStream_t hStream);
cudaError_t cudaMallocFromPoolAsync(void** ptr, size_t size, cudaMemPool_t memPool, cudaStream_t stream);
///@}
/// Returns a pool allocation to its pool (which keeps up to its release
/// threshold cached) or releases a cudaMalloc allocation; null succeeds.
cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream);
///@{
/// A device's default pool, and the pool that cudaMallocAsync takes from.
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device);
cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool);
///@}
/// A new pool of device memory; see cudaMemPoolProps for what it accepts.
cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const struct cudaMemPoolProps* poolProps);
/// Invalidates the handle and releases the cached memory; allocations not yet
/// freed stay valid. A device's default pool cannot be destroyed.
cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool);
///@{
/// Reads or writes one attribute; `value` points to an int or a 64-bit
/// unsigned, as cudaMemPoolAttr says.
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, enum cudaMemPoolAttr attr, void* value);
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, enum cudaMemPoolAttr attr, void* value);
///@}
/// Releases cached memory while the pool keeps at least minBytesToKeep reserved.
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, size_t minBytesToKeep);

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
///@{
/// Typed forms and the pool overload, as the real runtime header offers.
template <typename T>
cudaError_t cudaMallocAsync(T** devPtr, size_t size, cudaStream_t stream) {
    return cudaMallocAsync(static_cast<void**>(static_cast<void*>(devPtr)), size, stream);
}
template <typename T>
cudaError_t cudaMallocAsync(T** ptr, size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    return cudaMallocFromPoolAsync(static_cast<void**>(static_cast<void*>(ptr)), size, memPool, stream);
}
template <typename T>
cudaError_t cudaMallocFromPoolAsync(T** ptr, size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    return cudaMallocFromPoolAsync(static_cast<void**>(static_cast<void*>(ptr)), size, memPool, stream);
}
///@}
#endif

#endif
