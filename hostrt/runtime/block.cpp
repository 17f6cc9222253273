// The block scheduler: a block's threads, its barriers and what they wait for.
//
// A block's threads first run one after the other on the CPU thread that owns
// the block, each to completion, in a loop compiled with the kernel inlined
// where the launch names it. When a device thread must wait (a barrier or a
// warp operation that the others have not reached), the block turns
// cooperative: the waiting thread keeps the CPU thread's own stack and every
// remaining thread runs as a fiber. A thread that waits switches straight to
// the next one that can run, in the order they became ready; the scheduler
// fiber only starts the block and finishes it once none can run. The later
// blocks of a launch whose threads wait start cooperative. A block in which no
// thread can go on fails its launch.
//
// The memory and barrier checks keep that loop (or the kernel compiler's
// block): a guard-page fault in it, which threadIdx cannot name the thread
// of, or a compiled block whose threads stopped apart, has the block run
// again one call per thread, where the check names them.
#include "block.hpp"
#include "check_init.hpp"
#include "check_memory.hpp"
#include "check_race.hpp"
#include "check_sync.hpp"
#include "fiber.hpp"
#include "qircu_hostrt_barrier.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <chrono>
#include <csetjmp>
#include <thread>

namespace qircu_hostrt {
namespace {

// The barrier has completed: its waiters run next, in the order they arrived,
// after any thread that is ready already.
void release_barrier_waiters(block_run& b, unsigned int waiters) {
    ++b.barriers_completed;
    block_storage& s = b.storage;
    if (b.ready_count == 0) {
        s.ready.swap(s.barrier_waiters);
        b.ready_head = 0;
        b.ready_tail = waiters;
        b.ready_count = waiters;
        return;
    }
    for (unsigned int k = 0; k < waiters; ++k) queue_ready(b, s.barrier_waiters[k]);
}

// The barrier being gathered completes with the `waiters` that wait at it.
void complete_barrier(block_run& b, unsigned int waiters) {
    b.completed_count = b.count;
    b.completed_all = b.all;
    b.completed_any = b.any;
    b.arrived = 0;
    b.count = 0;
    b.all = 1;
    b.any = 0;
    release_barrier_waiters(b, waiters);
}

// As the hardware counts them, a thread that has returned no longer holds
// up the barrier or the warp operations the others wait at.
void mark_exited(block_run& b, unsigned int t) {
    b.storage.threads[t].state = thread_state::exited;
    ++b.exited;
    b.storage.warp_exited[t / 32] |= 1u << (t % 32);
    if (b.arrived != 0 && b.arrived == b.size - b.exited) {
        if (check_on(check::sync) &&
            !waiting_barrier_sites_agree(&b, b.block, b.storage.barrier_waiters.data(), b.arrived, b.storage.warp_exited))
            fail_block(b, cudaErrorLaunchFailure);
        if (check_on(check::race)) race_barrier_completed();
        complete_barrier(b, b.arrived);
    }
    settle_warp_operations(b, t / 32);
    settle_convergence(b, t / 32);
}

void run_device_thread(block_run& b) {
    try {
        b.body->invoke(b.body->context);
        if (deferred_device_fault != cudaSuccess) {
            fail_block(b, deferred_device_fault);
            deferred_device_fault = cudaSuccess;
        }
    } catch (...) {
        // A trap on a GPU (or a thread of a failed block unwinding): the
        // launch fails, the process goes on.
        fail_block(b, cudaErrorLaunchFailure);
    }
}

void release_stack_of(device_thread& d) {
    if (d.stack == nullptr) return;
    fiber::release_stack(d.stack);
    d.stack = nullptr;
}

// Readies the threads whose wait_until condition now holds; false when none does.
bool wake_satisfied_conditions(block_run& b) {
    bool woke = false;
    for (unsigned int t = 0; t < b.size; ++t) {
        device_thread& d = b.storage.threads[t];
        if (d.state == thread_state::at_condition && d.condition(d.condition_context)) {
            make_ready(b, t);
            woke = true;
        }
    }
    return woke;
}

[[noreturn]] void fiber_thread_main(void* argument);

// The thread to run next, in order: the ready ones as they became ready, then
// the unstarted ones (made fibers here), then those whose condition now holds;
// b.size when none can run or the block has failed.
unsigned int next_to_run(block_run& b) {
    block_storage& s = b.storage;
    while (!b.failed) {
        if (b.ready_count != 0) {
            const unsigned int next = s.ready[b.ready_head];
            b.ready_head = b.ready_head + 1 == b.size ? 0 : b.ready_head + 1;
            --b.ready_count;
            return next;
        }
        if (b.next_unstarted < b.size) {
            const unsigned int next = b.next_unstarted++;
            device_thread& d = s.threads[next];
            d.stack = fiber::acquire_stack(device_thread_stack_bytes());
            if (d.stack == nullptr) {
                b.failed = true;
                break;
            }
            fiber::prepare(d.context, d.stack, &fiber_thread_main, &b);
            return next;
        }
        if (!wake_satisfied_conditions(b)) break;  // all have returned, or the rest wait for what can never come
    }
    return b.size;
}

// Starts loading what the switch after this one touches: the record of the
// thread that runs after the next one and the frame its stack resumes with.
// A block's records and stacks outgrow the first-level cache.
void prefetch_following(const block_run& b) {
    if (b.ready_count == 0) return;
    const device_thread& following = b.storage.threads[b.storage.ready[b.ready_head]];
    __builtin_prefetch(&following);
    if (following.context.stack_pointer != nullptr) __builtin_prefetch(following.context.stack_pointer);
}

// Switches from `from` straight to the next thread that can run, without a
// round trip through the scheduler; to the scheduler, which finishes the
// block, when none can. Returns when a switch comes back to `from`.
}  // namespace

void switch_to_next(block_run& b, fiber::context& from) {
    const unsigned int next = next_to_run(b);
    if (next == b.size) {
        fiber::switch_to(from, b.scheduler);
        return;
    }
    threadIdx = b.storage.threads[next].index;
    prefetch_following(b);
    fiber::switch_to(from, context_of(b, next));
}

namespace {


// A fiber's device thread has returned: it keeps its stack until the block
// ends (nothing may be unmapped under the running fiber) and hands on.
[[noreturn]] void leave_to_next(block_run& b, fiber::context& from) {
    const unsigned int next = next_to_run(b);
    if (next == b.size) fiber::leave(from, b.scheduler);
    threadIdx = b.storage.threads[next].index;
    fiber::leave(from, context_of(b, next));
}

[[noreturn]] void fiber_thread_main(void* argument) {
    fiber::entered();
    block_run& b = *static_cast<block_run*>(argument);
    const unsigned int self = running_thread(b);
    run_device_thread(b);
    mark_exited(b, self);
    leave_to_next(b, b.storage.threads[self].context);
}

// Starts the block's threads and is switched back to when none can run: then
// the block is finished (or has failed), and the scheduler returns to the CPU
// thread's own stack.
[[noreturn]] void scheduler_main(void* argument) {
    fiber::entered();
    block_run& b = *static_cast<block_run*>(argument);
    block_storage& s = b.storage;
    for (;;) {
        const unsigned int next = next_to_run(b);
        if (next == b.size) break;
        threadIdx = s.threads[next].index;
        fiber::switch_to(b.scheduler, context_of(b, next));
    }
    if (b.exited < b.size && !b.failed && check_on(check::sync)) report_stuck_block(&b, b.block, s.warp_exited);
    if (b.exited < b.size) b.failed = true;
    // Fibers still waiting are dropped without unwinding, as a trap would leave them.
    for (unsigned int t = 0; t < b.size; ++t) release_stack_of(s.threads[t]);
    b.scheduler_finished = true;
    fiber::leave(b.scheduler, b.origin);
}

// Gives every thread of the block its index and no stack.
void index_threads(block_run& b) {
    block_storage& s = b.storage;
    unsigned int t = 0;
    for (unsigned int z = 0; z < b.block.z; ++z)
        for (unsigned int y = 0; y < b.block.y; ++y)
            for (unsigned int x = 0; x < b.block.x; ++x, ++t) {
                s.threads[t].index = uint3{x, y, z};
                s.threads[t].stack = nullptr;
            }
}

// Makes the block cooperative with threads first .. size - 1 unstarted and
// the scheduler ready to run them; false when no scheduler stack can be had.
bool prepare_scheduler(block_run& b, unsigned int first) {
    b.scheduler_stack = fiber::acquire_stack(device_thread_stack_bytes());
    if (b.scheduler_stack == nullptr) return false;
    prepare_sync_state(b);
    index_threads(b);
    block_storage& s = b.storage;
    for (unsigned int t = first; t < b.size; ++t) s.threads[t].state = thread_state::unstarted;
    b.next_unstarted = first;
    b.cooperative = true;
    b.loop.stop = true;
    fiber::adopt_thread(b.origin);
    fiber::prepare(b.scheduler, b.scheduler_stack, &scheduler_main, &b);
    return true;
}

// The calling device thread (running_thread(b)) turns the block cooperative: it
// keeps the CPU thread's stack and the scheduler runs everything else.
}  // namespace

void become_cooperative(block_run& b) {
    const unsigned int waiting = running_thread(b);
    if (!prepare_scheduler(b, waiting + 1)) abandon_device_thread(cudaErrorLaunchFailure);
    block_storage& s = b.storage;
    for (unsigned int t = 0; t < waiting; ++t) {
        s.threads[t].state = thread_state::exited;
        s.warp_exited[t / 32] |= 1u << (t % 32);
    }
    b.exited = waiting;
    b.origin_thread = waiting;
}

namespace {

// The device thread on the CPU thread's own stack has returned: the scheduler
// finishes the block, then comes back here.
void finish_cooperative_block(block_run& b) {
    if (!b.scheduler_finished) {
        mark_exited(b, b.origin_thread);
        fiber::switch_to(b.origin, b.scheduler);
    }
    fiber::release_stack(b.scheduler_stack);
}

// Runs the block's threads in order, one call each, on the CPU thread's own
// stack, each to completion while none waits.
void run_each_thread(block_run& b) {
    unsigned int t = 0;
    for (unsigned int z = 0; z < b.block.z; ++z)
        for (unsigned int y = 0; y < b.block.y; ++y)
            for (unsigned int x = 0; x < b.block.x; ++x, ++t) {
                threadIdx = uint3{x, y, z};
                run_device_thread(b);
                if (b.loop.stop) return;
            }
}

// Whether the checks in force need each thread's own calls:
// AddressSanitizer's report of a fault names the running thread and ends the
// process. The initialisation and memory checks' instrumentation names it
// too: instrumented code's loops leave their blocks to one call per thread
// (block_threads::instrumented_checks). So does the race check's, but only in
// shared memory: the loop leaves it the blocks of kernels that may touch that.
bool checks_need_each_thread() { return check_on(check::memory) && !memory_faults_run_again(); }

// Runs the block's threads in order, in the loop over them where the launch
// has one, each to completion while none waits. Under the barrier check, a
// compiled block that stopped its threads apart (at different barriers, or
// at a warp operation while a lane of its mask stands elsewhere) is to run
// again thread by thread, which names them.
void run_threads_in_order(block_run& b) {
    if (b.body->run_threads == nullptr || checks_need_each_thread()) return run_each_thread(b);
    b.loop.barrier_check = check_on(check::sync);
    b.loop.race_check = check_on(check::race);
    b.loop.instrumented_checks = check_on(check::init) || check_on(check::memory);
    b.loop.each_thread = false;
    b.in_thread_loop = true;
    try {
        b.body->run_threads(b.body->context, b.loop);
    } catch (const diverged_block&) {
        if (check_on(check::sync))
            b.run_again = true;
        else
            fail_block(b, cudaErrorLaunchFailure);
    } catch (...) {
        fail_block(b, cudaErrorLaunchFailure);
    }
    b.in_thread_loop = false;
    if (b.loop.each_thread) run_each_thread(b);
}

// The block starts again, before it turned cooperative: what its threads
// wrote stays written, its own record is as new.
void restart_block(block_run& b) {
    b.in_thread_loop = false;
    b.run_again = false;
    b.ran_again = true;
    b.failed = false;
    b.fault = cudaErrorLaunchFailure;
    b.loop.stop = false;
    b.sync_state_ready = false;
    b.barriers_completed = 0;
    b.arrived = 0;
    b.count = 0;
    b.all = 1;
    b.any = 0;
    b.completed_count = 0;
    b.completed_all = 1;
    b.completed_any = 0;
    b.exited = 0;
    b.next_unstarted = 0;
    b.ready_head = b.ready_tail = b.ready_count = 0;
}

// The block has finished; true when it turned cooperative. A memory fault
// that sent it round again and that the second run did not make is reported
// by its block alone.
bool finish_block(block_run& b) {
    if (b.ran_again && report_unnamed_memory_fault()) fail_block(b, cudaErrorLaunchFailure);
    return b.cooperative;
}

// Runs every thread of the block as a fiber under the scheduler, for blocks
// of a launch whose threads are known to wait: the CPU thread's own stack
// only waits for the scheduler to finish.
void run_block_cooperatively(block_run& b) {
    if (!prepare_scheduler(b, 0)) {
        b.failed = true;
        return;
    }
    b.exited = 0;
    b.origin_thread = b.size;
    fiber::switch_to(b.origin, b.scheduler);
    fiber::release_stack(b.scheduler_stack);
}

// Runs the block; true when it turned cooperative.
}  // namespace

bool run_block(block_run& b, bool threads_wait) {
    if (check_on(check::race)) race_block_started(b.dynamic_shared, b.storage.shared.size() * sizeof(std::max_align_t));
    if (sigsetjmp(b.recovery, 0) != 0) {
        // A device thread on the CPU thread's own stack trapped: the block's
        // other threads are dropped, unless the fault was found in the loop
        // over them and names no thread.
        if (b.cooperative && b.origin_thread < b.size) finish_cooperative_block(b);
        if (!b.run_again) return finish_block(b);
    } else if (threads_wait) {
        run_block_cooperatively(b);
        return true;
    } else {
        run_threads_in_order(b);
    }
    if (b.run_again) {
        restart_block(b);
        run_each_thread(b);
    }
    if (b.cooperative) finish_cooperative_block(b);
    return finish_block(b);
}

bool run_block_again_thread_by_thread() {
    block_run* running = running_block;
    if (running == nullptr || !running->in_thread_loop || running->cooperative) return false;
    running->run_again = true;
    return true;
}

int block_barrier(barrier_kind kind, int predicate) {
    block_run* running = running_block;
    const int vote = predicate != 0;
    if (running == nullptr) return kind == barrier_kind::sync ? 0 : vote;  // host code: a block of one
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    abandon_on_deferred_fault();
    prepare_sync_state(b);
    ++b.arrived;
    b.count += vote;
    b.all &= vote;
    b.any |= vote;
    const unsigned int self = running_thread(b);
    if (b.arrived == b.size - exited_threads(b)) {
        if (check_on(check::sync))
            check_barrier_sites(&b, b.block, self, __builtin_return_address(0), b.storage.barrier_waiters.data(),
                                b.arrived - 1, b.storage.warp_exited);
        if (check_on(check::race)) race_barrier_completed();
        complete_barrier(b, b.arrived - 1);
    } else {
        device_thread& me = b.storage.threads[self];
        me.state = thread_state::at_barrier;
        me.barrier = b.barriers_completed;
        b.storage.barrier_waiters[b.arrived - 1] = self;
        settle_convergence(b, self / 32);
        if (check_on(check::sync)) note_wait(&b, self, wait_kind::barrier, __builtin_return_address(0));
        wait(b);
        me.state = thread_state::ready;
    }
    switch (kind) {
        case barrier_kind::count:
            return b.completed_count;
        case barrier_kind::all:
            return b.completed_all;
        case barrier_kind::any:
            return b.completed_any;
        case barrier_kind::sync:
            break;
    }
    return 0;
}

namespace {

bool always(const void*) { return true; }

// Whether a thread of the block other than `self` can run now.
bool others_can_run(const block_run& b, unsigned int self) {
    if (!b.cooperative) return self + 1 < b.size;  // the unstarted ones after it
    if (b.ready_count != 0 || b.next_unstarted < b.size) return true;
    for (unsigned int t = 0; t < b.size; ++t) {
        const device_thread& d = b.storage.threads[t];
        if (t != self && d.state == thread_state::at_condition && d.condition(d.condition_context)) return true;
    }
    return false;
}

// A block that has kept polling for a while waits for other blocks, most
// likely: those its CPU thread would run next go to a helper. Blocks that
// finish sooner, however often they yield, never pay for a thread.
void note_long_polling(block_run& b) {
    if (b.grid == nullptr || *b.handed_on) return;
    const auto now = std::chrono::steady_clock::now();
    if (b.poll_yields++ == 0)
        b.first_poll_yield = now;
    else if (now - b.first_poll_yield >= std::chrono::microseconds(tuning::polling_us_before_hand_on))
        hand_on_spinning_block(b);
}

}  // namespace

__thread const void* polled_address = nullptr;
__thread unsigned int polls_left = 0;

bool yield_device_thread() {
    block_run* running = running_block;
    if (running == nullptr) {
        // A lone device thread waits for host threads: they run elsewhere.
        std::this_thread::yield();
        return false;
    }
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    abandon_on_deferred_fault();
    const unsigned int self = running_thread(b);
    note_long_polling(b);
    if (!others_can_run(b, self)) {
        // The other CPU threads, and the helpers, need the core more.
        std::this_thread::yield();
        return false;
    }
    if (!b.cooperative) become_cooperative(b);
    // It runs again once every other thread that can run has run.
    device_thread& me = b.storage.threads[self];
    me.condition = &always;
    me.condition_context = nullptr;
    me.state = thread_state::at_condition;
    settle_convergence(b, self / 32);
    wait(b);
    return true;
}

void yield_after_polls() {
    polls_left = tuning::warp_polls_before_yield;
    yield_device_thread();
}

void wait_until(bool (*condition)(const void*), const void* context) {
    if (condition(context)) return;
    block_run* running = running_block;
    if (running == nullptr) {
        // A lone device thread has no one to make it hold; host threads do.
        if (running_lone_thread) abandon_device_thread(cudaErrorLaunchFailure);
        while (!condition(context)) std::this_thread::yield();
        return;
    }
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    abandon_on_deferred_fault();
    prepare_sync_state(b);
    device_thread& me = b.storage.threads[running_thread(b)];
    me.condition = condition;
    me.condition_context = context;
    me.state = thread_state::at_condition;
    settle_convergence(b, running_thread(b) / 32);
    if (check_on(check::sync)) note_wait(&b, running_thread(b), wait_kind::condition, __builtin_return_address(0));
    wait(b);
}

}  // namespace qircu_hostrt
