// The test controls: call accounting, fault injection, worker threads and reset.
#include "graph.hpp"
#include "pool.hpp"
#include "state.hpp"

#include <atomic>
#include <mutex>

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
    std::atomic<std::size_t> calls[call_kinds] = {};
};

fault_state& faults() {
    static fault_state f;
    return f;
}

}  // namespace

cudaError_t enter_call(runtime_call kind) {
    fault_state& f = faults();
    const int k = static_cast<int>(kind);
    f.calls[k].fetch_add(1, std::memory_order_relaxed);
    if (f.armed.load(std::memory_order_acquire) == 0) return cudaSuccess;
    std::lock_guard<std::mutex> lock(f.mutex);
    pending_fault& fault = f.faults[k];
    if (fault.countdown > 0 && --fault.countdown == 0) {
        f.armed.fetch_sub(1);
        return fault.error;
    }
    return cudaSuccess;
}

std::size_t call_count(runtime_call kind) { return faults().calls[static_cast<int>(kind)].load(); }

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
        for (auto& calls : f.calls) calls.store(0);
    }
    reset_devices();
    reset_launch_record();
}

}  // namespace qircu_hostrt
