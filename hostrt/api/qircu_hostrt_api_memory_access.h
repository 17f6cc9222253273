/// @file
/// Which devices reach a memory pool's allocations. Every emulated device
/// reaches all memory; the calls keep what they are told and check it as a
/// GPU's runtime does.
#ifndef QIRCU_HOSTRT_API_MEMORY_ACCESS_H
#define QIRCU_HOSTRT_API_MEMORY_ACCESS_H

#include "qircu_hostrt_api_graph.h"

QIRCU_HOSTRT_BEGIN_C

/// Gives the devices of descList (device locations) no access or read-write
/// access to the pool's allocations; the pool's own device keeps read-write
/// access. Nothing changes when one descriptor is an invalid value.
cudaError_t cudaMemPoolSetAccess(cudaMemPool_t memPool, const struct cudaMemAccessDesc* descList, size_t count);
/// The access that the device at `location` has to the pool's allocations:
/// read-write for the pool's own device, no access until it was given.
cudaError_t cudaMemPoolGetAccess(enum cudaMemAccessFlags* flags, cudaMemPool_t memPool,
                                 struct cudaMemLocation* location);

QIRCU_HOSTRT_END_C

#endif
