#include "pool.hpp"

#include "tuning.hpp"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace qircu_hostrt {

thread_local bool worker_pool::inside_task_ = false;

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t), "a futex word");

std::uint32_t* futex_word(std::atomic<std::uint32_t>& word) { return reinterpret_cast<std::uint32_t*>(&word); }

// Sleeps unless `word` has changed from `expected`; may return early.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int sleepers) {
    syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, sleepers, nullptr, nullptr, 0);
}

void relax_core() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Until when (now_ns) pollers yield their cores rather than pause them: one
// lost its core lately, so the machine has more runnable threads than cores.
std::atomic<std::int64_t> contended_until{0};

// Polls `done` for up to `budget_ns`; whether it is done. Between polls the
// core pauses (no system call) or, from `pausing_ns` on while the machine is
// contended, is yielded.
template <typename Done>
bool spin_until(Done done, std::int64_t pausing_ns, std::int64_t budget_ns) {
    const std::int64_t start = now_ns();
    for (std::int64_t last = start;;) {
        if (last - start >= pausing_ns && last < contended_until.load(std::memory_order_relaxed)) {
            sched_yield();
        } else {
            for (int k = 0; k < tuning::pool_polls_per_clock_read && !done(); ++k) relax_core();
        }
        if (done()) return true;
        const std::int64_t now = now_ns();
        if (now - last > tuning::pool_lost_core_ns)
            contended_until.store(now + tuning::pool_contended_ns, std::memory_order_relaxed);
        if (now - start >= budget_ns) return false;
        last = now;
    }
}

}  // namespace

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
    // finds the new generation before it sleeps. Spinning workers need no
    // system call.
    task_state_.store(generation << generation_shift, std::memory_order_seq_cst);
    if (sleeping_workers_.load(std::memory_order_seq_cst) != 0) {
        task_posted_.fetch_add(1, std::memory_order_seq_cst);
        futex_wake(task_posted_, INT_MAX);
    }
}

void worker_pool::wait_for_workers() {
    // Every chunk has been taken: workers that have not joined yet stay out.
    const auto joined_done = [this] { return (task_state_.load(std::memory_order_seq_cst) & joined_mask) == 0; };
    task_state_.fetch_or(task_closed, std::memory_order_seq_cst);
    // The joined workers are finishing their last chunks.
    if (!spin_until(joined_done, tuning::caller_pause_ns, tuning::caller_spin_ns)) {
        caller_sleeping_.store(true, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t seen = task_finished_.load(std::memory_order_seq_cst);
            if (joined_done()) break;
            futex_wait(task_finished_, seen);
        }
        caller_sleeping_.store(false, std::memory_order_relaxed);
    }
    task_ = nullptr;
}

std::uint64_t worker_pool::await_task(std::uint64_t seen) {
    const auto published = [&] {
        return stopping_.load(std::memory_order_seq_cst) ||
               task_state_.load(std::memory_order_seq_cst) >> generation_shift != seen;
    };
    if (!spin_until(published, tuning::worker_pause_ns, tuning::worker_spin_ns)) {
        sleeping_workers_.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const std::uint32_t posted = task_posted_.load(std::memory_order_seq_cst);
            if (published()) break;
            futex_wait(task_posted_, posted);
        }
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
    task_posted_.fetch_add(1, std::memory_order_seq_cst);
    futex_wake(task_posted_, INT_MAX);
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
            task_finished_.fetch_add(1, std::memory_order_seq_cst);
            futex_wake(task_finished_, 1);
        }
    }
}

}  // namespace qircu_hostrt
