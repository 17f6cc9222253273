// Failing every runtime call of an operation in turn, on the CPU stand-in.
#ifndef QIRCU_FAULT_SWEEP_HPP
#define QIRCU_FAULT_SWEEP_HPP

#include "qircu_hostrt_control.hpp"

#include <cstddef>
#include <functional>

namespace qircu_test {

// Allocations, copies and launches made by one run of an operation.
struct call_tally {
    std::size_t malloc = 0, memcpy = 0, launch = 0;
    std::size_t total() const { return malloc + memcpy + launch; }
};

// The calls of each kind that f() makes.
inline call_tally count_calls(const std::function<void()>& f) {
    using qircu_hostrt::call_count;
    using qircu_hostrt::runtime_call;
    const call_tally before{call_count(runtime_call::malloc), call_count(runtime_call::memcpy),
                            call_count(runtime_call::launch)};
    f();
    return {call_count(runtime_call::malloc) - before.malloc, call_count(runtime_call::memcpy) - before.memcpy,
            call_count(runtime_call::launch) - before.launch};
}

// For every call counted in `calls`: prepare(), then run() with just that
// call failing with `error`, then check(kind, n) for the n-th call of its kind.
inline void for_each_fault(const call_tally& calls, cudaError_t error, const std::function<void()>& prepare,
                           const std::function<void()>& run,
                           const std::function<void(qircu_hostrt::runtime_call, std::size_t)>& check) {
    using qircu_hostrt::runtime_call;
    const std::pair<runtime_call, std::size_t> kinds[] = {{runtime_call::malloc, calls.malloc},
                                                          {runtime_call::memcpy, calls.memcpy},
                                                          {runtime_call::launch, calls.launch}};
    for (const auto& kind : kinds) {
        for (std::size_t n = 1; n <= kind.second; ++n) {
            prepare();
            qircu_hostrt::inject_fault(kind.first, static_cast<int>(n), error);
            run();
            check(kind.first, n);
        }
    }
}

}  // namespace qircu_test

#endif
