/// @file
/// Launches through the runtime API: cudaLaunchKernel and
/// cudaLaunchCooperativeKernel, with the kernel's arguments as an array of
/// pointers, and the kernels that the runtime knows by address. Included by
/// qircu_hostrt.hpp.
///
/// An untyped pointer tells the stand-in nothing of a kernel's parameters; as
/// nvcc registers every kernel of a translation unit with the runtime, the
/// translation registers every `__global__` function it meets (a template's
/// instantiations as they are made), and the C++ forms register the kernel
/// they are given. An address that names no registered kernel is
/// cudaErrorInvalidDeviceFunction.
#ifndef QIRCU_HOSTRT_API_LAUNCH_HPP
#define QIRCU_HOSTRT_API_LAUNCH_HPP

#include "qircu_hostrt_launch.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

QIRCU_HOSTRT_BEGIN_C
///@{
/// The C forms: `func` must be a registered kernel, whose parameters args
/// points to; cudaErrorInvalidDeviceFunction (made the last error) otherwise.
cudaError_t cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args,
                             size_t sharedMem QIRCU_HOSTRT_DEFAULT(0), cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 grid, dim3 block, void** args,
                                        size_t sharedMem QIRCU_HOSTRT_DEFAULT(0),
                                        cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}
QIRCU_HOSTRT_END_C

