#include "fiber.hpp"

#include "tuning.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QIRCU_HOSTRT_VALGRIND 1
#endif

#if !defined(__x86_64__)
#error "the stand-in's fibers switch stacks in x86-64 assembly"
#endif

// switch_stack(save, load): pushes the callee-saved registers, stores the
// stack pointer through `save`, loads `load`, pops the registers saved there
// and returns to the address found there. A suspended fiber was suspended by
// the same call chain that suspends the running one, so the return predictor
// finds the return addresses it expects. Device code leaves the
// floating-point control state alone, so it is not switched.
//
// jump_stack(save, load): the same, but jumps to the return address: for the
// first switch to a fresh fiber (into fiber_start) and for a fiber that leaves
// for good from a call chain of its own. A return would miss the return
// predictor there; a jump is predicted from where it went before.
//
// fiber_start: calls the entry held in r12 with the argument in r13, and
// marks the outermost frame for unwinders and debuggers.
asm(R"(
    .macro qircu_hostrt_swap_stacks
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    .endm

    .text
    .p2align 4
    .globl qircu_hostrt_switch_stack
    .hidden qircu_hostrt_switch_stack
    .type qircu_hostrt_switch_stack, @function
qircu_hostrt_switch_stack:
    .cfi_startproc
    qircu_hostrt_swap_stacks
    retq
    .cfi_endproc
    .size qircu_hostrt_switch_stack, .-qircu_hostrt_switch_stack

    .p2align 4
    .globl qircu_hostrt_jump_stack
    .hidden qircu_hostrt_jump_stack
    .type qircu_hostrt_jump_stack, @function
qircu_hostrt_jump_stack:
    .cfi_startproc
    qircu_hostrt_swap_stacks
    popq %rax
    jmpq *%rax
    .cfi_endproc
    .size qircu_hostrt_jump_stack, .-qircu_hostrt_jump_stack

    .p2align 4
    .globl qircu_hostrt_fiber_start
    .hidden qircu_hostrt_fiber_start
    .type qircu_hostrt_fiber_start, @function
qircu_hostrt_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r13, %rdi
    callq *%r12
    ud2
    .cfi_endproc
    .size qircu_hostrt_fiber_start, .-qircu_hostrt_fiber_start
)");

extern "C" void qircu_hostrt_switch_stack(void** save, void* load);
extern "C" void qircu_hostrt_jump_stack(void** save, void* load);
extern "C" void qircu_hostrt_fiber_start();

