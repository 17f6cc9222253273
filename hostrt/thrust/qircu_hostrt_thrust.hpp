/// @file
/// Thrust on the host backend as zarovedo2::thrust chooses it: its device
/// system is Thrust's OpenMP or C++ system (THRUST_DEVICE_SYSTEM, set by the
/// qircu_hostrt_thrust target), device_vector's storage is the stand-in's
/// device memory (qircu_hostrt_thrust_memory.hpp), the CUDA system's policy
/// names name the device system's (qircu_hostrt_thrust_policy.hpp), and so do
/// device_malloc, device_free and Thrust's temporary buffers. Every
/// translation unit of a target that links qircu_hostrt_thrust includes this
/// header first, so that all of them allocate alike.
#ifndef QIRCU_HOSTRT_THRUST_HPP
#define QIRCU_HOSTRT_THRUST_HPP

#include "qircu_hostrt_thrust_memory.hpp"
#include "qircu_hostrt_thrust_policy.hpp"

#include <thrust/execution_policy.h>

#include <cstddef>

THRUST_NAMESPACE_BEGIN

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

THRUST_NAMESPACE_END

#endif
