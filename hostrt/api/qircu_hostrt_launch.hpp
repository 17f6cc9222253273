/// @file
/// Kernel launch in the CPU stand-in: the launch configuration, the grid
/// runner, the launch of a kernel named at its call site (what the translated
/// `<<<...>>>` and QIRCU_LAUNCH expand to), and the thread-range launches of
/// the library's host twins.
#ifndef QIRCU_HOSTRT_LAUNCH_HPP
#define QIRCU_HOSTRT_LAUNCH_HPP

#include "qircu_hostrt_api.h"

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

// Code compiled for the race, initialisation and memory checks' accesses
// (ThreadSanitizer's instrumentation, calling the checks' runtime).
#if defined(__SANITIZE_THREAD__)
#define QIRCU_HOSTRT_INSTRUMENTED_CODE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QIRCU_HOSTRT_INSTRUMENTED_CODE 1
#endif
#endif

/// The built-in index that the compiled thread loop sets; declared with the
/// other built-ins in qircu_hostrt_device.hpp.
extern __thread uint3 threadIdx;

namespace qircu_hostrt {

/// What the loop over a block's threads shares with the runtime; the device
/// thread running now is the one that threadIdx names.
struct block_threads {
    dim3 block;  ///< the block's shape
    bool stop;   ///< set by the runtime: the block turned cooperative or failed
    /// Set by the runtime under the barrier check: a compiled block that
    /// cannot tell its barrier calls apart by their source lines returns
    /// false, leaving the block to the loop that calls the kernel per thread.
    bool barrier_check = false;
    /// Set by the runtime under the race check: a compiled block of a kernel
    /// that may touch shared memory, built without the instrumentation,
    /// returns false (an instrumented one names its threads to the check), and
    /// so does the loop, which sets `each_thread`: the runtime then calls the
    /// kernel per thread.
    bool race_check = false;
    /// Set by the loop that leaves the block to the runtime, to be called
    /// thread by thread.
    bool each_thread = false;
    /// Set by the runtime: how many blocks, from the running one (blockIdx) on
    /// in the grid's order (x fastest), the call may run as one pass.
    std::uint64_t blocks = 1;
    /// Set by a compiled block that ran blocks as one pass: how many it ran;
    /// 0 where it ran the running block alone, as the loop below does.
    std::uint64_t blocks_run = 0;
    /// Set by the runtime under the checks whose instrumentation names the
    /// running thread (init, memory): the loop of instrumented code sets
    /// `each_thread` and returns; other code's loops run on.
    bool instrumented_checks = false;
};
// The kernel compiler's blocks read and write these fields at fixed offsets.
static_assert(offsetof(block_threads, blocks) == 16 && offsetof(block_threads, blocks_run) == 24,
              "block_threads' layout is the kernel compiler's");

/// Type-erased body of one device thread, and optionally the loop over a
/// block's threads compiled with the kernel inlined.
struct device_thread_body {
    void (*invoke)(const void* context);  ///< runs one device thread
    const void* context;                  ///< what invoke and run_threads receive
    /// Runs the block's threads in order from the first, each to completion,
    /// until the runtime sets `stop`; null: the runtime calls invoke per thread.
    void (*run_threads)(const void* context, block_threads& threads) = nullptr;
    /// The kernel as its launch site wrote it, for the checks' reports; null
    /// when the launch knows it by address only.
    const char* kernel = nullptr;
    /// The kernel's address, when the launch knows it (cudaLaunchKernel).
    const void* kernel_address = nullptr;
};

/// The kernel named at a launch site, with its name as written there: the
/// call is the site's own lambda, inherited, so that it stays the function
/// that the kernel is inlined into.
template <typename Call>
struct named_kernel : Call {
    const char* name;  ///< the launch site's text naming the kernel
};

/// Names the launch site's call (QIRCU_HOSTRT_KERNEL_CALL).
template <typename Call>
named_kernel<Call> name_kernel(const char* name, Call call) {
    return named_kernel<Call>{{std::move(call)}, name};
}

///@{
/// The name a launch site gave its kernel, or null.
template <typename Call>
const char* launched_kernel_name(const named_kernel<Call>& call) {
    return call.name;
}
template <typename Call>
const char* launched_kernel_name(const Call&) {
    return nullptr;
}
///@}

}  // namespace qircu_hostrt

