// The test controls: call accounting, fault injection, worker threads and reset.
#include "checks.hpp"
#include "graph.hpp"
#include "pool.hpp"
#include "state.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace qircu_hostrt {
namespace {

constexpr int call_kinds = 5;

struct pending_fault {
    int countdown = 0;
    cudaError_t error = cudaSuccess;
};

struct fault_state {
    std::mutex mutex;
    pending_fault faults[call_kinds];
    std::atomic<int> armed{0};  // lets calls skip the lock while no fault is pending
};

fault_state& faults() {
    static fault_state f;
    return f;
}

// Calls are counted per CPU thread, each counter written by its own thread
// only: a count costs an add, not a locked one that every launching thread
// would pull from core to core. The counters of the threads alive and the
// sum of those that ended add up to the process's count.
struct thread_calls;

struct call_registry {
    std::mutex mutex;
    std::vector<thread_calls*> live;
    std::size_t ended[call_kinds] = {};
};

// Never destroyed: threads may end during the process's exit.
call_registry& calls_registry() {
    static call_registry& registry = *new call_registry;
    return registry;
}

struct thread_calls {
    std::atomic<std::size_t> counts[call_kinds] = {};
    thread_calls() {
        call_registry& r = calls_registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.push_back(this);
    }
    ~thread_calls() {
        call_registry& r = calls_registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (int k = 0; k < call_kinds; ++k) r.ended[k] += counts[k].load(std::memory_order_relaxed);
        r.live.erase(std::find(r.live.begin(), r.live.end(), this));
    }
    thread_calls(const thread_calls&) = delete;
    thread_calls& operator=(const thread_calls&) = delete;
};

thread_local thread_calls own_calls;

}  // namespace

cudaError_t enter_call(runtime_call kind) {
    const int k = static_cast<int>(kind);
    std::atomic<std::size_t>& count = own_calls.counts[k];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    fault_state& f = faults();
    if (f.armed.load(std::memory_order_acquire) == 0) return cudaSuccess;
    std::lock_guard<std::mutex> lock(f.mutex);
    pending_fault& fault = f.faults[k];
    if (fault.countdown > 0 && --fault.countdown == 0) {
        f.armed.fetch_sub(1);
        return fault.error;
    }
    return cudaSuccess;
}

std::size_t call_count(runtime_call kind) {
    const int k = static_cast<int>(kind);
    call_registry& r = calls_registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::size_t total = r.ended[k];
    for (const thread_calls* t : r.live) total += t->counts[k].load(std::memory_order_relaxed);
    return total;
}

void inject_fault(runtime_call kind, int n, cudaError_t error) {
    fault_state& f = faults();
    std::lock_guard<std::mutex> lock(f.mutex);
    pending_fault& fault = f.faults[static_cast<int>(kind)];
    if (fault.countdown > 0) f.armed.fetch_sub(1);
    fault = pending_fault{n > 0 ? n : 0, error};
    if (fault.countdown > 0) f.armed.fetch_add(1);
}

void set_worker_threads(int threads) {
    worker_pool::instance().set_threads(threads > 0 ? static_cast<unsigned int>(threads)
                                                    : worker_pool::default_threads());
}

void reset() {
    release_graphs();
    release_memory_pools();
    release_textures_and_arrays();
    reset_memory();
    release_streams_and_events();
    {
        fault_state& f = faults();
        std::lock_guard<std::mutex> lock(f.mutex);
        for (pending_fault& fault : f.faults) fault = pending_fault{};
        f.armed.store(0);
    }
    {
        call_registry& r = calls_registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (std::size_t& ended : r.ended) ended = 0;
        for (thread_calls* t : r.live)
            for (auto& count : t->counts) count.store(0, std::memory_order_relaxed);
    }
    reset_devices();
    reset_launch_record();
    reset_checks();
}

}  // namespace qircu_hostrt
