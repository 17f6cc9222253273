// Fibers: execution contexts that one CPU thread switches between, so that a
// device thread can wait at a barrier while the others of its block run.
#ifndef QIRCU_HOSTRT_FIBER_HPP
#define QIRCU_HOSTRT_FIBER_HPP

#include <cstddef>

namespace qircu_hostrt::fiber {

struct stack;

// A suspended context: a fiber, or the CPU thread's own stack.
struct context {
    void* stack_pointer = nullptr;
    // The fiber stack it runs on, null for the CPU thread's own stack.
    stack* runs_on = nullptr;
    // Prepared and never yet switched to.
    bool fresh = false;
    // What the sanitizers need to follow a switch.
    const void* stack_bottom = nullptr;
    std::size_t stack_size = 0;
    void* asan_fake_stack = nullptr;
    void* tsan_fiber = nullptr;
};

// A stack of at least `bytes` from the calling CPU thread's cache; null when
// none can be mapped. Cached stacks of another size are unmapped.
stack* acquire_stack(std::size_t bytes);
// Returns a stack to the cache; nothing may still run on it.
void release_stack(stack* s);

// Prepares `fresh` to run entry(argument) on `s` when first switched to;
// entry must never return, it leaves through leave().
void prepare(context& fresh, stack* s, void (*entry)(void*), void* argument);

// Makes `self` describe the calling CPU thread's own stack, before it first
// switches away.
void adopt_thread(context& self);

// The first thing a fresh fiber's entry does.
void entered();

// Suspends `from` and resumes `to`; returns when a switch comes back to `from`.
void switch_to(context& from, context& to);

// Resumes `to` for good: the calling fiber never runs again.
[[noreturn]] void leave(context& from, context& to);

// The inaccessible region below the fiber stack that the calling CPU thread
// runs on now; empty (begin == end == null) on the CPU thread's own stack.
struct guard_region {
    const char* begin;
    const char* end;
};
guard_region running_stack_guard();

// Opens the reserve at the top of the running fiber stack's guard region
// (tuning::stack_reserve_bytes): the guard shrinks below it until the stack
// is released. False on the CPU thread's own stack, or when it is open
// already. Safe in a signal handler.
bool open_running_reserve();

// The stack the calling CPU thread runs on now, [low, high): the fiber
// stack's usable bytes, or the CPU thread's own stack.
struct stack_range {
    const char* low;
    const char* high;
};
stack_range running_stack();

}  // namespace qircu_hostrt::fiber

#endif