namespace qircu_hostrt {

/// How the blocks of a grid run: handed to the worker pool, or (cooperative)
/// all at once, each on a CPU thread of its own, so that they can wait for
/// each other at grid barriers.
enum class grid_kind : int { plain, cooperative };

/// Checks and runs a grid as run_grid does; returns the launch's own error
/// (also made the last one): the configuration's, or for a cooperative grid
/// cudaErrorCooperativeLaunchTooLarge when its blocks cannot all be resident
/// at once. A failure of the running kernel is reported as run_grid reports it.
cudaError_t launch_grid(const launch_config& config, const device_thread_body& body, grid_kind kind);

/// Makes err the calling thread's last error and returns it.
cudaError_t refuse_launch(cudaError_t err);

/// A kernel and copies of its arguments, for kernel nodes.
template <typename... Params>
class bound_kernel final : public kernel_closure {
public:
    /// Copies the arguments that args[i] point to, read as the parameter types.
    template <std::size_t... I>
    bound_kernel(void (*kernel)(Params...), void** args, std::index_sequence<I...>)
        : kernel_(kernel), arguments_(*static_cast<const std::decay_t<Params>*>(args[I])...) {
        pointers_ = std::apply([](auto&... a) { return std::array<void*, sizeof...(Params) + 1>{&a..., nullptr}; },
                               arguments_);
    }
    /// Launches the kernel with the copies.
    void launch(const launch_config& config, bool cooperative) const override;
    /// The kernel.
    const void* function() const override { return reinterpret_cast<const void*>(kernel_); }
    /// The copies.
    void** arguments() const override { return const_cast<void**>(pointers_.data()); }

private:
    void (*kernel_)(Params...);
    std::tuple<std::decay_t<Params>...> arguments_;
    std::array<void*, sizeof...(Params) + 1> pointers_;
};

/// The kernel_binder of kernels of this signature; null when an argument pointer is null.
template <typename... Params>
std::shared_ptr<const kernel_closure> bind_kernel(const void* func, void** args) {
    if (sizeof...(Params) > 0) {
        if (args == nullptr) return nullptr;
        for (std::size_t i = 0; i < sizeof...(Params); ++i)
            if (args[i] == nullptr) return nullptr;
    }
    return std::make_shared<const bound_kernel<Params...>>(reinterpret_cast<void (*)(Params...)>(const_cast<void*>(func)), args,
                                                           std::index_sequence_for<Params...>{});
}

/// What the runtime keeps of a kernel known by its address.
struct kernel_entry {
    /// Keeps a launch's arguments, for kernel nodes.
    kernel_binder bind;
    /// Launches the kernel at `func` with the arguments that args[i] point to.
    cudaError_t (*launch)(const void* func, const launch_config& config, void** args, grid_kind kind);
};

/// Makes the kernel at `func` known by its address: to the C forms of the
/// launch and kernel calls, and to kernel nodes. The first entry of an
/// address stays.
void register_kernel_address(const void* func, const kernel_entry& entry);

template <typename... Params, std::size_t... I>
cudaError_t launch_with_argument_array(void (*kernel)(Params...), const launch_config& config, void** args,
                                       grid_kind kind, std::index_sequence<I...>);

/// The launch of a kernel_entry: the kernel's parameters are Params.
template <typename... Params>
cudaError_t launch_by_address(const void* func, const launch_config& config, void** args, grid_kind kind) {
    return launch_with_argument_array(reinterpret_cast<void (*)(Params...)>(const_cast<void*>(func)), config, args,
                                      kind, std::index_sequence_for<Params...>{});
}

/// Registers `kernel` by its address.
template <typename... Params>
void remember_signature(void (*kernel)(Params...)) {
    register_kernel_address(reinterpret_cast<const void*>(kernel),
                            kernel_entry{&bind_kernel<Params...>, &launch_by_address<Params...>});
}

/// Anything else names no kernel that could be launched.
inline void remember_signature(...) {}

/// Registers `Kernel` when the program starts: the translation names it in
/// the body of each `__global__` function, so that every kernel a
/// translation unit defines, and every instantiation of a kernel template it
/// makes, is known by its address before main runs.
template <auto Kernel>
inline const bool kernel_registered = (remember_signature(Kernel), true);

/// Launches `kernel` with the arguments that args[i] point to, read as the
/// kernel's parameter types and copied before the launch, as the runtime does.
template <typename... Params, std::size_t... I>
cudaError_t launch_with_argument_array(void (*kernel)(Params...), const launch_config& config, void** args,
                                       grid_kind kind, std::index_sequence<I...>) {
    if (kernel == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
    if constexpr (sizeof...(Params) > 0) {
        if (args == nullptr) return refuse_launch(cudaErrorInvalidValue);
        for (std::size_t i = 0; i < sizeof...(Params); ++i)
            if (args[i] == nullptr) return refuse_launch(cudaErrorInvalidValue);
    }
    remember_signature(kernel);
    if (stream_capturing(config.stream)) {
        capture_launch(config, bind_kernel<Params...>(reinterpret_cast<const void*>(kernel), args),
                       kind == grid_kind::cooperative);
        return cudaPeekAtLastError();
    }
    struct bound_launch {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> arguments;
    };
    const bound_launch launch{kernel, std::tuple<std::decay_t<Params>...>(
                                          *static_cast<const std::decay_t<Params>*>(args[I])...)};
    return launch_grid(config,
                       device_thread_body{[](const void* context) {
                                              const auto* bound = static_cast<const bound_launch*>(context);
                                              std::apply(bound->kernel, bound->arguments);
                                          },
                                          &launch, nullptr, nullptr, reinterpret_cast<const void*>(kernel)},
                       kind);
}

template <typename... Params>
void bound_kernel<Params...>::launch(const launch_config& config, bool cooperative) const {
    launch_with_argument_array(kernel_, config, const_cast<void**>(pointers_.data()),
                               cooperative ? grid_kind::cooperative : grid_kind::plain,
                               std::index_sequence_for<Params...>{});
}

namespace detail {

/// Registers a kernel that a C++ form met, for kernel nodes.
template <class T>
void remember_kernel(T* func) {
    remember_signature(func);
}

}  // namespace detail

}  // namespace qircu_hostrt

/// Launches `func` on a grid with the arguments that args[i] point to; the
/// launch's own error, or cudaSuccess.
template <typename... Params>
cudaError_t cudaLaunchKernel(void (*func)(Params...), dim3 grid, dim3 block, void** args, std::size_t sharedMem = 0,
                             cudaStream_t stream = nullptr) {
    return qircu_hostrt::launch_with_argument_array(func, qircu_hostrt::launch_config{grid, block, sharedMem, stream},
                                                    args, qircu_hostrt::grid_kind::plain,
                                                    std::index_sequence_for<Params...>{});
}

/// As cudaLaunchKernel, with every block resident at once so that the grid
/// can synchronise (grid_group::sync); a grid larger than the device holds at
/// once gets cudaErrorCooperativeLaunchTooLarge.
template <typename... Params>
cudaError_t cudaLaunchCooperativeKernel(void (*func)(Params...), dim3 grid, dim3 block, void** args,
                                        std::size_t sharedMem = 0, cudaStream_t stream = nullptr) {
    return qircu_hostrt::launch_with_argument_array(func, qircu_hostrt::launch_config{grid, block, sharedMem, stream},
                                                    args, qircu_hostrt::grid_kind::cooperative,
                                                    std::index_sequence_for<Params...>{});
}

#endif
