// What blocks compiled by the kernel compiler call in the runtime: the hook
// that the compiler replaces (and that answers "not compiled" where it has not
// run), the per-thread slots of a block's threads, the exchange of a warp
// operation's values between the lanes that stand at it, and the failure of a
// block whose threads stopped at different barriers.
#include "qircu_hostrt_device.hpp"
#include "qircu_hostrt_launch.hpp"
#include "tuning.hpp"

#include <cstdlib>
#include <new>

namespace qircu_hostrt {
namespace {

// One CPU thread runs one compiled block at a time: its slots are kept and
// grown, never shrunk, so that a steady run of launches allocates nothing.
struct slot_storage {
    void* bytes = nullptr;
    std::size_t capacity = 0;
    ~slot_storage() { std::free(bytes); }
};

thread_local slot_storage block_slots;

// What the lanes of one warp that stand at a warp operation exchange.
struct warp_lanes {
    unsigned int present;  // the lanes at the operation
    const unsigned long long* values;
    const unsigned int* masks;
    const int* parameters;
    const int* widths;
};

// The 32-bit reduction of the lanes of `group`, compared as signed or unsigned.
unsigned int reduce_group(const warp_lanes& w, unsigned int group, warp_kind kind, bool is_signed) {
    bool first = true;
    unsigned int result = 0;
    for (unsigned int k = 0; k < 32; ++k) {
        if (!(group >> k & 1u)) continue;
        const auto v = static_cast<unsigned int>(w.values[k]);
        if (first) {
            result = v;
            first = false;
            continue;
        }
        const bool less = is_signed ? static_cast<int>(v) < static_cast<int>(result) : v < result;
        switch (kind) {
            case warp_kind::reduce_add: result += v; break;
            case warp_kind::reduce_min: result = less ? v : result; break;
            case warp_kind::reduce_max: result = (!less && v != result) ? v : result; break;
            case warp_kind::reduce_and: result &= v; break;
            case warp_kind::reduce_or: result |= v; break;
            case warp_kind::reduce_xor: result ^= v; break;
            default: break;
        }
    }
    return result;
}

// What lane `lane` receives: the operation over the lanes of its mask that
// stand at it (lanes that have returned or stand elsewhere do not take part).
unsigned long long lane_result(const warp_lanes& w, warp_kind kind, unsigned int lane) {
    const unsigned int group = (w.masks[lane] & w.present) | (1u << lane);
    int width = w.widths[lane];
    if (width < 1 || width > 32 || (width & (width - 1)) != 0) width = 32;
    const unsigned int segment = static_cast<unsigned int>(width);
    const unsigned int base = lane & ~(segment - 1);
    const unsigned int offset = lane - base;
    const auto p = static_cast<unsigned int>(w.parameters[lane]);
    const unsigned long long own = w.values[lane];
    unsigned int source = lane;
    switch (kind) {
        case warp_kind::sync:
            return 0;
        case warp_kind::match_any:
        case warp_kind::match_all: {
            unsigned int same = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && w.values[k] == own) same |= 1u << k;
            if (kind == warp_kind::match_any) return same;
            return same == group ? group : 0u;
        }
        case warp_kind::reduce_add:
        case warp_kind::reduce_min:
        case warp_kind::reduce_max:
        case warp_kind::reduce_and:
        case warp_kind::reduce_or:
        case warp_kind::reduce_xor:
            return reduce_group(w, group, kind, w.parameters[lane] != 0);
        case warp_kind::ballot: {
            unsigned int votes = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && w.values[k] != 0) votes |= 1u << k;
            return votes & group;
        }
        case warp_kind::shuffle:
            source = base + (p & (segment - 1));
            break;
        case warp_kind::shuffle_up:
            if (offset >= p) source = lane - p;
            break;
        case warp_kind::shuffle_down:
            if (p < segment && offset + p < segment) source = lane + p;
            break;
        case warp_kind::shuffle_xor:
            source = lane ^ p;
            if (source >= base + segment) source = lane;
            break;
    }
    return (group >> source & 1u) ? w.values[source] : own;
}

}  // namespace

/// Passes of polling loops on this CPU thread.
thread_local unsigned int memory_polls = 0;

/// Thrown out of a compiled block whose threads stopped at different barriers:
/// the launch fails as a divergent block fails it on the fiber path.
struct diverged_block {};

}  // namespace qircu_hostrt

extern "C" bool qircu_hostrt_compiled_block(void (*)(const void*), const void*, qircu_hostrt::block_threads*) {
    return false;
}

extern "C" void* qircu_hostrt_block_slots(std::size_t bytes) {
    qircu_hostrt::slot_storage& slots = qircu_hostrt::block_slots;
    if (bytes > slots.capacity) {
        constexpr std::size_t line = 64;
        const std::size_t capacity = (bytes + line - 1) / line * line;
        void* grown = std::aligned_alloc(line, capacity);
        if (grown == nullptr) throw std::bad_alloc();
        std::free(slots.bytes);
        slots.bytes = grown;
        slots.capacity = capacity;
    }
    return slots.bytes;
}

extern "C" bool qircu_hostrt_warp_exchange(int kind, int operation, unsigned int threads, const int* state,
                                           const unsigned long long* values, const unsigned int* masks,
                                           const int* parameters, const int* widths, unsigned long long* received) {
    using namespace qircu_hostrt;
    for (unsigned int first = 0; first < threads; first += 32) {
        const unsigned int lanes = threads - first < 32 ? threads - first : 32;
        warp_lanes w{0, values + first, masks + first, parameters + first, widths + first};
        unsigned int live = 0;
        for (unsigned int k = 0; k < lanes; ++k) {
            if (state[first + k] == operation) w.present |= 1u << k;
            if (state[first + k] != -1) live |= 1u << k;
        }
        for (unsigned int k = 0; k < lanes; ++k) {
            if (!(w.present >> k & 1u)) continue;
            // A lane of the mask that runs on elsewhere never comes: a GPU would hang.
            if ((w.masks[k] & live & ~w.present) != 0) return false;
            received[first + k] = lane_result(w, static_cast<warp_kind>(kind), k);
        }
    }
    return true;
}

extern "C" void qircu_hostrt_polled(const void*) {
    // A count of its own: the atomics' and fences' count follows one address
    // and starts again at another, which the loop may touch in between.
    if (++qircu_hostrt::memory_polls % qircu_hostrt::tuning::memory_polls_before_yield == 0) qircu_hostrt::yield_after_polls();
}

extern "C" void qircu_hostrt_diverged_block() { throw qircu_hostrt::diverged_block{}; }
