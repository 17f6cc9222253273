#include "pool.hpp"

#include "tuning.hpp"

#include <sched.h>

namespace qircu_hostrt {

thread_local bool worker_pool::inside_task_ = false;

worker_pool& worker_pool::instance() {
    static worker_pool pool;
    return pool;
}

unsigned int worker_pool::default_threads() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return std::max(1, CPU_COUNT(&allowed));
    return std::max(1u, std::thread::hardware_concurrency());
}

worker_pool::worker_pool() { start_workers(default_threads()); }

worker_pool::~worker_pool() { stop_workers(); }

void worker_pool::set_threads(unsigned int threads) {
    std::lock_guard<std::mutex> no_task_running(task_mutex_);
    stop_workers();
    start_workers(threads);
}

void worker_pool::publish(void (*work)(void*, std::size_t), void* task) {
    work_ = work;
    task_ = task;
    const std::uint64_t generation = (task_state_.load(std::memory_order_relaxed) >> generation_shift) + 1;
    // Publishes the task; a worker that counts itself asleep after this
    // finds the new generation before it sleeps.
    task_state_.store(generation << generation_shift, std::memory_order_seq_cst);
    if (sleeping_workers_.load(std::memory_order_seq_cst) != 0) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }
}

void worker_pool::wait_for_workers() {
    // Every chunk has been taken: workers that have not joined yet stay out.
    const auto joined_done = [this] { return (task_state_.load(std::memory_order_seq_cst) & joined_mask) == 0; };
    task_state_.fetch_or(task_closed, std::memory_order_seq_cst);
    // The joined workers are finishing their last chunks: pause briefly
    // before yielding the core.
    for (int poll = 0; poll < tuning::pool_spin_polls && !joined_done(); ++poll) {
#if defined(__x86_64__) || defined(__i386__)
        if (poll < tuning::caller_pause_polls) {
            __builtin_ia32_pause();
            continue;
        }
#endif
        std::this_thread::yield();
    }
    if (!joined_done()) {
        std::unique_lock<std::mutex> lock(mutex_);
        caller_sleeping_.store(true, std::memory_order_seq_cst);
        finished_.wait(lock, joined_done);
        caller_sleeping_.store(false, std::memory_order_relaxed);
    }
    task_ = nullptr;
}

std::uint64_t worker_pool::await_task(std::uint64_t seen) {
    const auto published = [&] {
        return stopping_.load(std::memory_order_seq_cst) ||
               task_state_.load(std::memory_order_seq_cst) >> generation_shift != seen;
    };
    for (int poll = 0; poll < tuning::pool_spin_polls && !published(); ++poll) std::this_thread::yield();
    if (!published()) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleeping_workers_.fetch_add(1, std::memory_order_seq_cst);
        wake_.wait(lock, published);
        sleeping_workers_.fetch_sub(1, std::memory_order_relaxed);
    }
    return task_state_.load(std::memory_order_acquire) >> generation_shift;
}

bool worker_pool::join(std::uint64_t generation) {
    std::uint64_t state = task_state_.load(std::memory_order_acquire);
    while (state >> generation_shift == generation && (state & task_closed) == 0)
        if (task_state_.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel)) return true;
    return false;
}

void worker_pool::start_workers(unsigned int threads) {
    stopping_.store(false);
    const std::uint64_t seen = task_state_.load() >> generation_shift;
    shares_ = std::vector<share>(threads);
    for (unsigned int lane = 1; lane < threads; ++lane)
        threads_.emplace_back([this, lane, seen] { serve(lane, seen); });
}

void worker_pool::stop_workers() {
    stopping_.store(true, std::memory_order_seq_cst);
    { std::lock_guard<std::mutex> lock(mutex_); }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void worker_pool::serve(std::size_t lane, std::uint64_t seen) {
    inside_task_ = true;
    for (;;) {
        seen = await_task(seen);
        if (stopping_.load(std::memory_order_acquire)) return;
        // A worker that comes too late, when the others have taken every
        // chunk, leaves the task to them.
        if (!join(seen)) continue;
        work_(task_, lane);
        const std::uint64_t before = task_state_.fetch_sub(1, std::memory_order_seq_cst);
        if ((before & joined_mask) == 1 && (before & task_closed) != 0 &&
            caller_sleeping_.load(std::memory_order_seq_cst)) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            finished_.notify_one();
        }
    }
}

}  // namespace qircu_hostrt
