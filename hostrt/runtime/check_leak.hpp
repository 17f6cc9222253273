// The leak check: device memory (arrays' storage too), streams, events,
// graphs, executable graphs, texture and surface objects, tracked from the
// API call that made them, with its caller, to the one that destroyed them.
// What is alive at cudaDeviceReset (of that device) or at exit is reported.
#ifndef QIRCU_HOSTRT_CHECK_LEAK_HPP
#define QIRCU_HOSTRT_CHECK_LEAK_HPP

#include "checks.hpp"
#include "qircu_hostrt.hpp"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qircu_hostrt {

enum class tracked : unsigned char { memory, stream, event, graph, graph_exec, texture, surface };

void note_made(tracked kind, std::uintptr_t handle, std::size_t bytes, const char* api, const void* caller);
void note_gone(tracked kind, std::uintptr_t handle);
// Reports what is alive on `device` (every device for device < 0) and forgets it.
void report_leaks(int device);

template <typename Handle>
std::uintptr_t handle_value(Handle h) {
    if constexpr (std::is_pointer<Handle>::value)
        return reinterpret_cast<std::uintptr_t>(h);
    else
        return static_cast<std::uintptr_t>(h);
}

// The hooks of the API calls: `result` passed through; on success the
// resource in *made is tracked, or `gone` forgotten.
template <typename Handle>
cudaError_t noted_made(cudaError_t result, tracked kind, const Handle* made, std::size_t bytes, const char* api,
                       const void* caller) {
    if (result == cudaSuccess && check_on(check::leak) && made != nullptr && *made != Handle{})
        note_made(kind, handle_value(*made), bytes, api, caller);
    return result;
}

template <typename Handle>
cudaError_t noted_gone(cudaError_t result, tracked kind, Handle gone) {
    if (result == cudaSuccess && check_on(check::leak)) note_gone(kind, handle_value(gone));
    return result;
}

}  // namespace qircu_hostrt

// The hook of an API call that makes a resource, in the call itself: its
// return address is the fallback caller.
#define QIRCU_HOSTRT_NOTED_MADE(result, kind, made, bytes, api) \
    ::qircu_hostrt::noted_made(result, ::qircu_hostrt::tracked::kind, made, bytes, api, __builtin_return_address(0))

#endif
