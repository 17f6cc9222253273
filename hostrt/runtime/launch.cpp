// Launches: admission, grids handed to the pool block by block, and the
// scheduling of a block's threads with its barriers and warp operations.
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
#include "check_memory.hpp"
#include "check_race.hpp"
#include "check_sync.hpp"
#include "fiber.hpp"
#include "qircu_hostrt_barrier.hpp"
#include "qircu_hostrt_cooperative_groups.hpp"
#include "pool.hpp"
#include "spare_threads.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

__thread uint3 threadIdx;
__thread uint3 blockIdx;
__thread dim3 blockDim;
__thread dim3 gridDim;

namespace qircu_hostrt {
namespace {

thread_local launch_record last_launch_geometry = {dim3(), dim3(), false};

bool geometry_is_valid(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > tuning::max_grid_x || grid.y > tuning::max_grid_yz || grid.z > tuning::max_grid_yz) return false;
    if (block.x > tuning::max_threads_per_block || block.y > tuning::max_threads_per_block ||
        block.z > tuning::max_block_z)
        return false;
    return std::uint64_t(block.x) * block.y * block.z <= tuning::max_threads_per_block;
}

// Records and checks a launch as the runtime does; false (with the last error
// set) when the kernel must not run.
bool admit_launch(const launch_config& config) {
    // Field by field: a whole record built on the stack and copied stalled
    // every launch on a store the copy's wide load could not forward from.
    last_launch_geometry.grid = config.grid;
    last_launch_geometry.block = config.block;
    last_launch_geometry.valid = true;
    const cudaError_t injected = enter_call(runtime_call::launch);
    if (injected != cudaSuccess) {
        fail(injected);
        return false;
    }
    if (!geometry_is_valid(config.grid, config.block)) {
        fail(cudaErrorInvalidConfiguration);
        return false;
    }
    if (config.shared_bytes > dynamic_shared_limit()) {
        fail(cudaErrorInvalidValue);
        return false;
    }
    return check_stream(config.stream) == cudaSuccess;
}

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

struct block_run {
    block_run(const device_thread_body& b, dim3 geometry, unsigned int threads, block_storage& s)
        : body(&b), block(geometry), size(threads), storage(s), dynamic_shared(s.shared.data()),
          loop{geometry, false} {}

    const device_thread_body* body;
    dim3 block;
    unsigned int size;  // threads in the block
    block_storage& storage;
    void* dynamic_shared;

