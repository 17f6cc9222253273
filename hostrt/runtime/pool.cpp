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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_ = work;
        task_ = task;
        busy_ = threads_.size();
        ++generation_;
    }
    wake_.notify_all();
}

void worker_pool::wait_for_workers() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
}

void worker_pool::start_workers(unsigned int threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
    const std::uint64_t seen = generation_.load();
    shares_ = std::vector<share>(threads);
    for (unsigned int lane = 1; lane < threads; ++lane)
        threads_.emplace_back([this, lane, seen] { serve(lane, seen); });
}

void worker_pool::stop_workers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void worker_pool::serve(std::size_t lane, std::uint64_t seen) {
    inside_task_ = true;
    for (;;) {
        for (int poll = 0; poll < tuning::worker_spin_polls && generation_.load(std::memory_order_acquire) == seen;
             ++poll)
            std::this_thread::yield();
        void (*work)(void*, std::size_t);
        void* task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_.load();
            work = work_;
            task = task_;
        }
        work(task, lane);
        std::lock_guard<std::mutex> lock(mutex_);
        if (--busy_ == 0) finished_.notify_one();
    }
}

}  // namespace qircu_hostrt
