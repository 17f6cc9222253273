// Launches: admission, grids handed to the pool block by block, grids
// launched from device code, and cooperative grids with their grid barrier.
// The blocks themselves run in block.cpp, their warp operations in warp.cpp.
#include "block.hpp"
#include "check_memory.hpp"
#include "check_names.hpp"
#include "checks.hpp"
#include "fiber.hpp"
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
#include <system_error>
#include <thread>
#include <vector>

__thread uint3 threadIdx;
__thread uint3 blockIdx;
__thread dim3 blockDim;
__thread dim3 gridDim;

namespace qircu_hostrt {

__thread block_run* running_block = nullptr;
__thread bool running_lone_thread = false;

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


thread_local std::vector<std::unique_ptr<block_storage>> storage_by_depth;
thread_local std::size_t nesting_depth = 0;
block_storage& storage_at(std::size_t depth, unsigned int threads, std::size_t shared_bytes) {
    if (storage_by_depth.size() <= depth) storage_by_depth.resize(depth + 1);
    if (!storage_by_depth[depth]) storage_by_depth[depth] = std::make_unique<block_storage>();
    block_storage& s = *storage_by_depth[depth];
    if (s.threads.size() < threads) {
        s.threads.resize(threads);
        s.ready.resize(threads);
        s.barrier_waiters.resize(threads);
    }
    // Under the memory check, room past the launch's dynamic shared memory
    // where an access is found out of bounds rather than in other memory.
    const std::size_t room = check_on(check::memory) ? tuning::shared_check_room_bytes : 0;
    const std::size_t words = (shared_bytes + room + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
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

}  // namespace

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

// A grid from host code as the CPU threads that run it claim its blocks, a
// chunk at a time. A CPU thread whose block spins waiting for blocks not yet
// started (every thread of it polls) hands the rest of its chunk, and its
// claim on the others, to a helper thread of its own, up to as many CPU
// threads as the device holds blocks at once.
struct grid_run {
    // Each lane first takes the chunks of its own share, in order, then those
    // left in the others': neighbouring lanes do not contend for one line.
    struct alignas(64) share {
        std::atomic<std::uint64_t> next{0};
        std::uint64_t end = 0;
    };

    grid_run(const launch_config& c, const device_thread_body& b, std::uint64_t total, std::uint64_t per_claim,
             std::size_t lanes, std::size_t helpers)
        : config(c), body(b), blocks(total), chunk(per_claim), shares(lanes), helpers_allowed(helpers) {
        const std::uint64_t chunks = (blocks + chunk - 1) / chunk;
        for (std::size_t k = 0; k < lanes; ++k) {
            shares[k].next.store(chunks * k / lanes, std::memory_order_relaxed);
            shares[k].end = chunks * (k + 1) / lanes;
        }
    }

    const launch_config& config;
    const device_thread_body& body;
    grid_fault failed;
    const std::uint64_t blocks;
    const std::uint64_t chunk;
    std::vector<share> shares;
    const std::size_t helpers_allowed;
    // A compiled block has run a run of blocks as one pass: the CPU threads
    // then claim several chunks of their own shares at once.
    std::atomic<bool> in_ranges{false};
    std::mutex mutex;
    std::vector<std::thread> helpers;  // not yet joined
    std::size_t helpers_started = 0;
};

namespace {

bool checks_run_blocks_again() {
    return (enabled_checks() & (static_cast<unsigned int>(check::memory) | static_cast<unsigned int>(check::sync))) != 0;
}

// Runs blocks first .. last - 1 of the grid on the calling CPU thread, until
// one of the grid's blocks has failed; the first failure goes to `failed`.
// True when a block that spun handed the rest on (claims: the grid's).
bool run_blocks(const launch_config& config, const device_thread_body& body, std::uint64_t first, std::uint64_t last,
                grid_fault& failed, grid_run* claims = nullptr) {
    prepare_device_thread_signals();
    const device_side_state saved;
    const dim3 grid = config.grid;
    const unsigned int size = config.block.x * config.block.y * config.block.z;
    block_storage& storage = storage_at(nesting_depth, size, config.shared_bytes);
    ++nesting_depth;
    gridDim = grid;
    blockDim = config.block;
    bool ok = true;
    std::uint64_t end = last;
    bool handed_on = false;
    for (std::uint64_t flat = first; flat < end && ok && !failed.any();) {
        blockIdx.x = static_cast<unsigned int>(flat % grid.x);
        blockIdx.y = static_cast<unsigned int>((flat / grid.x) % grid.y);
        blockIdx.z = static_cast<unsigned int>(flat / (std::uint64_t(grid.x) * grid.y));
        block_run b(body, config.block, size, storage);
        b.dynamic_bytes = config.shared_bytes;
        b.grid = claims;
        b.flat_index = flat;
        b.blocks_end = &end;
        b.handed_on = &handed_on;
        // A compiled block whose kernel does not depend on the block boundary
        // may run the rest of the run as one pass; not under the memory and
        // barrier checks, which run a failing block again to name its thread.
        b.loop.blocks = checks_run_blocks_again() ? 1 : end - flat;
        running_block = &b;
        if (run_block(b, failed.threads_wait()) && !failed.threads_wait()) failed.note_threads_wait();
        ok = !b.failed;
        if (!ok) failed.note(b.fault);
        if (b.loop.blocks_run == 0) {
            ++flat;
            continue;
        }
        flat += b.loop.blocks_run;
        if (claims != nullptr && !claims->in_ranges.load(std::memory_order_relaxed))
            claims->in_ranges.store(true, std::memory_order_relaxed);
    }
    --nesting_depth;
    return handed_on;
}

// The next chunks of the grid no CPU thread has claimed, [first, last):
// from share `lane`, up to `most` consecutive ones, else one of another
// share's; false when none is left.
bool claim_chunks(grid_run& g, std::size_t lane, std::uint64_t most, std::uint64_t& first, std::uint64_t& last) {
    const std::size_t lanes = g.shares.size();
    for (std::size_t k = 0; k < lanes; ++k) {
        grid_run::share& s = g.shares[(lane + k) % lanes];
        const std::uint64_t wanted = k == 0 ? most : 1;
        // A look before the take: an exhausted share's line is then only read.
        std::uint64_t next = s.next.load(std::memory_order_relaxed);
        while (next < s.end) {
            const std::uint64_t taken = std::min(wanted, s.end - next);
            if (s.next.compare_exchange_weak(next, next + taken, std::memory_order_relaxed)) {
                first = next;
                last = next + taken;
                return true;
            }
        }
    }
    return false;
}

// Claims and runs chunks of the grid until none is left, or the calling CPU
// thread handed its claim on. Blocks that run in ranges take longer runs of
// the CPU thread's own share: a grid-stride loop's round then streams
// through that much more contiguous memory.
void run_claimed_blocks(grid_run& g, std::size_t lane) {
    std::uint64_t first = 0, last = 0;
    while (!g.failed.any()) {
        const std::uint64_t most = g.in_ranges.load(std::memory_order_relaxed) ? tuning::chunks_per_block_range : 1;
        if (!claim_chunks(g, lane, most, first, last)) return;
        if (run_blocks(g.config, g.body, first * g.chunk, std::min(g.blocks, last * g.chunk), g.failed, &g)) return;
    }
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
thread_local cudaError_t lone_thread_fault = cudaSuccess;
// Where the lone device thread goes when it traps, and what it runs.
thread_local sigjmp_buf* lone_thread_recovery = nullptr;
thread_local const device_thread_body* lone_thread_body = nullptr;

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

// CPU threads beyond the pool's that a grid may take for blocks that spin:
// together with the pool's, as many as the device holds blocks at once.
std::size_t helpers_allowed(unsigned int threads, std::size_t shared_bytes, std::uint64_t lanes) {
    const std::uint64_t resident =
        std::uint64_t(std::max(0, max_active_blocks_per_multiprocessor(threads, shared_bytes))) *
        worker_pool::default_threads();
    return static_cast<std::size_t>(resident > lanes ? resident - lanes : 0);
}

// Waits for the grid's helper threads, the ones they start included.
void join_helpers(grid_run& g) {
    for (;;) {
        std::thread helper;
        {
            std::lock_guard<std::mutex> lock(g.mutex);
            if (g.helpers.empty()) return;
            helper = std::move(g.helpers.back());
            g.helpers.pop_back();
        }
        helper.join();
    }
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
    lone_thread_body = &body;
    if (sigsetjmp(recovery, 0) == 0) {
        try {
            body.invoke(body.context);
        } catch (...) {
            fail_launching_grid(cudaErrorLaunchFailure);
        }
    }
    lone_thread_recovery = nullptr;
    lone_thread_body = nullptr;
}

}  // namespace

void hand_on_spinning_block(block_run& b) {
    if (b.grid == nullptr || *b.handed_on) return;
    grid_run& g = *b.grid;
    const std::uint64_t first = b.flat_index + 1;
    const std::uint64_t last = *b.blocks_end;
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.helpers_started == g.helpers_allowed) return;
    try {
        g.helpers.emplace_back([&g, first, last] {
            worker_pool::run_work_inline();
            if (!run_blocks(g.config, g.body, first, last, g.failed, &g))
                run_claimed_blocks(g, static_cast<std::size_t>(first % g.shares.size()));
        });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the block spins on, as on a full device
    }
    ++g.helpers_started;
    *b.blocks_end = first;
    *b.handed_on = true;
}

bool in_device_code() { return running_block != nullptr || running_lone_thread; }

const device_thread_body* running_body() {
    if (running_block != nullptr) return running_block->body;
    return running_lone_thread ? lone_thread_body : nullptr;
}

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

namespace {

cudaError_t run_admitted_grid(const launch_config& config, const device_thread_body& body, grid_kind kind) {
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
    worker_pool& pool = worker_pool::instance();
    const std::uint64_t lanes = pool.lanes();
    const std::uint64_t chunk = std::max<std::uint64_t>(1, blocks / (lanes * tuning::block_chunks_per_thread));
    const std::uint64_t claimants = std::min(lanes, (blocks + chunk - 1) / chunk);
    grid_run g(config, body, blocks, chunk, claimants, helpers_allowed(threads, config.shared_bytes, lanes));
    pool.for_each_chunk(claimants, 1, [&](std::uint64_t lane, std::uint64_t) { run_claimed_blocks(g, lane); });
    join_helpers(g);
    if (g.failed.any()) note_launch_failure(g.failed.code());
    return cudaSuccess;
}

}  // namespace

cudaError_t launch_grid(const launch_config& config, const device_thread_body& body, grid_kind kind) {
    if (!admit_launch(config)) return cudaPeekAtLastError();
    const bool from_device = in_device_code();
    const cudaError_t result = run_admitted_grid(config, body, kind);
    // A grid from device code is checked with the host launch it belongs to.
    if (!from_device && check_on(check::memory)) check_guard_zones(body);
    return result;
}

void run_grid(const launch_config& config, const device_thread_body& body) {
    launch_grid(config, body, grid_kind::plain);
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

cudaError_t refuse_launch(cudaError_t err) { return fail(err); }

}  // namespace qircu_hostrt
