/// @file
/// Runtime calls about where managed memory lives: prefetches and advice.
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

QIRCU_HOSTRT_END_C

#endif
