// The memory check (memcheck) without instrumentation: with QIRCU_CHECK=memory
// each device, managed and page-locked allocation ends at a page that no
// access may touch (and a pattern up to it), and a freed one stays mapped but inaccessible for a
// while, so a device thread that reads or writes past an allocation's end or
// into freed memory faults at once; the fault handler reports it with the
// device thread and the allocation, and fails the launch. Under
// AddressSanitizer, which owns the faults, its own report gains the device
// thread and the allocation instead.
#ifndef QIRCU_HOSTRT_CHECK_MEMORY_HPP
#define QIRCU_HOSTRT_CHECK_MEMORY_HPP

#include "qircu_hostrt.hpp"

#include <cstddef>

namespace qircu_hostrt {

// Memory for an allocation of `bytes` that ends at a guard page; nullptr when
// the check is off, when a tool owns the faults, or when no mapping is left.
void* guarded_memory(std::size_t bytes);
// Releases p when guarded_memory gave it (it stays reserved and inaccessible
// for a while); false otherwise.
bool release_guarded_memory(void* p);
// In the fault handler, for a fault at `address` in device code: true, and a
// report, when it lies in a guard page or a freed allocation. `context` is
// the handler's ucontext. A fault in a loop over the block's threads that
// names none is kept instead, and the block runs again thread by thread.
bool report_memory_fault(const void* address, const void* context);
// After such a block's second run: when that run made no fault, the kept one
// is reported with its block alone (true).
bool report_unnamed_memory_fault();
// Whether a fault of a loop over a block's threads can be found again when
// they run one by one: the guard pages catch it, and no tool's report (which
// ends the process) must name its thread.
bool memory_faults_run_again();
// The result of cudaFree(p), passed through: when it failed because p starts
// no allocation, a report of what lies there (a freed allocation, the inside
// of a live one, nothing known).
cudaError_t checked_free(cudaError_t result, const void* p);
// After a launch of `kernel`: reports the writes into the rounding of guarded
// allocations (then restored), and fails the launch.
void check_guard_zones(const device_thread_body& kernel);
// Leaves the fault handler of `signal` for a reported fault: the device
// thread is abandoned and its launch fails.
[[noreturn]] void leave_memory_fault(int signal);
// In a program built with AddressSanitizer: its reports of device code name
// the device thread. Once the memory check is turned on.
void prepare_memory_check();

}  // namespace qircu_hostrt

#endif