    block_threads loop;  // whether the thread loop must stop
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
};

thread_local block_run* running_block = nullptr;
thread_local std::vector<std::unique_ptr<block_storage>> storage_by_depth;
thread_local std::size_t nesting_depth = 0;

// The flat index of the device thread running now, the one threadIdx names.
unsigned int running_thread(const block_run& b) {
    return threadIdx.x + b.block.x * (threadIdx.y + b.block.y * threadIdx.z);
}

// The block fails with err, unless it has failed already.
void fail_block(block_run& b, cudaError_t err) {
    b.loop.stop = true;
    if (b.failed) return;
    b.failed = true;
    b.fault = err;
}


// Lanes of warp w that exist in the block.
unsigned int lanes_of_warp(const block_run& b, unsigned int w) {
    const unsigned int lanes = std::min(32u, b.size - 32u * w);
    return lanes == 32 ? 0xffffffffu : (1u << lanes) - 1u;
}

void prepare_sync_state(block_run& b) {
    if (b.sync_state_ready) return;
    b.sync_state_ready = true;
    const unsigned int warps = (b.size + 31) / 32;
    b.storage.warp_waiting.assign(warps, 0);
    b.storage.warp_exited.assign(warps, 0);
    b.storage.warp_converging.assign(warps, 0);
}

void make_ready(block_run& b, unsigned int t);

// Released barrier waiters keep their at_barrier state until they run.
bool waits_at_barrier(const block_run& b, const device_thread& d) {
    return d.state == thread_state::at_barrier && d.barrier == b.barriers_completed;
}

// The lanes of warp w that wait to learn which lanes reached their site
// (coalesced_threads) learn it once every live lane of the warp has stopped:
// those that stopped at the same site are the group. Some lane asks.
void settle_converging_lanes(block_run& b, unsigned int w) {
    block_storage& s = b.storage;
    unsigned int& converging = s.warp_converging[w];
    device_thread* warp = &s.threads[32 * w];
    const unsigned int live = lanes_of_warp(b, w) & ~s.warp_exited[w];
    for (unsigned int k = 0; k < 32; ++k)
        if ((live >> k & 1u) && warp[k].state != thread_state::at_warp && !waits_at_barrier(b, warp[k]) &&
            warp[k].state != thread_state::at_condition)
            return;
    while (converging != 0) {
        const device_thread& first = warp[__builtin_ctz(converging)];
        unsigned int group = 0;
        for (unsigned int k = 0; k < 32; ++k)
            if ((converging >> k & 1u) && warp[k].value == first.value && warp[k].parameter == first.parameter)
                group |= 1u << k;
        converging &= ~group;
        for (unsigned int k = 0; k < 32; ++k) {
            if (!(group >> k & 1u)) continue;
            warp[k].received = group;
            if (32 * w + k == running_thread(b))
                warp[k].state = thread_state::ready;  // the caller goes on without waiting
            else
                make_ready(b, 32 * w + k);
        }
    }
}

// Settles warp w's convergence when any of its lanes asks for it: a check
// that every barrier arrival and exit makes.
inline void settle_convergence(block_run& b, unsigned int w) {
    if (b.storage.warp_converging[w] != 0) settle_converging_lanes(b, w);
}

void mark_exited(block_run& b, unsigned int t) {
    b.storage.threads[t].state = thread_state::exited;
    ++b.exited;
    b.storage.warp_exited[t / 32] |= 1u << (t % 32);
    settle_convergence(b, t / 32);
}

void queue_ready(block_run& b, unsigned int t) {
    b.storage.ready[b.ready_tail] = t;
    b.ready_tail = b.ready_tail + 1 == b.size ? 0 : b.ready_tail + 1;
    ++b.ready_count;
}

void make_ready(block_run& b, unsigned int t) {
    b.storage.threads[t].state = thread_state::ready;
    queue_ready(b, t);
}

fiber::context& context_of(block_run& b, unsigned int t) {
    return t == b.origin_thread ? b.origin : b.storage.threads[t].context;
}

void run_device_thread(block_run& b) {
    try {
        b.body->invoke(b.body->context);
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

// Suspends the calling device thread until what it waits for completes.
inline __attribute__((always_inline)) void wait(block_run& b) {
    const unsigned int self = running_thread(b);
    if (!b.cooperative) become_cooperative(b);
    switch_to_next(b, context_of(b, self));
    if (b.scheduler_finished) abandon_device_thread(b.fault);
}

// The device thread on the CPU thread's own stack has returned: the scheduler
// finishes the block, then comes back here.
void finish_cooperative_block(block_run& b) {
    if (!b.scheduler_finished) {
        mark_exited(b, b.origin_thread);
        fiber::switch_to(b.origin, b.scheduler);
    }
    fiber::release_stack(b.scheduler_stack);
}

// Runs the block's threads in order on the CPU thread's own stack, each to
// completion while none waits.
void run_threads_in_order(block_run& b) {
    // The memory check names the faulting thread: no loop that vectorises across threads.
    if (b.body->run_threads != nullptr && !check_on(check::memory)) {
        try {
            b.body->run_threads(b.body->context, b.loop);
        } catch (...) {
            fail_block(b, cudaErrorLaunchFailure);
        }
        return;
    }
    unsigned int t = 0;
    for (unsigned int z = 0; z < b.block.z; ++z)
        for (unsigned int y = 0; y < b.block.y; ++y)
            for (unsigned int x = 0; x < b.block.x; ++x, ++t) {
                threadIdx = uint3{x, y, z};
                run_device_thread(b);
                if (b.loop.stop) return;
            }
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
bool run_block(block_run& b, bool threads_wait) {
    if (check_on(check::race)) race_block_started(b.dynamic_shared, b.storage.shared.size() * sizeof(std::max_align_t));
    if (sigsetjmp(b.recovery, 0) != 0) {
        // A device thread on the CPU thread's own stack trapped: the block's
        // other threads are dropped.
        if (b.cooperative && b.origin_thread < b.size) finish_cooperative_block(b);
        return b.cooperative;
    }
    if (threads_wait) {
        run_block_cooperatively(b);
        return true;
    }
    run_threads_in_order(b);
    if (b.cooperative) finish_cooperative_block(b);
    return b.cooperative;
}

block_storage& storage_at(std::size_t depth, unsigned int threads, std::size_t shared_bytes) {
    if (storage_by_depth.size() <= depth) storage_by_depth.resize(depth + 1);
    if (!storage_by_depth[depth]) storage_by_depth[depth] = std::make_unique<block_storage>();
    block_storage& s = *storage_by_depth[depth];
    if (s.threads.size() < threads) {
        s.threads.resize(threads);
        s.ready.resize(threads);
        s.barrier_waiters.resize(threads);
    }
    const std::size_t words = (shared_bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (s.shared.size() < words) s.shared.resize(words);
    return s;
}

// The calling CPU thread's device-side state, saved around a grid it runs:
// a launch from device code must find its own indices and block afterwards.
struct device_side_state {
    uint3 thread_index, block_index;
    dim3 block_dim, grid_dim;
    block_run* block;
    device_side_state() : thread_index(threadIdx), block_index(blockIdx), block_dim(blockDim), grid_dim(gridDim), block(running_block) {}
    ~device_side_state() {
        threadIdx = thread_index;
        blockIdx = block_index;
        blockDim = block_dim;
        gridDim = grid_dim;
        running_block = block;
    }
    device_side_state(const device_side_state&) = delete;
    device_side_state& operator=(const device_side_state&) = delete;
};

// What the CPU threads that run a grid's blocks learn from each other: the
// grid's first fault, and whether its threads wait for each other.
class grid_fault {
public:
    bool any() const { return code_.load(std::memory_order_relaxed) != cudaSuccess; }
    cudaError_t code() const { return code_.load(std::memory_order_relaxed); }
    void note(cudaError_t err) {
        cudaError_t none = cudaSuccess;
        code_.compare_exchange_strong(none, err, std::memory_order_relaxed);
    }
    // A block turned cooperative: the later ones start so, rather than
    // running threads in order until one waits.
    bool threads_wait() const { return threads_wait_.load(std::memory_order_relaxed); }
    void note_threads_wait() { threads_wait_.store(true, std::memory_order_relaxed); }

private:
    std::atomic<cudaError_t> code_{cudaSuccess};
    std::atomic<bool> threads_wait_{false};
};

// Runs blocks first .. last - 1 of the grid on the calling CPU thread, until
// one of the grid's blocks has failed; the first failure goes to `failed`.
void run_blocks(const launch_config& config, const device_thread_body& body, std::uint64_t first, std::uint64_t last,
                grid_fault& failed) {
    prepare_device_thread_signals();
    const device_side_state saved;
    const dim3 grid = config.grid;
    const unsigned int size = config.block.x * config.block.y * config.block.z;
    block_storage& storage = storage_at(nesting_depth, size, config.shared_bytes);
    ++nesting_depth;
    gridDim = grid;
    blockDim = config.block;
    bool ok = true;
    for (std::uint64_t flat = first; flat < last && ok && !failed.any(); ++flat) {
        blockIdx.x = static_cast<unsigned int>(flat % grid.x);
        blockIdx.y = static_cast<unsigned int>((flat / grid.x) % grid.y);
        blockIdx.z = static_cast<unsigned int>(flat / (std::uint64_t(grid.x) * grid.y));
        block_run b(body, config.block, size, storage);
        running_block = &b;
        if (run_block(b, failed.threads_wait()) && !failed.threads_wait()) failed.note_threads_wait();
        ok = !b.failed;
        if (!ok) failed.note(b.fault);
    }
    --nesting_depth;
}

}  // namespace

void reset_launch_record() { last_launch_geometry = {dim3(), dim3(), false}; }

launch_record last_launch() { return last_launch_geometry; }

namespace {

// The barrier across the CPU threads that run the blocks of a cooperative grid.
class grid_barrier {
public:
    explicit grid_barrier(std::uint64_t blocks) : blocks_(blocks) {}

    // Waits until every block of the grid has arrived; false when that can
    // never happen, as a block has left the grid.
    bool arrive() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (broken_) return false;
        if (++arrived_ == blocks_) {
            arrived_ = 0;
            ++generation_;
            all_arrived_.notify_all();
            return true;
        }
        const std::uint64_t mine = generation_;
        all_arrived_.wait(lock, [&] { return generation_ != mine || broken_; });
        return generation_ != mine;
    }

    // A block has finished: no later grid barrier can complete.
    void depart() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            broken_ = true;
        }
        all_arrived_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable all_arrived_;
    const std::uint64_t blocks_;
    std::uint64_t arrived_ = 0;
    std::uint64_t generation_ = 0;
    bool broken_ = false;
};

thread_local grid_barrier* running_grid = nullptr;
// A grid of one device thread launched from host code runs without block
// bookkeeping; a grid it launches must still run on a CPU thread of its own.
thread_local bool running_lone_thread = false;
thread_local cudaError_t lone_thread_fault = cudaSuccess;
// Where the lone device thread goes when it traps.
thread_local sigjmp_buf* lone_thread_recovery = nullptr;

// A grid that runs on spare threads, as the launching CPU thread waits.
struct spare_grid {
    const launch_config& config;
    const device_thread_body& body;
    grid_fault failed;
    grid_barrier* barrier;
};

std::uint64_t blocks_of(const launch_config& config) {
    return std::uint64_t(config.grid.x) * config.grid.y * config.grid.z;
}

// A grid launched from device code, on a spare thread of its own: it runs
// every block itself, as the pool is busy with the launch that asks.
void run_child_grid(void* context, unsigned int) {
    spare_grid& g = *static_cast<spare_grid*>(context);
    run_blocks(g.config, g.body, 0, blocks_of(g.config), g.failed);
}

// One block of a cooperative grid, on a spare thread of its own.
void run_cooperative_block(void* context, unsigned int flat) {
    spare_grid& g = *static_cast<spare_grid*>(context);
    running_grid = g.barrier;
    run_blocks(g.config, g.body, flat, flat + 1, g.failed);
    running_grid = nullptr;
    g.barrier->depart();
}

// The failure of a grid launched from device code fails the launching grid.
void fail_launching_grid(cudaError_t err) {
    if (running_block != nullptr)
        fail_block(*running_block, err);
    else if (lone_thread_fault == cudaSuccess)
        lone_thread_fault = err;
}

// Runs the lone device thread, with a place to resume at when it traps.
void run_lone_thread(const device_thread_body& body) {
    prepare_device_thread_signals();
    sigjmp_buf recovery;
    lone_thread_recovery = &recovery;
    if (sigsetjmp(recovery, 0) == 0) {
        try {
            body.invoke(body.context);
        } catch (...) {
            fail_launching_grid(cudaErrorLaunchFailure);
        }
    }
    lone_thread_recovery = nullptr;
}

}  // namespace

bool in_device_code() { return running_block != nullptr || running_lone_thread; }

void abandon_device_thread(cudaError_t err) {
    block_run* running = running_block;
    if (running == nullptr) {
        fail_launching_grid(err);
        siglongjmp(*lone_thread_recovery, 1);
    }
    block_run& b = *running;
    fail_block(b, err);
    // A fiber is dropped, as the waiting fibers of a failed block are: the
    // scheduler finds the block failed and finishes it. Once the scheduler has
    // finished, only the thread on the CPU thread's own stack runs.
    const unsigned int self = running_thread(b);
    if (b.cooperative && !b.scheduler_finished && self != b.origin_thread)
        fiber::leave(b.storage.threads[self].context, b.scheduler);
    siglongjmp(b.recovery, 1);
}

cudaError_t launch_grid(const launch_config& config, const device_thread_body& body, grid_kind kind) {
    if (!admit_launch(config)) return cudaPeekAtLastError();
    const std::uint64_t blocks = blocks_of(config);
    const unsigned int threads = config.block.x * config.block.y * config.block.z;
    const bool from_device = running_block != nullptr || running_lone_thread;
    if (kind == grid_kind::cooperative) {
        // Every block resident at once, as the device's multiprocessors hold them.
        const std::uint64_t resident =
            std::uint64_t(std::max(0, max_active_blocks_per_multiprocessor(threads, config.shared_bytes))) *
            worker_pool::default_threads();
        if (blocks > resident) return fail(cudaErrorCooperativeLaunchTooLarge);
        grid_barrier barrier(blocks);
        spare_grid grid{config, body, {}, &barrier};
        if (!run_on_spare_threads(static_cast<unsigned int>(blocks), spare_job{&run_cooperative_block, &grid}))
            return fail(cudaErrorLaunchOutOfResources);
        if (!grid.failed.any()) return cudaSuccess;
        if (from_device)
            fail_launching_grid(grid.failed.code());
        else
            note_launch_failure(grid.failed.code());
        return cudaSuccess;
    }
    if (from_device) {
        // Its own CPU thread gives the child grid its own __shared__ variables
        // and built-in indices; this device thread waits for it.
        spare_grid grid{config, body, {}, nullptr};
        if (!run_on_spare_threads(1, spare_job{&run_child_grid, &grid}))
            fail_launching_grid(cudaErrorLaunchFailure);
        else if (grid.failed.any())
            fail_launching_grid(grid.failed.code());
        return cudaSuccess;
    }
    if (blocks == 1 && threads == 1 && config.shared_bytes == 0) {
        // One device thread from host code: it runs here and now, without block
        // bookkeeping. Its barriers and warp operations complete at once, as in a
        // block of one.
        gridDim = config.grid;
        blockDim = config.block;
        blockIdx = uint3{0, 0, 0};
        threadIdx = uint3{0, 0, 0};
        running_lone_thread = true;
        lone_thread_fault = cudaSuccess;
        run_lone_thread(body);
        running_lone_thread = false;
        if (lone_thread_fault != cudaSuccess) note_launch_failure(lone_thread_fault);
        return cudaSuccess;
    }
    grid_fault failed;
    worker_pool& pool = worker_pool::instance();
    const std::uint64_t chunk =
        std::max<std::uint64_t>(1, blocks / (pool.lanes() * tuning::block_chunks_per_thread));
    pool.for_each_chunk(blocks, chunk, [&](std::uint64_t first, std::uint64_t last) {
        run_blocks(config, body, first, last, failed);
    });
    if (failed.any()) note_launch_failure(failed.code());
    return cudaSuccess;
}

void run_grid(const launch_config& config, const device_thread_body& body) {
    launch_grid(config, body, grid_kind::plain);
    if (check_on(check::memory)) check_guard_zones();
}

bool in_cooperative_grid() { return running_grid != nullptr; }

void grid_sync() {
    block_run* running = running_block;
    // A grid barrier outside a cooperative launch traps, as on the device.
    if (running == nullptr || running_grid == nullptr) throw invalid_grid_sync{};
    block_barrier(barrier_kind::sync, 0);
    if (running_thread(*running) == 0 && !running_grid->arrive()) throw block_abandoned{};
    block_barrier(barrier_kind::sync, 0);
}

namespace {

// Checks and records a 1-D launch, then hands [0, total) to the body in runs,
// in parallel; small work runs on the caller's thread.
void run_ranges(dim3 grid, dim3 block, long long work, long long total, thread_range_body body) {
    if (!admit_launch(launch_config{grid, block, 0, nullptr})) return;
    if (grid.y != 1 || grid.z != 1 || block.y != 1 || block.z != 1) {
        fail(cudaErrorInvalidConfiguration);
        return;
    }
    const long long threads = static_cast<long long>(grid.x) * block.x;
    worker_pool& pool = worker_pool::instance();
    if (work < tuning::inline_range_work) {
        body.invoke(body.context, 0, total, threads);
        return;
    }
    // Runs are whole multiples of the quantum, so that no two runs share a
    // cache line of the buffers they cover.
    const long long lanes = static_cast<long long>(pool.lanes()) * tuning::range_runs_per_thread;
    const long long share = (total + lanes - 1) / lanes;
    const long long quantum = tuning::range_run_quantum;
    const long long run_length = std::max(quantum, (share + quantum - 1) / quantum * quantum);
    pool.for_each_chunk(static_cast<std::uint64_t>(total), static_cast<std::uint64_t>(run_length),
                        [&](std::uint64_t first, std::uint64_t last) {
                            body.invoke(body.context, static_cast<long long>(first), static_cast<long long>(last),
                                        threads);
                        });
}

}  // namespace

void run_grid_ranges(dim3 grid, dim3 block, long long work, thread_range_body body) {
    run_ranges(grid, block, work, static_cast<long long>(grid.x) * block.x, body);
}

void run_grid_element_ranges(dim3 grid, dim3 block, long long elements, long long work, thread_range_body body) {
    run_ranges(grid, block, work, elements, body);
}

void* dynamic_shared_memory() { return running_block != nullptr ? running_block->dynamic_shared : nullptr; }

namespace {

// The barrier has completed: its waiters run next, in the order they arrived,
// after any thread that is ready already.
void release_barrier_waiters(block_run& b) {
    const unsigned int waiters = b.size - 1;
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

}  // namespace

int block_barrier(barrier_kind kind, int predicate) {
    block_run* running = running_block;
    const int vote = predicate != 0;
    if (running == nullptr) return kind == barrier_kind::sync ? 0 : vote;  // host code: a block of one
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    prepare_sync_state(b);
    ++b.arrived;
    b.count += vote;
    b.all &= vote;
    b.any |= vote;
    const unsigned int self = running_thread(b);
    if (b.arrived == b.size) {
        if (check_on(check::sync))
            check_barrier_sites(&b, b.block, self, __builtin_return_address(0), b.storage.barrier_waiters.data());
        if (check_on(check::race)) race_barrier_completed();
        b.completed_count = b.count;
        b.completed_all = b.all;
        b.completed_any = b.any;
        b.arrived = 0;
        b.count = 0;
        b.all = 1;
        b.any = 0;
        release_barrier_waiters(b);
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

// The 32-bit reduction of the lanes of `group`, their values compared as
// signed or unsigned numbers.
unsigned int reduce_lanes(const device_thread* warp, unsigned int group, warp_kind kind, bool is_signed) {
    bool first = true;
    unsigned int result = 0;
    for (unsigned int k = 0; k < 32; ++k) {
        if (!(group >> k & 1u)) continue;
        const auto v = static_cast<unsigned int>(warp[k].value);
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

// What lane `lane` of a completed warp operation receives from the lanes of `group`.
unsigned long long warp_result(const device_thread* warp, unsigned int group, unsigned int lane) {
    const device_thread& me = warp[lane];
    int width = me.width;
    if (width < 1 || width > 32 || (width & (width - 1)) != 0) width = 32;
    const unsigned int w = static_cast<unsigned int>(width);
    const unsigned int base = lane & ~(w - 1);
    const unsigned int offset = lane - base;
    const unsigned int p = static_cast<unsigned int>(me.parameter);
    unsigned int source = lane;
    switch (me.kind) {
        case warp_kind::sync:
            return 0;
        case warp_kind::match_any:
        case warp_kind::match_all: {
            unsigned int same = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && warp[k].value == me.value) same |= 1u << k;
            if (me.kind == warp_kind::match_any) return same;
            return same == group ? group : 0u;
        }
        case warp_kind::reduce_add:
        case warp_kind::reduce_min:
        case warp_kind::reduce_max:
        case warp_kind::reduce_and:
        case warp_kind::reduce_or:
        case warp_kind::reduce_xor:
            return reduce_lanes(warp, group, me.kind, me.parameter != 0);
        case warp_kind::ballot: {
            unsigned int votes = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && warp[k].value != 0) votes |= 1u << k;
            return votes & me.group;
        }
        case warp_kind::shuffle:
            source = base + (p & (w - 1));
            break;
        case warp_kind::shuffle_up:
            if (offset >= p) source = lane - p;
            break;
        case warp_kind::shuffle_down:
            if (p < w && offset + p < w) source = lane + p;
            break;
        case warp_kind::shuffle_xor:
            // Lanes may read earlier segments, not later ones.
            source = lane ^ p;
            if (source >= base + w) source = lane;
            break;
    }
    return (group >> source & 1u) ? warp[source].value : me.value;
}

}  // namespace

unsigned long long warp_collective(warp_kind kind, unsigned int mask, unsigned long long value, int parameter,
                                   int width) {
    block_run* running = running_block;
    if (running == nullptr) return kind == warp_kind::ballot ? (value != 0 ? mask & 1u : 0u) : value;
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    prepare_sync_state(b);
    const unsigned int self = running_thread(b);
    const unsigned int w = self / 32;
    const unsigned int lane = self % 32;
    device_thread* warp = &b.storage.threads[32 * w];
    const unsigned int group = (mask & lanes_of_warp(b, w)) | (1u << lane);
    device_thread& me = warp[lane];
    me.kind = kind;
    me.group = group;
    me.value = value;
    me.parameter = parameter;
    me.width = width;
    unsigned int& waiting = b.storage.warp_waiting[w];
    waiting |= 1u << lane;
    if ((waiting & group) == group) {
        if (check_on(check::race) && kind == warp_kind::sync) race_warp_synced(w);
        for (unsigned int k = 0; k < 32; ++k)
            if (group >> k & 1u) warp[k].received = warp_result(warp, group, k);
        waiting &= ~group;
        for (unsigned int k = 0; k < 32; ++k)
            if ((group >> k & 1u) && k != lane) make_ready(b, 32 * w + k);
    } else {
        me.state = thread_state::at_warp;
        settle_convergence(b, w);
        if (check_on(check::sync)) note_wait(&b, self, wait_kind::warp, __builtin_return_address(0));
        wait(b);
    }
    return me.received;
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
    prepare_sync_state(b);
    device_thread& me = b.storage.threads[running_thread(b)];
    me.condition = condition;
    me.condition_context = context;
    me.state = thread_state::at_condition;
    settle_convergence(b, running_thread(b) / 32);
    if (check_on(check::sync)) note_wait(&b, running_thread(b), wait_kind::condition, __builtin_return_address(0));
    wait(b);
}

unsigned int converged_lanes(const char* site_file, int site_line) {
    block_run* running = running_block;
    if (running == nullptr) return 1u;
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    prepare_sync_state(b);
    // Which lanes arrive here is known once the others have all stopped.
    if (!b.cooperative) become_cooperative(b);
    const unsigned int self = running_thread(b);
    device_thread& me = b.storage.threads[self];
    me.value = reinterpret_cast<std::uintptr_t>(site_file);
    me.parameter = site_line;
    me.state = thread_state::at_warp;
    b.storage.warp_converging[self / 32] |= 1u << (self % 32);
    settle_convergence(b, self / 32);
    if (me.state != thread_state::ready) wait(b);
    return me.received;
}

unsigned int active_lanes() {
    const block_run* running = running_block;
    if (running == nullptr) return 1u;
    const block_run& b = *running;
    const unsigned int w = running_thread(b) / 32;
    const unsigned int lane = running_thread(b) % 32;
    const unsigned int lanes = lanes_of_warp(b, w);
    if (!b.cooperative) return lanes & ~((1u << lane) - 1u);  // the earlier lanes have returned
    return lanes & ~b.storage.warp_exited[w];
}

}  // namespace qircu_hostrt

namespace qircu_hostrt {

cudaError_t refuse_launch(cudaError_t err) { return fail(err); }

}  // namespace qircu_hostrt

cudaError_t cudaLaunchKernel(const void*, dim3, dim3, void**, size_t, cudaStream_t) {
    return qircu_hostrt::fail(cudaErrorInvalidDeviceFunction);
}

cudaError_t cudaLaunchCooperativeKernel(const void*, dim3, dim3, void**, size_t, cudaStream_t) {
    return qircu_hostrt::fail(cudaErrorInvalidDeviceFunction);
}
