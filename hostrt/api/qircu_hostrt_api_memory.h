/// @file
/// Runtime calls about memory: device, managed and page-locked allocations,
/// registered host memory, pointer attributes, copies (peer and symbol ones
/// too), memsets and managed-memory hints.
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
#define cudaMemAttachSingle 0x04
///@}

///@{
/// Flags of cudaHostAlloc and cudaHostRegister, with the runtime's values.
#define cudaHostAllocDefault 0x00
#define cudaHostAllocPortable 0x01
#define cudaHostAllocMapped 0x02
#define cudaHostAllocWriteCombined 0x04
#define cudaHostRegisterDefault 0x00
#define cudaHostRegisterPortable 0x01
#define cudaHostRegisterMapped 0x02
#define cudaHostRegisterIoMemory 0x04
#define cudaHostRegisterReadOnly 0x08
///@}

///@{
/// Device ordinals that name no device: the host, and none at all.
#define cudaCpuDeviceId ((int)-1)
#define cudaInvalidDeviceId ((int)-2)
///@}

/// What kind of memory a pointer points to.
enum cudaMemoryType {
    cudaMemoryTypeUnregistered = 0,  ///< host memory the runtime does not know
    cudaMemoryTypeHost = 1,          ///< page-locked or registered host memory
    cudaMemoryTypeDevice = 2,        ///< device memory, device variables included
    cudaMemoryTypeManaged = 3,       ///< managed memory
};
typedef enum cudaMemoryType cudaMemoryType;  ///< C callers name it without enum

/// What cudaPointerGetAttributes reports about a pointer.
struct cudaPointerAttributes {
    enum cudaMemoryType type;  ///< the kind of memory
    int device;                ///< device it was allocated or registered on; cudaInvalidDeviceId if unregistered
    void* devicePointer;       ///< address for device code, or null
    void* hostPointer;         ///< address for host code, or null
    long reserved[8];          ///< zero
};
typedef struct cudaPointerAttributes cudaPointerAttributes;  ///< C callers name it without struct


QIRCU_HOSTRT_BEGIN_C

/// Device memory of `bytes` on the current device (512-byte aligned, filled with
/// 0xFF bytes); 0 bytes succeed with a null pointer.
cudaError_t cudaMalloc(void** devptr, size_t bytes);
/// Device memory that host code may also use directly, as all memory here can.
cudaError_t cudaMallocManaged(void** devptr, size_t bytes, unsigned int flags QIRCU_HOSTRT_DEFAULT(cudaMemAttachGlobal));
/// Page-locked host memory: host memory that cudaFreeHost releases.
cudaError_t cudaMallocHost(void** ptr, size_t bytes);
/// Page-locked host memory with cudaHostAlloc* flags (any other bit is an
/// invalid value). With unified addressing every such allocation is mapped:
/// kernels use it through its own address.
cudaError_t cudaHostAlloc(void** ptr, size_t bytes, unsigned int flags);
/// Registers [ptr, ptr + bytes) as page-locked host memory with
/// cudaHostRegister* flags. A range overlapping page-locked or registered
/// memory is cudaErrorHostMemoryAlreadyRegistered; one overlapping device
/// memory, null or 0 bytes is an invalid value.
cudaError_t cudaHostRegister(void* ptr, size_t bytes, unsigned int flags);
/// Ends the registration that starts at ptr; anything else is
/// cudaErrorHostMemoryNotRegistered.
cudaError_t cudaHostUnregister(void* ptr);
/// The device address of page-locked or registered host memory: the same
/// address. Other memory, or flags other than 0, are invalid values.
cudaError_t cudaHostGetDevicePointer(void** devptr, void* host, unsigned int flags);
/// The flags that the cudaHostAlloc (or cudaMallocHost) allocation holding
/// host was made with; other memory is an invalid value.
cudaError_t cudaHostGetFlags(unsigned int* flags, void* host);
/// Type, device and addresses of the memory ptr points into. Memory the
/// runtime does not know is cudaMemoryTypeUnregistered, not an error.
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr);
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

///@{
/// Copies between devices: dst must lie in a device or managed allocation of
/// dstDevice and src in one of srcDevice (invalid value otherwise); an
/// ordinal outside the devices is an invalid device.
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, size_t bytes);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, size_t bytes,
                                cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}

///@{
/// Copies to and from a `__device__`, `__constant__` or `__managed__`
/// variable, which is an ordinary global here. The C++ templates below know
/// the variable's size: count + offset beyond it is an invalid value. These C
/// forms know it only for variables that a template form has met; otherwise
/// they check no bounds. A null symbol, or an address inside a device
/// allocation, is cudaErrorInvalidSymbol. The kind names the other side
/// (to a symbol: host to device, device to device or default; from one:
/// device to host, device to device or default); any other kind is an
/// invalid memcpy direction. Nothing is written on an error.
cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, size_t count, size_t offset QIRCU_HOSTRT_DEFAULT(0),
                               cudaMemcpyKind kind QIRCU_HOSTRT_DEFAULT(cudaMemcpyHostToDevice));
cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, size_t count, size_t offset QIRCU_HOSTRT_DEFAULT(0),
                                 cudaMemcpyKind kind QIRCU_HOSTRT_DEFAULT(cudaMemcpyDeviceToHost));
cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, size_t count, size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, size_t count, size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
///@{
/// The variable's address, which device code and the copies accept as device
/// memory, and its size (known to the C form only for variables that a
/// template form has met: cudaErrorInvalidSymbol otherwise).
cudaError_t cudaGetSymbolAddress(void** devptr, const void* symbol);
cudaError_t cudaGetSymbolSize(size_t* size, const void* symbol);
///@}

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
///@{
/// Typed forms, as the real runtime header offers: any T** converts, a
/// pointer to const elements too.
template <typename T>
cudaError_t cudaMalloc(T** devptr, size_t bytes) {
    return cudaMalloc(static_cast<void**>(static_cast<void*>(devptr)), bytes);
}
template <typename T>
cudaError_t cudaMallocManaged(T** devptr, size_t bytes, unsigned int flags = cudaMemAttachGlobal) {
    return cudaMallocManaged(static_cast<void**>(static_cast<void*>(devptr)), bytes, flags);
}
template <typename T>
cudaError_t cudaMallocHost(T** ptr, size_t bytes, unsigned int flags = cudaHostAllocDefault) {
    return cudaHostAlloc(static_cast<void**>(static_cast<void*>(ptr)), bytes, flags);
}
template <typename T>
cudaError_t cudaHostAlloc(T** ptr, size_t bytes, unsigned int flags) {
    return cudaHostAlloc(static_cast<void**>(static_cast<void*>(ptr)), bytes, flags);
}
template <typename T>
cudaError_t cudaHostGetDevicePointer(T** devptr, void* host, unsigned int flags) {
    return cudaHostGetDevicePointer(static_cast<void**>(static_cast<void*>(devptr)), host, flags);
}
///@}
/// cudaMallocHost with cudaHostAlloc's flags, as the runtime's C++ overload.
inline cudaError_t cudaMallocHost(void** ptr, size_t bytes, unsigned int flags) {
    return cudaHostAlloc(ptr, bytes, flags);
}

namespace qircu_hostrt {

///@{
/// The symbol calls, given the variable's size (0: unknown). A known size
/// is remembered, so that copies and memsets take the variable as device memory.
cudaError_t copy_to_symbol(const void* symbol, size_t symbol_bytes, const void* src, size_t count, size_t offset,
                           cudaMemcpyKind kind, cudaStream_t stream);
cudaError_t copy_from_symbol(void* dst, const void* symbol, size_t symbol_bytes, size_t count, size_t offset,
                             cudaMemcpyKind kind, cudaStream_t stream);
cudaError_t symbol_address(void** devptr, const void* symbol, size_t symbol_bytes);
cudaError_t symbol_size(size_t* size, const void* symbol, size_t symbol_bytes);
///@}

}  // namespace qircu_hostrt

///@{
/// The symbol calls on the variable itself, as the runtime's C++ header offers
/// them: they know its size.
template <class T>
cudaError_t cudaMemcpyToSymbol(const T& symbol, const void* src, size_t count, size_t offset = 0,
                               cudaMemcpyKind kind = cudaMemcpyHostToDevice) {
    return qircu_hostrt::copy_to_symbol(__builtin_addressof(symbol), sizeof(T), src, count, offset, kind, nullptr);
}
template <class T>
cudaError_t cudaMemcpyFromSymbol(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                 cudaMemcpyKind kind = cudaMemcpyDeviceToHost) {
    return qircu_hostrt::copy_from_symbol(dst, __builtin_addressof(symbol), sizeof(T), count, offset, kind, nullptr);
}
template <class T>
cudaError_t cudaMemcpyToSymbolAsync(const T& symbol, const void* src, size_t count, size_t offset = 0,
                                    cudaMemcpyKind kind = cudaMemcpyHostToDevice, cudaStream_t stream = 0) {
    return qircu_hostrt::copy_to_symbol(__builtin_addressof(symbol), sizeof(T), src, count, offset, kind, stream);
}
template <class T>
cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const T& symbol, size_t count, size_t offset = 0,
                                      cudaMemcpyKind kind = cudaMemcpyDeviceToHost, cudaStream_t stream = 0) {
    return qircu_hostrt::copy_from_symbol(dst, __builtin_addressof(symbol), sizeof(T), count, offset, kind, stream);
}
template <class T>
cudaError_t cudaGetSymbolAddress(void** devptr, const T& symbol) {
    return qircu_hostrt::symbol_address(devptr, __builtin_addressof(symbol), sizeof(T));
}
template <class T>
cudaError_t cudaGetSymbolSize(size_t* size, const T& symbol) {
    return qircu_hostrt::symbol_size(size, __builtin_addressof(symbol), sizeof(T));
}
///@}
#endif

#endif
