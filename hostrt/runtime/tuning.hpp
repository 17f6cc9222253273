// Every tuning constant and device limit of the CPU stand-in, in one place.
#ifndef QIRCU_HOSTRT_TUNING_HPP
#define QIRCU_HOSTRT_TUNING_HPP

#include <cstddef>

namespace qircu_hostrt::tuning {

// Limits of the emulated device: compute capability 7.5, as nvcc's lowest target.
constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_z = 64;
constexpr unsigned int max_grid_x = 2147483647u;
constexpr unsigned int max_grid_yz = 65535;
constexpr std::size_t shared_bytes_per_block = 48 * 1024;
constexpr int compute_capability_major = 7;
constexpr int compute_capability_minor = 5;
constexpr std::size_t default_device_capacity = std::size_t(8) << 30;

// Same alignment guarantee as cudaMalloc.
constexpr std::size_t device_alignment = 256;
// Fresh device memory reads as NaN (float) or -1 (int), never as zeros that
// could hide a missing initialisation.
constexpr unsigned char fresh_memory_byte = 0xFF;

// Copies and memsets from this size on are split over the worker pool, as a
// device's copy engines are not limited by one CPU core; in pieces of this size.
constexpr std::size_t parallel_copy_bytes = std::size_t(8) << 20;
constexpr std::size_t parallel_copy_piece = std::size_t(1) << 20;

// Blocks per CPU thread that a grid is cut into, so that uneven blocks even out.
constexpr std::size_t block_chunks_per_thread = 8;

// Thread-range launches (the library's host twins): grids estimated below this
// many element updates run on the caller's thread, since waking the workers
// costs more; runs are multiples of this many threads (whole cache lines of
// floats), about this many per CPU thread.
constexpr long long inline_range_work = 1 << 18;
constexpr long long range_run_quantum = 64;
constexpr long long range_runs_per_thread = 2;

// Idle workers poll this many times for the next task before sleeping, so that
// back-to-back launches find them awake.
constexpr int worker_spin_polls = 4096;

// Stack of one device thread that waits at a barrier or warp operation.
// Reserved, not committed: only the pages a thread touches cost memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t fiber_stack_bytes = std::size_t(1) << 20;
#else
constexpr std::size_t fiber_stack_bytes = std::size_t(256) << 10;
#endif

}  // namespace qircu_hostrt::tuning

#endif