/// The kernel compiler's hook: a build that loads the compiler replaces each
/// call by a call of the whole block compiled as loops over its threads (true)
/// or by false where the kernel keeps the fiber path. Defined in the runtime
/// as false, for objects compiled without the compiler.
extern "C" bool qircu_hostrt_compiled_block(void (*thread)(const void* context), const void* context,
                                            qircu_hostrt::block_threads* threads);

namespace qircu_hostrt {

/// How a grid is launched: its geometry, dynamic shared memory and stream.
struct launch_config {
    dim3 grid;                 ///< blocks
    dim3 block;                ///< threads per block
    std::size_t shared_bytes;  ///< dynamic shared memory per block
    cudaStream_t stream;       ///< stream, nullptr for the default one
};

/// Checks the launch and runs every device thread of the grid; returns when
/// all have finished. An invalid launch becomes the last error instead; a
/// device thread that throws, or a block whose threads cannot all reach the
/// barrier they wait at, fails the launch with cudaErrorLaunchFailure. A launch
/// from device code runs the child grid on the calling CPU thread before the
/// launching device thread goes on.
void run_grid(const launch_config& config, const device_thread_body& body);

/// A null pointer constant among a launch's arguments (a literal 0 or NULL):
/// it becomes whatever pointer or number the kernel's parameter is, as it
/// would in a call.
struct literal_zero {
    /// The zero or null value of the parameter's type.
    template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value || std::is_pointer<T>::value ||
                                                      std::is_member_pointer<T>::value ||
                                                      std::is_null_pointer<T>::value>>
    constexpr operator T() const noexcept {
        return T();
    }
};

/// What only a null pointer constant converts to.
struct null_pointer_tag;
///@{
/// Tells a null pointer constant from other expressions, unevaluated.
std::true_type null_pointer_probe(null_pointer_tag*);
std::false_type null_pointer_probe(...);
///@}

/// The argument as the launch keeps it: literal_zero for an integral null
/// pointer constant (`Probe` from null_pointer_probe), the argument otherwise.
template <typename Probe, typename Arg>
decltype(auto) launch_argument(Arg&& argument) {
    if constexpr (Probe::value && std::is_integral<std::remove_reference_t<Arg>>::value)
        return literal_zero{};
    else
        return std::forward<Arg>(argument);
}

/// The configuration of a `<<<grid, block, shared_bytes, stream>>>` launch,
/// converted as the chevrons convert it.
inline launch_config chevron_config(dim3 grid, dim3 block, std::size_t shared_bytes = 0, cudaStream_t stream = nullptr) {
    return launch_config{grid, block, shared_bytes, stream};
}

/// Each stored argument as the call receives it: literal_zero as a plain 0
/// where the kernel takes that (an int parameter, a deduced type), as a null
/// pointer or converted zero otherwise.
template <typename Call, typename... Stored>
constexpr bool takes_plain_zeros() {
    return std::is_invocable<const Call&,
                             std::conditional_t<std::is_same<Stored, literal_zero>::value, const int&, const Stored&>...>::value;
}

/// A kernel named at its launch site and the launch's arguments: the body of
/// its device threads.
template <typename Call, typename Arguments>
struct bound_call {
    const Call* call;     ///< the kernel
    Arguments arguments;  ///< the launch's arguments, each thread's by-value parameters copied from them

    /// Runs one device thread.
    static void invoke(const void* context) {
        const auto* bound = static_cast<const bound_call*>(context);
        std::apply(*bound->call, bound->arguments);
    }

