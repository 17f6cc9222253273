// What blocks compiled by the kernel compiler call in the runtime: the hook
// that the compiler replaces (and that answers "not compiled" where it has not
// run), the per-thread slots of a block's threads, and the failure of a block
// whose threads stopped at different barriers.
#include "qircu_hostrt_launch.hpp"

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

}  // namespace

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

extern "C" void qircu_hostrt_diverged_block() { throw qircu_hostrt::diverged_block{}; }
