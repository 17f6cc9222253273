// The memory check (memcheck) in instrumented code (the race check's build,
// -fsanitize=thread with qircu_racecheck): each plain access of device code
// is checked for its alignment, in global, shared and local memory, and for
// the bounds of the block's shared memory: its static __shared__ variables
// and the dynamic shared memory its launch asked for. A bad access is
// reported, and its device thread abandoned before it is made, as the
// hardware stops a warp.
#ifndef QIRCU_HOSTRT_CHECK_ACCESS_HPP
#define QIRCU_HOSTRT_CHECK_ACCESS_HPP

#include <cstddef>

namespace qircu_hostrt {

// An access of `bytes` at `address`, from the instruction before `pc`.
// `aligned`: the compiler took the address to be a multiple of the size (the
// instrumentation's aligned entry points); the unaligned ones, of packed
// data, and ranges (memcpy) are checked only for their bounds.
void check_access(const void* address, std::size_t bytes, bool write, bool aligned, const void* pc);

}  // namespace qircu_hostrt

#endif
