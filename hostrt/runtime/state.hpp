// What the rooms of the CPU stand-in share with each other: error state,
// devices, call accounting and the reset hooks of the test controls.
#ifndef QIRCU_HOSTRT_STATE_HPP
#define QIRCU_HOSTRT_STATE_HPP

#include "qircu_hostrt.hpp"
#include "qircu_hostrt_control.hpp"

#include <cstdint>

namespace qircu_hostrt {

// Errors and devices (device.cpp). fail() makes err the calling thread's last
// error and returns it.
cudaError_t fail(cudaError_t err);
// A kernel of the calling thread failed with err (a launch failure, an
// assert, a trap, a stack overflow): its last error, and what the next
// synchronisation returns.
void note_launch_failure(cudaError_t err = cudaErrorLaunchFailure);
// The launch failure that the calling thread has not yet synchronised with
// (cleared), or cudaSuccess.
cudaError_t take_launch_failure();
int device_count();
// Bytes that one emulated device can hold.
std::size_t device_capacity();
// The calling thread's current device, 0 when it no longer exists.
int current_device();
void reset_devices();

// Device limits (limits.cpp), shared by all devices.
// Stack of each device thread that runs as a fiber: at least the stand-in's
// own, more when cudaLimitStackSize asks for more.
std::size_t device_thread_stack_bytes();
void reset_limits();

// Kernel attributes and occupancy (functions.cpp).
// Dynamic shared memory a launch may ask for: the largest
// cudaFuncAttributeMaxDynamicSharedMemorySize any kernel holds (a launch
// cannot tell its kernel by address), 48 KiB when none was raised.
std::size_t dynamic_shared_limit();
// Blocks of block_threads threads and dynamic_shared_bytes each that one
// multiprocessor holds, by the launch's dynamic shared memory limit.
int max_active_blocks_per_multiprocessor(unsigned int block_threads, std::size_t dynamic_shared_bytes);
void reset_functions();

// Call accounting and fault injection (control.cpp): counts the call and
// returns the injected error when this call is the one to fail.
cudaError_t enter_call(runtime_call kind);

// Memory (memory.cpp): cudaMemcpy and cudaMemset, for their stream forms too.
cudaError_t copy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind);
cudaError_t set(void* dst, int value, std::size_t bytes);
// Releases the allocations of `device`, or of every device for device < 0.
void release_allocations(int device);
void reset_memory();

// Device memory as the pitched copies and the memory pools reach it (the end
// of memory.cpp). True when p lies inside a live device or managed allocation.
bool in_device_memory(const void* p);
// Keeps up to two device allocations alive while a copy or memset uses them,
// against a concurrent cudaFree.
class device_memory_hold {
public:
    device_memory_hold() = default;
    device_memory_hold(const device_memory_hold&) = delete;
    device_memory_hold& operator=(const device_memory_hold&) = delete;
    ~device_memory_hold();
    // Holds the live device or managed allocation containing [p, p + bytes);
    // false when there is none.
    bool hold(const void* p, std::size_t bytes);

private:
    std::uintptr_t held_[2] = {};
    int count_ = 0;
};
// Device memory of `bytes` on `device`, as cudaMalloc makes it, but neither
// counted as a call nor made the last error.
cudaError_t allocate_device_block(int device, std::size_t bytes, void** ptr);
// True when p starts a live device allocation of exactly `bytes`.
bool is_device_block(const void* p, std::size_t bytes);
// cudaFree of a device or managed allocation, not counted as a call; false
// when p starts none.
bool release_device_allocation(void* p);
// The copy and memset of memory.cpp, parallel for large sizes.
void move_bytes(void* dst, const void* src, std::size_t bytes);
void fill_bytes(void* dst, int value, std::size_t bytes);

// Texture and surface objects and arrays (textures.cpp): destroys every
// object, then frees every array.
void release_textures_and_arrays();

// Memory pools (memory_pool.cpp): destroys every pool, default pools too.
void release_memory_pools();

// Launch (launch.cpp).
// True while the calling CPU thread runs device code.
bool in_device_code();
// Abandons the running device thread at once, without unwinding its frames,
// and fails its block and launch with err (the first error of a launch
// counts). Only in device code.
[[noreturn]] void abandon_device_thread(cudaError_t err);
// A stack overflow that hit a fiber inside a C library call, which finished on
// the stack's reserve (traps.cpp): the device thread is abandoned at its next
// barrier or warp operation, or fails its block when it returns. cudaSuccess
// when none waits.
extern __thread cudaError_t deferred_device_fault;

// Blocks (block.cpp).
// In a fault of device code: true when the running block's threads run in a
// loop whose threadIdx need not name the faulting one; the block then runs
// again one call per thread once the fault's thread is abandoned.
bool run_block_again_thread_by_thread();

// Faults in device code (traps.cpp).
// Readies the calling CPU thread to catch the stack overflow of a device
// thread it runs: its alternate signal stack and, once per process, the fault
// handler. Cheap after the first call on a thread.
void prepare_device_thread_signals();
void reset_launch_record();

// Streams and events (streams.cpp): success for the default stream and live
// streams, the error (made the last one) otherwise.
cudaError_t check_stream(cudaStream_t stream);
void release_streams_and_events();

}  // namespace qircu_hostrt

#endif
