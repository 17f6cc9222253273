/// @file
/// The CUDA system's policy names on the host backend: thrust::cuda::par and
/// thrust::cuda::par_nosync name the device system's parallel policy;
/// `.on(stream)` waits for the stream's earlier work, then runs the algorithm
/// on the calling thread. Included after <thrust/execution_policy.h>, by the
/// package's own thrust/execution_policy.h and by qircu_hostrt_thrust.hpp.
#ifndef QIRCU_HOSTRT_THRUST_POLICY_HPP
#define QIRCU_HOSTRT_THRUST_POLICY_HPP

#include <cuda_runtime.h>

#include <thrust/execution_policy.h>
#include <thrust/system_error.h>

#include <string>
#include <type_traits>

THRUST_NAMESPACE_BEGIN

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