    /// Runs the block's threads in order with the kernel inlined: no call
    /// through a pointer per device thread. A thread that waits makes the
    /// runtime set `stop` and run the rest of the block itself.
    static void run_threads(const void* context, block_threads& threads) {
#ifdef QIRCU_HOSTRT_INSTRUMENTED_CODE
        if (threads.instrumented_checks) {
            threads.each_thread = true;
            return;
        }
#endif
#ifdef QIRCU_KERNEL_COMPILER
        if (qircu_hostrt_compiled_block(&invoke, context, &threads)) return;
#endif
        if (threads.race_check) {
            threads.each_thread = true;
            return;
        }
        const bound_call& bound = *static_cast<const bound_call*>(context);
        // The block's own copy: the kernel's stores cannot reach it, so its
        // values stay in registers across the threads.
        const Arguments arguments = bound.arguments;
        const dim3 block = threads.block;
        for (unsigned int z = 0; z < block.z; ++z) {
            threadIdx.z = z;
            for (unsigned int y = 0; y < block.y; ++y) {
                threadIdx.y = y;
                for (unsigned int x = 0; x < block.x; ++x) {
                    threadIdx.x = x;
                    std::apply(*bound.call, arguments);
                    if (threads.stop) return;
                }
            }
        }
    }

    /// The body that run_grid receives.
    device_thread_body body() const {
        return device_thread_body{&invoke, this, &run_threads, launched_kernel_name(*call)};
    }
};

/// Launches a kernel and waits for it; what the translated chevrons,
/// QIRCU_LAUNCH and QIRCU_LAUNCH_EX expand to in the host backend. `call` is
/// the kernel named at the launch site (QIRCU_HOSTRT_KERNEL_CALL), so that
/// template kernels are deduced, overloads resolved and default arguments
/// applied as in a call. The arguments are evaluated and kept once, as the
/// runtime copies them into the launch; every device thread then calls the
/// kernel with them, receiving its own by-value parameters.
template <typename Call, typename... Args>
void launch_call(const Call& call, const launch_config& config, Args&&... args) {
    if (stream_capturing(config.stream)) return capture_call(call, config, std::forward<Args>(args)...);
    using stored = std::tuple<std::decay_t<Args>...>;
    if constexpr (takes_plain_zeros<Call, std::decay_t<Args>...>()) {
        using plain = std::tuple<std::conditional_t<std::is_same<std::decay_t<Args>, literal_zero>::value, int,
                                                    std::decay_t<Args>>...>;
        const bound_call<Call, plain> launch{&call, plain(std::forward<Args>(args)...)};
        run_grid(config, launch.body());
    } else {
        static_assert(std::is_invocable<const Call&, const std::decay_t<Args>&...>::value,
                      "the kernel cannot be called with these launch arguments");
        const bound_call<Call, stored> launch{&call, stored(std::forward<Args>(args)...)};
        run_grid(config, launch.body());
    }
}

/// Body that runs device threads first .. last - 1 of a 1-D grid of `threads`
/// threads together; it must leave exactly what the threads would leave when
/// run one by one.
struct thread_range_body {
    void (*invoke)(const void* context, long long first, long long last, long long threads);  ///< runs a run
    const void* context;  ///< what invoke receives
};

/// Checks and records a 1-D launch like run_grid, then hands runs of
/// consecutive device threads to the body, in parallel. For host twins of
/// kernels whose threads stride through memory: a run can walk the buffer row
/// by row, each thread keeping its own order of operations. `work` estimates
/// the grid's cost in simple element updates; small grids run on the caller's
/// thread.
void run_grid_ranges(dim3 grid, dim3 block, long long work, thread_range_body body);

/// As run_grid_ranges, but hands out contiguous runs of the `elements`
/// elements of the buffer the grid covers: for host twins whose every element
/// can be computed on its own, whatever device thread owns it.
void run_grid_element_ranges(dim3 grid, dim3 block, long long elements, long long work, thread_range_body body);

/// A host twin and its arguments, bound as a thread_range_body.
template <typename... Params>
struct bound_ranges {
    void (*ranges)(long long, long long, long long, Params...);  ///< the twin
    std::tuple<std::decay_t<Params>...> arguments;                ///< its arguments
    /// The body that calls the twin on a run.
    thread_range_body body() const {
        return thread_range_body{[](const void* context, long long first, long long last, long long threads) {
                                     const auto* bound = static_cast<const bound_ranges*>(context);
                                     std::apply([&](const auto&... a) { bound->ranges(first, last, threads, a...); },
                                                bound->arguments);
                                 },
                                 this};
    }
};

/// Launches `ranges` over the grid's device threads in runs (see
/// run_grid_ranges); `ranges` takes the run and the total thread count, then
/// the kernel's own arguments.
template <typename... Params, typename... Args>
void launch_thread_ranges(dim3 grid, dim3 block, long long work,
                          void (*ranges)(long long, long long, long long, Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    const bound_ranges<Params...> launch{ranges, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid_ranges(grid, block, work, launch.body());
}

/// Launches `ranges` over contiguous runs of the buffer's elements (see
/// run_grid_element_ranges); `ranges` takes the run of elements and the total
/// thread count, then the kernel's own arguments.
template <typename... Params, typename... Args>
void launch_element_ranges(dim3 grid, dim3 block, long long elements, long long work,
                           void (*ranges)(long long, long long, long long, Params...), Args&&... args) {
    static_assert(sizeof...(Params) == sizeof...(Args), "kernel launched with the wrong number of arguments");
    const bound_ranges<Params...> launch{ranges, std::tuple<std::decay_t<Params>...>(std::forward<Args>(args)...)};
    run_grid_element_ranges(grid, block, elements, work, launch.body());
}

}  // namespace qircu_hostrt


/// The kernel named at a launch site, called as a call there would call it:
/// a generic lambda that the launch calls once per device thread, named by the
/// site's text. It holds a copy of what names the kernel (a function pointer
/// variable, say), so that a launch captured into a graph outlives the variable.
#define QIRCU_HOSTRT_KERNEL_CALL(kernel)                                                               \
    ::qircu_hostrt::name_kernel(                                                                       \
        #kernel, [=](const auto&... qircu_hostrt_arguments) -> decltype((kernel)(qircu_hostrt_arguments...)) { \
            return (kernel)(qircu_hostrt_arguments...);                                                \
        })

/// One launch argument, a null pointer constant kept as such.
#define QIRCU_HOSTRT_ARGUMENT(argument) \
    ::qircu_hostrt::launch_argument<decltype(::qircu_hostrt::null_pointer_probe(argument))>(argument)

///@{
/// QIRCU_HOSTRT_ARGUMENTS(a, b, ...): ", QIRCU_HOSTRT_ARGUMENT(a), ..." for up to 32 arguments.
#define QIRCU_HOSTRT_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, count, ...) count
#define QIRCU_HOSTRT_COUNT(...) QIRCU_HOSTRT_COUNT_(__VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define QIRCU_HOSTRT_CONCAT_(a, b) a##b
#define QIRCU_HOSTRT_CONCAT(a, b) QIRCU_HOSTRT_CONCAT_(a, b)
#define QIRCU_HOSTRT_EACH_1(a) , QIRCU_HOSTRT_ARGUMENT(a)
#define QIRCU_HOSTRT_EACH_2(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_1(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_3(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_2(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_4(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_3(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_5(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_4(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_6(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_5(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_7(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_6(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_8(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_7(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_9(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_8(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_10(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_9(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_11(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_10(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_12(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_11(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_13(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_12(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_14(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_13(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_15(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_14(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_16(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_15(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_17(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_16(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_18(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_17(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_19(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_18(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_20(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_19(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_21(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_20(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_22(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_21(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_23(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_22(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_24(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_23(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_25(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_24(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_26(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_25(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_27(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_26(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_28(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_27(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_29(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_28(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_30(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_29(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_31(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_30(__VA_ARGS__)
#define QIRCU_HOSTRT_EACH_32(a, ...) , QIRCU_HOSTRT_ARGUMENT(a) QIRCU_HOSTRT_EACH_31(__VA_ARGS__)
#define QIRCU_HOSTRT_ARGUMENTS(...) \
    __VA_OPT__(QIRCU_HOSTRT_CONCAT(QIRCU_HOSTRT_EACH_, QIRCU_HOSTRT_COUNT(__VA_ARGS__))(__VA_ARGS__))
///@}

#endif
