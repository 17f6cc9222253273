// The worker pool that runs grids, thread runs and large copies: threads
// created once, the calling thread working alongside them.
#ifndef QIRCU_HOSTRT_POOL_HPP
#define QIRCU_HOSTRT_POOL_HPP

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qircu_hostrt {

class worker_pool {
public:
    static worker_pool& instance();

    // CPU threads that work on a task, the calling one included.
    std::size_t lanes() const { return threads_.size() + 1; }

    // Splits [0, total) into chunks of `chunk` and calls body(first, last) for
    // each, on the workers and the calling thread; returns when all are done.
    // Work handed out from inside a task (a launch from device code, a copy
    // inside a kernel) runs on the calling thread: the pool is busy with the
    // task that asks.
    template <typename Body>
    void for_each_chunk(std::uint64_t total, std::uint64_t chunk, Body body) {
        if (threads_.empty() || total <= chunk || inside_task_) {
            for (std::uint64_t first = 0; first < total; first += chunk) body(first, std::min(total, first + chunk));
            return;
        }
        struct chunked_task {
            std::uint64_t total;
            std::uint64_t chunk;
            Body& body;
            std::atomic<std::uint64_t> next{0};
            void work() {
                for (;;) {
                    const std::uint64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
                    if (first >= total) break;
                    body(first, std::min(total, first + chunk));
                }
            }
        } task{total, chunk, body};
        run(task);
    }

    // Tasks then run on `threads` CPU threads, the calling one included.
    void set_threads(unsigned int threads);

    // One per core that the process may run on (taskset and cgroups included).
    static unsigned int default_threads();

    ~worker_pool();

private:
    worker_pool();

    // Runs task.work() on every worker and on the calling thread; returns
    // when all have returned. One task at a time.
    template <typename Task>
    void run(Task& task) {
        std::lock_guard<std::mutex> one_task_at_a_time(task_mutex_);
        publish([](void* t) { static_cast<Task*>(t)->work(); }, &task);
        inside_task_ = true;
        task.work();
        inside_task_ = false;
        wait_for_workers();
    }

    void publish(void (*work)(void*), void* task);
    void wait_for_workers();
    void start_workers(unsigned int threads);
    void stop_workers();
    void serve(std::uint64_t seen);

    static thread_local bool inside_task_;

    std::vector<std::thread> threads_;
    std::mutex task_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    void (*work_)(void*) = nullptr;
    void* task_ = nullptr;
    std::size_t busy_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    bool stopping_ = false;
};

}  // namespace qircu_hostrt

#endif