namespace qircu_hostrt::fiber {

struct stack {
    void* mapping;       // guard region and stack
    std::size_t mapped;  // bytes of the mapping
    char* bottom;        // lowest usable byte
    std::size_t size;
    unsigned int valgrind_id;
    void* tsan_fiber;
    std::size_t color;  // bytes left free above the first frame
    bool reserve_open;  // the top of the guard region is accessible
};

namespace {

void destroy(stack* s) {
#if defined(QIRCU_HOSTRT_VALGRIND)
    VALGRIND_STACK_DEREGISTER(s->valgrind_id);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(s->tsan_fiber);
#endif
    munmap(s->mapping, s->mapped);
    delete s;
}

// Stacks outlive the fibers that ran on them: each CPU thread keeps its own.
struct stack_cache {
    std::vector<stack*> free;
    ~stack_cache() {
        for (stack* s : free) destroy(s);
    }
};

thread_local stack_cache cache;
thread_local std::size_t stacks_made = 0;
// The fiber stack the CPU thread runs on now, null for its own.
thread_local stack* running = nullptr;

// The context being left by the switch in progress: the switched-to side
// learns the stack it came from, for AddressSanitizer.
thread_local context* leaving = nullptr;

void note_arrival(void* fake_stack) {
#if defined(__SANITIZE_ADDRESS__)
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    if (leaving != nullptr) {
        leaving->stack_bottom = bottom;
        leaving->stack_size = size;
    }
#else
    (void)fake_stack;
#endif
}

// Switches stacks from a suspension to `to`, through its first entry if it is fresh.
inline void resume(context& from, context& to) {
    if (to.fresh) {
        to.fresh = false;
        qircu_hostrt_jump_stack(&from.stack_pointer, to.stack_pointer);
    } else {
        qircu_hostrt_switch_stack(&from.stack_pointer, to.stack_pointer);
    }
}

}  // namespace

stack* acquire_stack(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t size = (bytes + tuning::fiber_runtime_frames_bytes + page - 1) / page * page;
    if (!cache.free.empty() && cache.free.back()->size != size + page) {
        // The stack size limit changed: stacks of the old size are not used again.
        for (stack* s : cache.free) destroy(s);
        cache.free.clear();
    }
    if (!cache.free.empty()) {
        stack* s = cache.free.back();
        cache.free.pop_back();
        return s;
    }
    const std::size_t guard = (tuning::stack_guard_bytes + page - 1) / page * page;
    // One page more than the stack: the colour below comes out of it.
    const std::size_t mapped = guard + size + page;
    void* mapping = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    // An overflow faults in the guard region instead of writing into another
    // fiber's stack; the fault handler tells it from other faults by its address.
    mprotect(mapping, guard, PROT_NONE);
    // Stack tops a whole number of pages apart would share one set of the
    // first-level cache; each stack starts its frames a different number of
    // lines below its top, so that a block's hot frames spread over all sets.
    const std::size_t color = (stacks_made++ % (page / 64)) * 64;
    stack* s = new stack{mapping, mapped, static_cast<char*>(mapping) + guard, size + page, 0, nullptr, color, false};
#if defined(QIRCU_HOSTRT_VALGRIND)
    s->valgrind_id = VALGRIND_STACK_REGISTER(s->bottom, s->bottom + s->size);
#endif
#if defined(__SANITIZE_THREAD__)
    s->tsan_fiber = __tsan_create_fiber(0);
#endif
    return s;
}

void release_stack(stack* s) {
    if (s->reserve_open) {
        mprotect(s->bottom - tuning::stack_reserve_bytes, tuning::stack_reserve_bytes, PROT_NONE);
        s->reserve_open = false;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Frames abandoned on it may have left poisoned red zones behind.
    __asan_unpoison_memory_region(s->bottom, s->size);
#endif
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's state per fiber is large: keep none beyond their block.
    destroy(s);
#else
    cache.free.push_back(s);
#endif
}

void prepare(context& fresh, stack* s, void (*entry)(void*), void* argument) {
    // Six saved registers and a return address; fiber_start then finds the
    // stack 16-byte aligned for its call, as the ABI requires.
    auto top = reinterpret_cast<std::uintptr_t>(s->bottom + s->size - s->color) & ~std::uintptr_t(15);
    auto* frame = reinterpret_cast<void**>(top - 72);
    frame[0] = nullptr;                                               // r15
    frame[1] = nullptr;                                               // r14
    frame[2] = argument;                                              // r13
    frame[3] = reinterpret_cast<void*>(entry);                        // r12
    frame[4] = nullptr;                                               // rbx
    frame[5] = nullptr;                                               // rbp
    frame[6] = reinterpret_cast<void*>(&qircu_hostrt_fiber_start);  // return address
    fresh.stack_pointer = frame;
    fresh.runs_on = s;
    fresh.stack_bottom = s->bottom;
    fresh.stack_size = s->size;
    fresh.asan_fake_stack = nullptr;
    fresh.tsan_fiber = s->tsan_fiber;
    fresh.fresh = true;
}

void adopt_thread(context& self) {
    self = context{};
#if defined(__SANITIZE_THREAD__)
    self.tsan_fiber = __tsan_get_current_fiber();
#endif
}

void entered() { note_arrival(nullptr); }

void switch_to(context& from, context& to) {
    leaving = &from;
    from.runs_on = running;
    running = to.runs_on;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(&from.asan_fake_stack, to.stack_bottom, to.stack_size);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(to.tsan_fiber, 0);
#endif
    resume(from, to);
    note_arrival(from.asan_fake_stack);
}

void leave(context& from, context& to) {
    leaving = &from;
    running = to.runs_on;
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(nullptr, to.stack_bottom, to.stack_size);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(to.tsan_fiber, 0);
#endif
    to.fresh = false;
    qircu_hostrt_jump_stack(&from.stack_pointer, to.stack_pointer);
    __builtin_unreachable();
}

guard_region running_stack_guard() {
    const stack* s = running;
    if (s == nullptr) return guard_region{nullptr, nullptr};
    return guard_region{static_cast<const char*>(s->mapping),
                        s->bottom - (s->reserve_open ? tuning::stack_reserve_bytes : 0)};
}

bool open_running_reserve() {
    stack* s = running;
    if (s == nullptr || s->reserve_open) return false;
    if (mprotect(s->bottom - tuning::stack_reserve_bytes, tuning::stack_reserve_bytes, PROT_READ | PROT_WRITE) != 0)
        return false;
    s->reserve_open = true;
    return true;
}

stack_range running_stack() {
    if (const stack* s = running) return stack_range{s->bottom, s->bottom + s->size};
    // The CPU thread's own stack, asked once.
    thread_local stack_range own{nullptr, nullptr};
    if (own.low == nullptr) {
        pthread_attr_t attributes;
        void* low = nullptr;
        std::size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstack(&attributes, &low, &size);
            pthread_attr_destroy(&attributes);
        }
        own = stack_range{static_cast<const char*>(low), static_cast<const char*>(low) + size};
    }
    return own;
}

}  // namespace qircu_hostrt::fiber
