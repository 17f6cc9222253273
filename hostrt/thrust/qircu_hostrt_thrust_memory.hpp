/// @file
/// Thrust's device memory on the host backend: thrust::device_allocator, and
/// so device_vector, takes its storage from the stand-in's cudaMalloc, so that
/// the runtime sees it as device memory: cudaMemcpy, cudaPointerGetAttributes
/// and kernels work on it as they would on a GPU. Included after
/// <thrust/device_allocator.h>, by the package's own thrust/device_allocator.h
/// and by qircu_hostrt_thrust.hpp.
#ifndef QIRCU_HOSTRT_THRUST_MEMORY_HPP
#define QIRCU_HOSTRT_THRUST_MEMORY_HPP

#include <cuda_runtime.h>

#include <thrust/detail/config.h>

#if THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_OMP && THRUST_DEVICE_SYSTEM != THRUST_DEVICE_SYSTEM_CPP
#error "Thrust on the host backend runs on its OpenMP or C++ device system, not on THRUST_DEVICE_SYSTEM's"
#endif

#include <thrust/device_allocator.h>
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

THRUST_NAMESPACE_END

#endif
