/// @file
/// Runtime calls about memory: device, managed and page-locked allocations,
/// copies and memsets.
#ifndef QIRCU_HOSTRT_API_MEMORY_H
#define QIRCU_HOSTRT_API_MEMORY_H

#include "qircu_hostrt_api_stream.h"

/// Direction of a copy.
enum cudaMemcpyKind {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,  ///< each side's kind from its address
};
typedef enum cudaMemcpyKind cudaMemcpyKind;  ///< C callers name it without enum

///@{
/// Flags of managed memory, with the runtime's values.
#define cudaMemAttachGlobal 0x01
#define cudaMemAttachHost 0x02
///@}

QIRCU_HOSTRT_BEGIN_C

/// Device memory of `bytes` on the current device (256-byte aligned, filled with
/// 0xFF bytes); 0 bytes succeed with a null pointer.
cudaError_t cudaMalloc(void** devptr, size_t bytes);
/// Device memory that host code may also use directly, as all memory here can.
cudaError_t cudaMallocManaged(void** devptr, size_t bytes, unsigned int flags QIRCU_HOSTRT_DEFAULT(cudaMemAttachGlobal));
/// Page-locked host memory: host memory that cudaFreeHost releases.
cudaError_t cudaMallocHost(void** ptr, size_t bytes);
/// Releases a live device or managed allocation; null succeeds, anything else is invalid value.
cudaError_t cudaFree(void* devptr);
/// Releases memory from cudaMallocHost; null succeeds, anything else is invalid value.
cudaError_t cudaFreeHost(void* ptr);
///@{
/// Copies when every device side lies inside one live allocation; invalid value
/// otherwise, and an unknown kind is an invalid memcpy direction. Nothing is
/// written on an error.
cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind,
                            cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
///@{
/// Sets `bytes` bytes to (unsigned char)value inside one live device allocation.
cudaError_t cudaMemset(void* devptr, int value, size_t bytes);
cudaError_t cudaMemsetAsync(void* devptr, int value, size_t bytes, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
/// Free and total bytes of the current device.
cudaError_t cudaMemGetInfo(size_t* free, size_t* total);

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
///@{
/// Typed forms, as the real runtime header offers.
template <typename T>
cudaError_t cudaMalloc(T** devptr, size_t bytes) {
    return cudaMalloc(reinterpret_cast<void**>(devptr), bytes);
}
template <typename T>
cudaError_t cudaMallocManaged(T** devptr, size_t bytes, unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(reinterpret_cast<void**>(devptr), bytes, flags);
}
template <typename T>
cudaError_t cudaMallocHost(T** ptr, size_t bytes) {
    return cudaMallocHost(reinterpret_cast<void**>(ptr), bytes);
}
///@}
#endif

#endif
