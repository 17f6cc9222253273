// The race check (racecheck) on shared memory: every access of instrumented
// device code (compiled with -fsanitize=thread, linked with qircu_racecheck in
// place of ThreadSanitizer's runtime) to the block's static or dynamic
// __shared__ memory is held against a shadow of each byte: its last writer
// and last readers, with the barrier epoch of the block and of the warp they
// accessed it in, and their vector clocks, which the stand-in's own
// synchronisation objects (tiles of several warps, cuda::barrier,
// cuda::pipeline) advance through race_release and race_acquire. Two threads'
// accesses to a byte, one a write, with no __syncthreads (or, in one warp,
// __syncwarp), nor a release by the first of an object that the second
// acquired, between them are a hazard.
#ifndef QIRCU_HOSTRT_CHECK_RACE_HPP
#define QIRCU_HOSTRT_CHECK_RACE_HPP

#include <cstddef>

namespace qircu_hostrt {

// A block starts on the calling CPU thread: its shadow is empty.
void race_block_started(const void* dynamic_shared, std::size_t dynamic_bytes);
// The running block's barrier completed.
void race_barrier_completed();
// A __syncwarp of warp `warp` of the running block completed.
void race_warp_synced(unsigned int warp);
// An access of instrumented code, from the instruction before `pc`. Plain
// accesses only: atomics are never hazards.
void race_access(const void* address, std::size_t bytes, bool write, const void* pc);

}  // namespace qircu_hostrt

#endif
