/// @file
/// Runtime calls about where managed memory lives: prefetches, advice and
/// stream attachment.
#ifndef QIRCU_HOSTRT_API_MANAGED_H
#define QIRCU_HOSTRT_API_MANAGED_H

#include "qircu_hostrt_api_memory_pool.h"

/// Advice about managed memory, with the runtime's numbers.
enum cudaMemoryAdvise {
    cudaMemAdviseSetReadMostly = 1,
    cudaMemAdviseUnsetReadMostly = 2,
    cudaMemAdviseSetPreferredLocation = 3,
    cudaMemAdviseUnsetPreferredLocation = 4,
    cudaMemAdviseSetAccessedBy = 5,
    cudaMemAdviseUnsetAccessedBy = 6,
};
typedef enum cudaMemoryAdvise cudaMemoryAdvise;  ///< C callers name it without enum

QIRCU_HOSTRT_BEGIN_C

/// Validated and accepted: managed memory is everywhere at once here. The
/// range must lie in managed memory or a device variable, location must be
/// the host or a device, flags must be 0.
cudaError_t cudaMemPrefetchAsync(const void* devptr, size_t bytes, cudaMemLocation location, unsigned int flags,
                                 cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
/// Validated and accepted, as cudaMemPrefetchAsync; the location matters to
/// the preferred-location and accessed-by advice only.
cudaError_t cudaMemAdvise(const void* devptr, size_t bytes, cudaMemoryAdvise advice, cudaMemLocation location);
/// Validated and accepted: which streams may use managed memory does not
/// matter when every stream's work is done at once. flags is one of the
/// cudaMemAttach* flags, cudaMemAttachSingle not on the NULL stream; managed
/// memory is attached from its start, for 0 bytes or all of it; device and
/// page-locked memory are invalid values; other host memory is accepted.
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, size_t length QIRCU_HOSTRT_DEFAULT(0),
                                     unsigned int flags QIRCU_HOSTRT_DEFAULT(cudaMemAttachSingle));

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
/// Typed form, as the real runtime header offers.
template <class T>
cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, T* devPtr, size_t length = 0,
                                     unsigned int flags = cudaMemAttachSingle) {
    return cudaStreamAttachMemAsync(stream, static_cast<void*>(devPtr), length, flags);
}
#endif

#endif
