#include "spare_threads.hpp"

#include "pool.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qircu_hostrt {
namespace {

// One call's jobs and how many are still running.
struct batch {
    spare_job job;
    std::mutex mutex;
    std::condition_variable finished;
    unsigned int running = 0;
};

class spare_thread {
public:
    spare_thread() : thread_([this] { serve(); }) {}
    spare_thread(const spare_thread&) = delete;
    spare_thread& operator=(const spare_thread&) = delete;
    ~spare_thread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void start(batch& b, unsigned int index) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch_ = &b;
            index_ = index;
        }
        wake_.notify_one();
    }

private:
    void serve() {
        worker_pool::run_work_inline();
        for (;;) {
            batch* b;
            unsigned int index;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || batch_ != nullptr; });
                if (batch_ == nullptr) return;
                b = batch_;
                index = index_;
                batch_ = nullptr;
            }
            b->job.work(b->job.context, index);
            std::lock_guard<std::mutex> lock(b->mutex);
            if (--b->running == 0) b->finished.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    batch* batch_ = nullptr;
    unsigned int index_ = 0;
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

// Idle spare threads, shared by every CPU thread that launches.
class spare_cache {
public:
    // `count` idle threads, started as needed; fewer when no more can start.
    std::vector<std::unique_ptr<spare_thread>> take(unsigned int count) {
        std::vector<std::unique_ptr<spare_thread>> taken;
        taken.reserve(count);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (taken.size() < count && !idle_.empty()) {
                taken.push_back(std::move(idle_.back()));
                idle_.pop_back();
            }
        }
        try {
            while (taken.size() < count) taken.push_back(std::make_unique<spare_thread>());
        } catch (const std::system_error&) {
        }
        return taken;
    }

    void give_back(std::vector<std::unique_ptr<spare_thread>>& threads) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& t : threads) idle_.push_back(std::move(t));
        threads.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<spare_thread>> idle_;
};

spare_cache& cache() {
    static spare_cache threads;
    return threads;
}

}  // namespace

bool run_on_spare_threads(unsigned int count, spare_job job) {
    std::vector<std::unique_ptr<spare_thread>> threads = cache().take(count);
    if (threads.size() < count) {
        cache().give_back(threads);
        return false;
    }
    batch b;
    b.job = job;
    b.running = count;
    for (unsigned int i = 0; i < count; ++i) threads[i]->start(b, i);
    {
        std::unique_lock<std::mutex> lock(b.mutex);
        b.finished.wait(lock, [&] { return b.running == 0; });
    }
    cache().give_back(threads);
    return true;
}

}  // namespace qircu_hostrt
