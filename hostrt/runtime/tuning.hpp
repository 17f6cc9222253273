// Every tuning constant and device limit of the CPU stand-in, in one place.
#ifndef QIRCU_HOSTRT_TUNING_HPP
#define QIRCU_HOSTRT_TUNING_HPP

#include <cstddef>
#include <cstdint>

namespace qircu_hostrt::tuning {

// Limits of the emulated device: compute capability 7.5, as nvcc's lowest target.
constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_z = 64;
constexpr unsigned int max_grid_x = 2147483647u;
constexpr unsigned int max_grid_yz = 65535;
constexpr std::size_t shared_bytes_per_block = 48 * 1024;
constexpr std::size_t shared_bytes_per_block_optin = 64 * 1024;
constexpr std::size_t shared_bytes_per_multiprocessor = 64 * 1024;
// Shared memory is handed to blocks in pieces of this size.
constexpr std::size_t shared_allocation_granularity = 256;
constexpr unsigned int max_threads_per_multiprocessor = 1024;
constexpr unsigned int max_blocks_per_multiprocessor = 16;
constexpr unsigned int warp_allocation_granularity = 32;
constexpr int compute_capability_major = 7;
constexpr int compute_capability_minor = 5;
// Device code's clock() is the C library's, which ticks at 1 MHz.
constexpr int clock_rate_khz = 1000;
// CUDA 12.8, for the runtime and the driver alike.
constexpr int runtime_version = 12080;
constexpr std::size_t default_device_capacity = std::size_t(8) << 30;
// The most devices that QIRCU_DEVICE_COUNT may ask for.
constexpr int max_emulated_devices = 64;

// cudaMalloc promises 256 bytes; GPUs give 512 in practice, which the device's
// textureAlignment asks of the memory a texture reads, and programs bind
// textures straight to what cudaMalloc returned.
constexpr std::size_t device_alignment = 512;
// Allocations from this size on are aligned to it and backed by transparent
// huge pages where the system allows (madvise).
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
// Fresh device memory under QIRCU_CHECK=initcheck reads as NaN (float) or -1
// (int), never as zeros that could hide a missing initialisation.
constexpr unsigned char fresh_memory_poison = 0xFF;

// Copies and memsets from this size on are split over the worker pool, as a
// device's copy engines are not limited by one CPU core; in pieces of this size.
constexpr std::size_t parallel_copy_bytes = std::size_t(8) << 20;
constexpr std::size_t parallel_copy_piece = std::size_t(1) << 20;

// Blocks per CPU thread that a grid is cut into, so that uneven blocks even out.
constexpr std::size_t block_chunks_per_thread = 8;
// Compiled blocks that run several blocks as one pass get runs of up to this
// many chunks of their CPU thread's share: half of it, so that the rest still
// evens out.
constexpr std::uint64_t chunks_per_block_range = 4;

// Thread-range launches (the library's host twins): grids estimated below this
// many element updates run on the caller's thread, since waking the workers
// costs more; runs are multiples of this many threads (whole cache lines of
// floats), about this many per CPU thread.
constexpr long long inline_range_work = 1 << 18;
constexpr long long range_run_quantum = 64;
constexpr long long range_runs_per_thread = 2;

// Idle workers poll for the next task this long before they sleep, and a
// caller as long for its workers to finish, so that back-to-back launches
// find them awake. Between polls they pause the core, which makes no system
// call, and read the clock once every so many polls.
constexpr long long worker_spin_ns = 250000;
constexpr long long caller_spin_ns = 1000000;
constexpr int pool_polls_per_clock_read = 16;
// A poller that finds this much time passed between two polls has lost its
// core to another thread: for a while after, pollers yield their cores
// instead of pausing them once they have polled for their first stretch, so
// that the threads they wait for can run. (Yielding at every poll, always,
// made 70 to 230 sched_yield calls a launch; pausing always, with sleep
// after, doubled the time per launch on a loaded machine; yielding from the
// first poll when contended slowed a caller whose workers were just
// finishing.)
constexpr long long pool_lost_core_ns = 50000;
constexpr long long pool_contended_ns = 100000000;
constexpr long long worker_pause_ns = 20000;
constexpr long long caller_pause_ns = 50000;

// Stack of one device thread that waits at a barrier or warp operation, at
// least: the device limit cudaLimitStackSize when larger, plus the runtime's
// own frames below the kernel's. Reserved, not committed: only the pages a
// thread touches cost memory; small, so that a block's stacks stay few pages.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t fiber_stack_bytes = std::size_t(1) << 20;
#else
constexpr std::size_t fiber_stack_bytes = std::size_t(16) << 10;
#endif

// Defaults of the device limits, as a GPU has them.
constexpr std::size_t default_stack_limit = 1024;
constexpr std::size_t default_printf_fifo_bytes = std::size_t(1) << 20;
constexpr std::size_t default_malloc_heap_bytes = std::size_t(8) << 20;
constexpr std::size_t default_sync_depth = 2;
constexpr std::size_t default_pending_launches = 2048;
constexpr std::size_t default_l2_fetch_granularity = 64;
constexpr std::size_t max_l2_fetch_granularity = 128;
// What a fiber stack holds beyond the device thread's own frames: the
// runtime's frames below the kernel's and those of the calls it makes
// (printf, a launch from device code, unwinding).
constexpr std::size_t fiber_runtime_frames_bytes = std::size_t(16) << 10;
// Inaccessible, never committed, below every fiber stack: an overflowing frame
// of up to this size faults there rather than writing into a neighbour, as the
// compiler need not probe each page of a large frame. Faults this far below
// the CPU thread's own stack also count as its overflow.
constexpr std::size_t stack_guard_bytes = std::size_t(64) << 10;
// The top of that guard region: opened when a fiber overflows inside a C
// library call (malloc, printf), so that the call finishes and releases its
// locks before the device thread is abandoned.
constexpr std::size_t stack_reserve_bytes = std::size_t(32) << 10;
static_assert(stack_reserve_bytes % 4096 == 0 && stack_reserve_bytes < stack_guard_bytes, "whole pages of the guard");
// Bytes after a block's dynamic shared memory, under the memory check, where
// an access is reported as past its end.
constexpr std::size_t shared_check_room_bytes = 4096;
// A device thread lets the other threads of its block run after this many
// warp operations in a row (the atomics on one address and the fences in a row
// that make it yield are counted in the device headers: 1024 too).
constexpr unsigned int warp_polls_before_yield = 1024;
/// Passes through a loop that polls volatile memory (as the kernel compiler
/// marks them) before the thread gives way to the block's others.
constexpr unsigned int memory_polls_before_yield = 1024;
// A block whose threads have yielded after polling for this long hands the
// blocks its CPU thread would run next to a helper thread, so that blocks it
// may wait for start.
constexpr long polling_us_before_hand_on = 500;
// Per CPU thread running device code: where the fault handler of a stack
// overflow runs.
constexpr std::size_t signal_stack_bytes = std::size_t(64) << 10;

}  // namespace qircu_hostrt::tuning

#endif
