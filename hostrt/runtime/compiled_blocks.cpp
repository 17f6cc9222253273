// What blocks compiled by the kernel compiler call in the runtime: the hook
// that the compiler replaces (and that answers "not compiled" where it has not
// run), the per-thread slots of a block's threads, the exchange of a warp
// operation's values between the lanes that stand at it, the failure of a
// block whose threads stopped at different barriers, and what blocks built
// with the checks' instrumentation tell the checks.
#include "block.hpp"
#include "check_race.hpp"
#include "checks.hpp"
#include "qircu_hostrt_device.hpp"
#include "qircu_hostrt_launch.hpp"
#include "tuning.hpp"
#include "warp_lanes.hpp"

#include <cstddef>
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

// The kernel compiler's blocks read it there.
static_assert(offsetof(block_threads, barrier_check) == 13 && offsetof(block_threads, race_check) == 14,
              "the compiled blocks' view of block_threads");

// Whether every lane of a group receives the same result, which then depends
// on the group and the signedness asked for alone: the reductions, and a
// ballot where each lane's mask is its group.
bool shared_by_group(warp_kind kind) {
    return kind == warp_kind::ballot || (kind >= warp_kind::reduce_add && kind <= warp_kind::reduce_xor);
}

// The results of the lanes of one warp (`lanes` of them from `first`) at
// operation `kind`, or false when a lane of some mask never comes. A result
// that the lanes of a group share is computed once a group, when `share`.
template <bool share>
bool exchange_warp(warp_kind kind, int operation, unsigned int first, unsigned int lanes, const int* state,
                   const unsigned long long* values, const unsigned int* masks, const int* parameters,
                   const int* widths, unsigned long long* received) {
    unsigned int present = 0;  // the lanes at the operation
    unsigned int live = 0;
    for (unsigned int k = 0; k < lanes; ++k) {
        if (state[first + k] == operation) present |= 1u << k;
        if (state[first + k] != -1) live |= 1u << k;
    }
    unsigned int shared_group = 0;  // none: a group is never empty
    bool shared_signed = false;
    unsigned long long shared = 0;
    for (unsigned int k = 0; k < lanes; ++k) {
        if (!(present >> k & 1u)) continue;
        const unsigned int mask = masks[first + k];
        // A lane of the mask that runs on elsewhere never comes: a GPU would hang.
        if ((mask & live & ~present) != 0) return false;
        // Lanes that have returned or stand elsewhere do not take part.
        const unsigned int group = (mask & present) | (1u << k);
        const int parameter = parameters[first + k];
        if (share && group == shared_group && (parameter != 0) == shared_signed) {
            received[first + k] = shared;
            continue;
        }
        received[first + k] = lane_result(kind, values + first, group, group, k, parameter, widths[first + k]);
        shared_group = group;
        shared_signed = parameter != 0;
        shared = received[first + k];
    }
    return true;
}

}  // namespace

/// Passes of polling loops on this CPU thread.
thread_local unsigned int memory_polls = 0;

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
    const auto k = static_cast<warp_kind>(kind);
    const auto exchange = shared_by_group(k) ? exchange_warp<true> : exchange_warp<false>;
    for (unsigned int first = 0; first < threads; first += 32) {
        const unsigned int lanes = threads - first < 32 ? threads - first : 32;
        if (!exchange(k, operation, first, lanes, state, values, masks, parameters, widths, received)) return false;
    }
    return true;
}

extern "C" void qircu_hostrt_polled(const void*) {
    // A count of its own: the atomics' and fences' count follows one address
    // and starts again at another, which the loop may touch in between.
    if (++qircu_hostrt::memory_polls % qircu_hostrt::tuning::memory_polls_before_yield == 0) qircu_hostrt::yield_after_polls();
}

extern "C" void qircu_hostrt_diverged_block() { throw qircu_hostrt::diverged_block{}; }

// The thread whose accesses the instrumentation reports next: the checks
// name it from threadIdx, as on the fiber path.
extern "C" void qircu_hostrt_checked_thread(unsigned int x, unsigned int y, unsigned int z) { threadIdx = uint3{x, y, z}; }

extern "C" void qircu_hostrt_checked_barrier() {
    if (qircu_hostrt::check_on(qircu_hostrt::check::race)) qircu_hostrt::race_barrier_completed();
}

// A __syncwarp orders the accesses of the warps whose lanes stand at it.
extern "C" void qircu_hostrt_checked_warp_operation(int kind, int operation, unsigned int threads, const int* state) {
    using namespace qircu_hostrt;
    if (static_cast<warp_kind>(kind) != warp_kind::sync || !check_on(check::race)) return;
    for (unsigned int first = 0; first < threads; first += 32) {
        const unsigned int end = threads - first < 32 ? threads : first + 32;
        for (unsigned int t = first; t < end; ++t)
            if (state[t] == operation) {
                race_warp_synced(first / 32);
                break;
            }
    }
}
