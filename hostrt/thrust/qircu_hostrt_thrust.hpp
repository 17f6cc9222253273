/// @file
/// Thrust on the host backend: its device system is Thrust's OpenMP or C++
/// system (THRUST_DEVICE_SYSTEM, set by the qircu_hostrt_thrust target), and
/// the memory it hands out as device memory comes from the stand-in's
/// cudaMalloc, so that a device_vector's storage is device memory to the
/// runtime: cudaMemcpy, cudaPointerGetAttributes and kernels see it as they
/// would on a GPU. Every translation unit of a target that links
/// qircu_hostrt_thrust includes this header first.
///
/// The CUDA system's spellings thrust::cuda::par and thrust::cuda::par_nosync
/// name the device system's parallel policy here; `.on(stream)` waits for the
/// stream's earlier work, then runs the algorithm on the calling thread.
#ifndef QIRCU_HOSTRT_THRUST_HPP
#define QIRCU_HOSTRT_THRUST_HPP

#include <cuda_runtime.h>

#include <thrust/detail/config.h>

#if THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_OMP && THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_CPP
#error "Thrust on the host backend runs on its OpenMP or C++ device system: link zarovedo2::thrust"
#endif

#include <thrust/device_allocator.h>
#include <thrust/execution_policy.h>
#include <thrust/system/detail/bad_alloc.h>
#include <thrust/system_error.h>

#include <cstddef>
#include <string>

namespace qircu_hostrt::thrust_glue {

/// Device memory of `bytes` from cudaMalloc; throws Thrust's bad_alloc, as
/// Thrust's CUDA system does, when the runtime refuses, without leaving the
/// runtime's last error set.
inline void* allocate_device_bytes(std::size_t bytes) {
    void* p = nullptr;
    const cudaError_t err = cudaMalloc(&p, bytes);
    if (err != cudaSuccess) {
        cudaGetLastError();
        throw thrust::system::detail::bad_alloc(cudaGetErrorString(err));
    }
    return p;
}

/// Returns memory from allocate_device_bytes to the runtime; throws
/// thrust::system_error when the runtime refuses, as Thrust's CUDA system does.
inline void release_device_bytes(void* p) {
    const cudaError_t err = cudaFree(p);
    if (err != cudaSuccess) {
        cudaGetLastError();
        throw thrust::system_error(static_cast<int>(err), thrust::generic_category(),
                                   std::string("device free failed: ") + cudaGetErrorString(err));
    }
}

}  // namespace qircu_hostrt::thrust_glue

THRUST_NAMESPACE_BEGIN

/// The memory resource behind thrust::device_allocator, and so behind
/// device_vector: the runtime's device memory rather than the device system's
/// operator new.
template <>
class device_ptr_memory_resource<device_memory_resource> final : public mr::memory_resource<device_ptr<void>> {
public:
    /// The one resource: device memory has no upstream here.
    device_ptr_memory_resource() = default;
    /// As the default constructor; the upstream is not used.
    explicit device_ptr_memory_resource(device_memory_resource*) {}

    /// `bytes` of device memory, aligned as cudaMalloc aligns (256 bytes).
    THRUST_NODISCARD pointer do_allocate(std::size_t bytes,
                                         std::size_t alignment = THRUST_MR_DEFAULT_ALIGNMENT) override {
        if (alignment > 256 || (alignment & (alignment - 1)) != 0)
            throw thrust::system::detail::bad_alloc("alignment beyond what cudaMalloc gives");
        return pointer(qircu_hostrt::thrust_glue::allocate_device_bytes(bytes));
    }
    /// Returns `p` to the runtime.
    void do_deallocate(pointer p, std::size_t, std::size_t) override {
        qircu_hostrt::thrust_glue::release_device_bytes(p.get());
    }
};

namespace system {
#if THRUST_DEVICE_SYSTEM == THRUST_DEVICE_SYSTEM_OMP
namespace omp {
#else
namespace cpp {
#endif
namespace detail {

///@{
/// thrust::malloc and thrust::free on the device system's tag, as
/// device_malloc and device_free reach them: the runtime's device memory.
inline void* malloc(tag&, std::size_t bytes) { return qircu_hostrt::thrust_glue::allocate_device_bytes(bytes); }
template <typename Pointer>
void free(tag&, Pointer p) {
    qircu_hostrt::thrust_glue::release_device_bytes(thrust::raw_pointer_cast(p));
}
///@}

}  // namespace detail
}  // namespace omp or cpp
}  // namespace system

/// The CUDA system's policy names, for the device system's policy.
namespace cuda {

/// The device system's parallel policy, spelt as the CUDA system's.
struct par_t : std::decay_t<decltype(thrust::device)> {
    /// The same policy once the work issued to `stream` has completed: the
    /// algorithm then runs on the calling thread, which orders it after that work.
    par_t on(cudaStream_t stream) const {
        const cudaError_t err = cudaStreamSynchronize(stream);
        if (err != cudaSuccess)
            throw thrust::system_error(static_cast<int>(err), thrust::generic_category(),
                                       std::string("stream: ") + cudaGetErrorString(err));
        return *this;
    }
};

/// thrust::cuda::par: the device system's parallel policy.
static const par_t par;
/// thrust::cuda::par_nosync: the same; the algorithms return once done, as
/// they all do here.
static const par_t par_nosync;

}  // namespace cuda

THRUST_NAMESPACE_END

#endif
