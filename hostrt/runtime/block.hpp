// The record of a running block, shared by the block scheduler (block.cpp),
// the warp operations (warp.cpp) and the grids that run blocks (launch.cpp).
#ifndef QIRCU_HOSTRT_BLOCK_HPP
#define QIRCU_HOSTRT_BLOCK_HPP

#include "fiber.hpp"
#include "state.hpp"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qircu_hostrt {

struct grid_run;

enum class thread_state : unsigned char { unstarted, at_barrier, at_warp, at_condition, ready, exited };

// What a switch to the thread touches comes first, in one cache line: its
// index, state and the head of its context.
struct alignas(64) device_thread {
    uint3 index;  // its threadIdx
    thread_state state = thread_state::unstarted;
    // The barrier it waits at, while state is at_barrier: released once the
    // block's barrier count has moved past it.
    unsigned int barrier = 0;
    fiber::context context;
    fiber::stack* stack = nullptr;
    // The warp operation it waits at, and what it receives.
    warp_kind kind = warp_kind::sync;
    unsigned int group = 0;
    unsigned long long value = 0;
    int parameter = 0;
    int width = warpSize;
    unsigned long long received = 0;
    // The condition it waits for (wait_until).
    bool (*condition)(const void*) = nullptr;
    const void* condition_context = nullptr;
    // Warp operations since it last let the others run.
    unsigned int warp_polls = 0;
};

// Storage of the blocks that one CPU thread runs at one depth of nested
// launches, kept from block to block.
struct block_storage {
    std::vector<device_thread> threads;
    std::vector<unsigned int> ready;
    std::vector<unsigned int> barrier_waiters;  // in order of arrival
    std::vector<unsigned int> warp_waiting;  // lanes at a warp operation, per warp
    std::vector<unsigned int> warp_exited;   // lanes that have returned, per warp
    std::vector<unsigned int> warp_converging;  // lanes asking which lanes reach their site, per warp
    std::vector<std::max_align_t> shared;    // dynamic shared memory
};

// Thrown into a device thread whose block has failed, to unwind it.
struct block_abandoned {};

// Thrown by a grid barrier outside a cooperative launch: it fails the launch.
struct invalid_grid_sync {};

// Thrown out of a compiled block whose threads stopped at different barriers:
// the launch fails as a divergent block fails it on the fiber path.
struct diverged_block {};

struct block_run {
    block_run(const device_thread_body& b, dim3 geometry, unsigned int threads, block_storage& s)
        : body(&b), block(geometry), size(threads), storage(s), dynamic_shared(s.shared.data()),
          loop{geometry, false, false, false, false} {}

    const device_thread_body* body;
    dim3 block;
    unsigned int size;  // threads in the block
    block_storage& storage;
    void* dynamic_shared;
    std::size_t dynamic_bytes = 0;  // as the launch asked; the storage may hold more

    block_threads loop;  // whether the thread loop must stop
    // Its threads run in the loop over them (compiled with the kernel inlined,
    // or the kernel compiler's block), whose threadIdx need not name the
    // running one, until the block turns cooperative.
    bool in_thread_loop = false;
    // A check needs the block's threads run again one call at a time (what
    // the loop found names no thread), and the block has run so.
    bool run_again = false;
    bool ran_again = false;
    bool failed = false;
    cudaError_t fault = cudaErrorLaunchFailure;  // what its failure reports
    // Where a device thread on the CPU thread's own stack goes when it traps.
    sigjmp_buf recovery;
    bool sync_state_ready = false;
    // Cooperative: the threads have become fibers under the scheduler.
    bool cooperative = false;
    bool scheduler_finished = false;
    unsigned int origin_thread = 0;  // the device thread on the CPU thread's own stack
    unsigned int next_unstarted = 0;
    unsigned int exited = 0;
    // The ready threads: a ring of size slots, each thread in it at most once.
    unsigned int ready_head = 0, ready_tail = 0, ready_count = 0;
    fiber::context origin;
    fiber::context scheduler;
    fiber::stack* scheduler_stack = nullptr;
    // The barrier being gathered (counted from the block's start), and the
    // outcome of the last completed one.
    unsigned int barriers_completed = 0;
    unsigned int arrived = 0;
    int count = 0, all = 1, any = 0;
    int completed_count = 0, completed_all = 1, completed_any = 0;
    // The grid's claims on its blocks when it was launched from host code
    // (launch.cpp); this block's flat index, and the end of the run of blocks
    // its CPU thread goes on with, which a block that spins hands on.
    grid_run* grid = nullptr;
    std::uint64_t flat_index = 0;
    std::uint64_t* blocks_end = nullptr;
    bool* handed_on = nullptr;
    // Times its threads let the others run after polling, and when first.
    unsigned int poll_yields = 0;
    std::chrono::steady_clock::time_point first_poll_yield;
};

