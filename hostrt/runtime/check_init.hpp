// The initialisation check (initcheck) on device memory: with QIRCU_CHECK=init
// each cudaMalloc'd allocation keeps a shadow of which of its bytes have been
// written, by a copy or memset of the runtime or by a store of instrumented
// device code (the race check's build); a load of instrumented device code
// from bytes never written is reported with the thread, the kernel and the
// allocation.
#ifndef QIRCU_HOSTRT_CHECK_INIT_HPP
#define QIRCU_HOSTRT_CHECK_INIT_HPP

#include <cstddef>

namespace qircu_hostrt {

// A device allocation made while the check is on.
void init_track(const void* p, std::size_t bytes);
// The allocation at p is released.
void init_forget(const void* p);
// The runtime wrote [dst, dst + bytes): copied from src (whose own shadow
// goes along when it is tracked), or set when src is null.
void init_written(void* dst, const void* src, std::size_t bytes);
// An access of instrumented code, from the instruction before `pc`.
void init_access(const void* address, std::size_t bytes, bool write, const void* pc);

}  // namespace qircu_hostrt

#endif
