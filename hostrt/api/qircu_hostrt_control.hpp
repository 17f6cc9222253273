/// @file
/// Test-only controls of the CPU stand-in: allocation accounting, the record
/// of the last launch, fault injection and the number of emulated devices.
/// There is no such interface on a real GPU.
#ifndef QIRCU_HOSTRT_CONTROL_HPP
#define QIRCU_HOSTRT_CONTROL_HPP

#include "qircu_hostrt.hpp"

#include <cstddef>

namespace qircu_hostrt {

/// memcpy and memset include their stream forms.
enum class runtime_call { malloc, free, memcpy, launch, memset };

/// Live allocations counted by live_allocations.
struct allocation_stats {
    std::size_t count;  ///< live allocations
    std::size_t bytes;  ///< bytes in live allocations
};

/// Geometry of a launch, as last_launch reports it.
struct launch_record {
    dim3 grid;   ///< blocks
    dim3 block;  ///< threads per block
    bool valid;  ///< false until the calling thread launched something
};

/// Live device allocations of one device, or of all devices for device < 0.
allocation_stats live_allocations(int device = -1);

/// Geometry of the calling host thread's last launch, accepted or rejected.
launch_record last_launch();

/// Calls of each kind made so far by all host threads.
std::size_t call_count(runtime_call kind);

/// Makes the n-th following call of `kind` (n = 1: the next one) fail with
/// `error`. A failing cudaMalloc stores a null pointer; a failing launch does
/// not run the kernel. One pending fault per kind; n <= 0 cancels it.
void inject_fault(runtime_call kind, int n, cudaError_t error);

/// Sets the number of emulated devices (default: QIRCU_DEVICE_COUNT, else 1);
/// current devices that no longer exist fall back to device 0.
void set_device_count(int count);

/// Kernels run on `threads` CPU threads, the launching one included; 0 or less
/// restores the default, one per core. Waits for a running grid to finish.
void set_worker_threads(int threads);

/// Bytes that one emulated device can hold (default 8 GiB).
void set_device_capacity(std::size_t bytes);

/// Fills fresh device memory (cudaMalloc, cudaMallocPitch, cudaMalloc3D,
/// cudaMallocManaged, a memory pool's new blocks) with 0xFF bytes when `poison`
/// holds, with zeros otherwise; the default is zeros, or the poison when the
/// checks in force (QIRCU_CHECK or set_checks) name initcheck.
void set_fresh_memory_poison(bool poison);

/// Releases every live allocation, stream and event and restores the defaults:
/// the devices of QIRCU_DEVICE_COUNT (else one), device 0 current and no pending error or launch failure on the
/// calling thread, no faults, zeroed call counts, no launch record, fresh memory as QIRCU_CHECK says.
void reset();

}  // namespace qircu_hostrt

#endif
