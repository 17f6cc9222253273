// What the rooms of the CPU stand-in share with each other: error state,
// devices, call accounting and the reset hooks of the test controls.
#ifndef QIRCU_HOSTRT_STATE_HPP
#define QIRCU_HOSTRT_STATE_HPP

#include "qircu_hostrt.hpp"
#include "qircu_hostrt_control.hpp"

namespace qircu_hostrt {

// Errors and devices (device.cpp). fail() makes err the calling thread's last
// error and returns it.
cudaError_t fail(cudaError_t err);
// A kernel of the calling thread failed: its last error, and what the next
// synchronisation returns.
void note_launch_failure();
// The launch failure that the calling thread has not yet synchronised with
// (cleared), or cudaSuccess.
cudaError_t take_launch_failure();
int device_count();
// Bytes that one emulated device can hold.
std::size_t device_capacity();
// The calling thread's current device, 0 when it no longer exists.
int current_device();
void reset_devices();

// Call accounting and fault injection (control.cpp): counts the call and
// returns the injected error when this call is the one to fail.
cudaError_t enter_call(runtime_call kind);

// Memory (memory.cpp): cudaMemcpy and cudaMemset, for their stream forms too.
cudaError_t copy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t set(void* dst, int value, std::size_t bytes);
// Releases the allocations of `device`, or of every device for device < 0.
void release_allocations(int device);
void reset_memory();

// Launch (launch.cpp).
// True while the calling CPU thread runs device code.
bool in_device_code();
void reset_launch_record();

// Streams and events (streams.cpp): success for the default stream and live
// streams, the error (made the last one) otherwise.
cudaError_t check_stream(cudaStream_t stream);
void release_streams_and_events();

}  // namespace qircu_hostrt

#endif
