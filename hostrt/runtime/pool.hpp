// The worker pool that runs grids, thread runs and large copies: threads
// created once, the calling thread working alongside them.
#ifndef QIRCU_HOSTRT_POOL_HPP
#define QIRCU_HOSTRT_POOL_HPP

#include <algorithm>
#include <atomic>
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
    // Each CPU thread first takes the chunks of its own contiguous share, the
    // same share on every call, so that repeated work over one buffer finds
    // its part in that thread's cache; then it helps with the others' shares.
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
            std::vector<share>& shares;
            void work(std::size_t lane) {
                const std::size_t lanes = shares.size();
                for (std::size_t k = 0; k < lanes; ++k) {
                    share& s = shares[(lane + k) % lanes];
                    // A look before the take: an exhausted share's line is
                    // then only read, not pulled from core to core.
                    while (s.next.load(std::memory_order_relaxed) < s.end) {
                        const std::uint64_t c = s.next.fetch_add(1, std::memory_order_relaxed);
                        if (c >= s.end) break;
                        body(c * chunk, std::min(total, (c + 1) * chunk));
                    }
                }
            }
        };
        std::lock_guard<std::mutex> one_task_at_a_time(task_mutex_);
        const std::uint64_t chunks = (total + chunk - 1) / chunk;
        const std::size_t lanes = shares_.size();
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            shares_[lane].next.store(chunks * lane / lanes, std::memory_order_relaxed);
            shares_[lane].end = chunks * (lane + 1) / lanes;
        }
        chunked_task task{total, chunk, body, shares_};
        run(task);
    }

    // Makes the calling thread run the work it hands out itself, as the
    // workers do: for threads that run device code while a task may hold the
    // pool (child grids, the blocks of a cooperative grid).
    static void run_work_inline() { inside_task_ = true; }

    // Tasks then run on `threads` CPU threads, the calling one included.
    void set_threads(unsigned int threads);

    // One per core that the process may run on (taskset and cgroups included).
    static unsigned int default_threads();

    ~worker_pool();

private:
    worker_pool();

    // The chunks of one CPU thread's share of a task, and the next to take.
    struct alignas(64) share {
        std::atomic<std::uint64_t> next{0};
        std::uint64_t end = 0;
    };

    // Runs task.work(lane) on every worker (lanes 1 ..) and on the calling
    // thread (lane 0); returns when all have returned. The caller holds
    // task_mutex_: one task at a time.
    template <typename Task>
    void run(Task& task) {
        publish([](void* t, std::size_t lane) { static_cast<Task*>(t)->work(lane); }, &task);
        inside_task_ = true;
        task.work(0);
        inside_task_ = false;
        wait_for_workers();
    }

    void publish(void (*work)(void*, std::size_t), void* task);
    void wait_for_workers();
    void start_workers(unsigned int threads);
    void stop_workers();
    void serve(std::size_t lane, std::uint64_t seen);
    // Returns the generation of the latest task once one after `seen` is
    // published, or once the pool stops.
    std::uint64_t await_task(std::uint64_t seen);
    // Counts the calling worker into the task of `generation`; false when
    // that task has closed or been followed by another.
    bool join(std::uint64_t generation);

    static thread_local bool inside_task_;

    std::vector<std::thread> threads_;
    std::mutex task_mutex_;
    // A task is handed over through atomics; these two words are futexes for
    // threads that have stopped spinning and sleep, changed only when some do.
    std::atomic<std::uint32_t> task_posted_{0};
    std::atomic<std::uint32_t> task_finished_{0};
    void (*work_)(void*, std::size_t) = nullptr;
    std::vector<share> shares_;  // one per lane, reused by every task
    void* task_ = nullptr;
    // The task's generation in the high bits, whether it has closed to new
    // workers (all its chunks are taken) and how many workers work on it.
    static constexpr int generation_shift = 32;
    static constexpr std::uint64_t task_closed = std::uint64_t(1) << 31;
    static constexpr std::uint64_t joined_mask = task_closed - 1;
    std::atomic<std::uint64_t> task_state_{0};
    std::atomic<unsigned int> sleeping_workers_{0};
    std::atomic<bool> caller_sleeping_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace qircu_hostrt

#endif