extern __thread block_run* running_block;
// A grid of one device thread launched from host code runs without block
// bookkeeping; a grid it launches must still run on a CPU thread of its own.
extern __thread bool running_lone_thread;

// The flat index of the device thread running now, the one threadIdx names.
inline unsigned int running_thread(const block_run& b) {
    return threadIdx.x + b.block.x * (threadIdx.y + b.block.y * threadIdx.z);
}

// The block fails with err, unless it has failed already.
inline void fail_block(block_run& b, cudaError_t err) {
    b.loop.stop = true;
    if (b.failed) return;
    b.failed = true;
    b.fault = err;
}


// Lanes of warp w that exist in the block.
inline unsigned int lanes_of_warp(const block_run& b, unsigned int w) {
    const unsigned int lanes = std::min(32u, b.size - 32u * w);
    return lanes == 32 ? 0xffffffffu : (1u << lanes) - 1u;
}

inline void prepare_sync_state(block_run& b) {
    if (b.sync_state_ready) return;
    b.sync_state_ready = true;
    const unsigned int warps = (b.size + 31) / 32;
    b.storage.warp_waiting.assign(warps, 0);
    b.storage.warp_exited.assign(warps, 0);
    b.storage.warp_converging.assign(warps, 0);
}

// Abandons the running device thread if a deferred fault waits for it.
inline void abandon_on_deferred_fault() {
    if (__builtin_expect(deferred_device_fault == cudaSuccess, 1)) return;
    const cudaError_t err = deferred_device_fault;
    deferred_device_fault = cudaSuccess;
    abandon_device_thread(err);
}

// Threads of the block that have returned. Until the block turns
// cooperative, those before the running one: each ran to completion.
inline unsigned int exited_threads(const block_run& b) { return b.cooperative ? b.exited : running_thread(b); }

// Lanes of the running thread's warp w that have returned.
inline unsigned int exited_lanes(const block_run& b, unsigned int w) {
    if (b.cooperative) return b.storage.warp_exited[w];
    return (1u << (running_thread(b) % 32)) - 1u;
}

// Released barrier waiters keep their at_barrier state until they run.
inline bool waits_at_barrier(const block_run& b, const device_thread& d) {
    return d.state == thread_state::at_barrier && d.barrier == b.barriers_completed;
}

inline void queue_ready(block_run& b, unsigned int t) {
    b.storage.ready[b.ready_tail] = t;
    b.ready_tail = b.ready_tail + 1 == b.size ? 0 : b.ready_tail + 1;
    ++b.ready_count;
}

inline void make_ready(block_run& b, unsigned int t) {
    b.storage.threads[t].state = thread_state::ready;
    queue_ready(b, t);
}

inline fiber::context& context_of(block_run& b, unsigned int t) {
    return t == b.origin_thread ? b.origin : b.storage.threads[t].context;
}

// Convergence of warp w (warp.cpp): the lanes that wait to learn which lanes
// reached their site learn it once every live lane of the warp has stopped.
void settle_converging_lanes(block_run& b, unsigned int w);
// A lane of warp w has returned: the warp operations whose other live lanes
// all wait complete.
void settle_warp_operations(block_run& b, unsigned int w);

// Settles warp w's convergence when any of its lanes asks for it: a check
// that every barrier arrival and exit makes.
inline void settle_convergence(block_run& b, unsigned int w) {
    if (b.storage.warp_converging[w] != 0) settle_converging_lanes(b, w);
}

// Every thread of the block polls, waiting for what other blocks write: the
// blocks its CPU thread would run next go to a helper thread of their own
// (launch.cpp), so that every block of a grid the device holds at once starts.
void hand_on_spinning_block(block_run& b);

// The block scheduler (block.cpp).
void become_cooperative(block_run& b);
void switch_to_next(block_run& b, fiber::context& from);
// Runs the block; true when it turned cooperative.
bool run_block(block_run& b, bool threads_wait);

// Suspends the calling device thread until what it waits for completes.
inline __attribute__((always_inline)) void wait(block_run& b) {
    const unsigned int self = running_thread(b);
    if (!b.cooperative) become_cooperative(b);
    switch_to_next(b, context_of(b, self));
    if (b.scheduler_finished) abandon_device_thread(b.fault);
}

}  // namespace qircu_hostrt

#endif
