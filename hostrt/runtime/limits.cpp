// Device limits: what cudaDeviceSetLimit records, shared by all emulated
// devices, and the stack it gives device threads.
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <algorithm>
#include <atomic>

namespace qircu_hostrt {
namespace {

struct device_limits {
    std::atomic<std::size_t> stack{tuning::default_stack_limit};
    std::atomic<std::size_t> printf_fifo{tuning::default_printf_fifo_bytes};
    std::atomic<std::size_t> malloc_heap{tuning::default_malloc_heap_bytes};
    std::atomic<std::size_t> sync_depth{tuning::default_sync_depth};
    std::atomic<std::size_t> pending_launches{tuning::default_pending_launches};
    std::atomic<std::size_t> l2_fetch_granularity{tuning::default_l2_fetch_granularity};
};

device_limits limits;

// The limit's storage, or nullptr for a limit the stand-in does not know.
// The persisting L2 cache size has none: the device has no persisting lines.
std::atomic<std::size_t>* limit_of(cudaLimit limit) {
    switch (limit) {
        case cudaLimitStackSize:
            return &limits.stack;
        case cudaLimitPrintfFifoSize:
            return &limits.printf_fifo;
        case cudaLimitMallocHeapSize:
            return &limits.malloc_heap;
        case cudaLimitDevRuntimeSyncDepth:
            return &limits.sync_depth;
        case cudaLimitDevRuntimePendingLaunchCount:
            return &limits.pending_launches;
        case cudaLimitMaxL2FetchGranularity:
            return &limits.l2_fetch_granularity;
        default:
            return nullptr;
    }
}

constexpr std::size_t page_bytes = 4096;

}  // namespace

std::size_t device_thread_stack_bytes() {
    const std::size_t asked = (limits.stack.load(std::memory_order_relaxed) + page_bytes - 1) / page_bytes * page_bytes;
    return std::max(tuning::fiber_stack_bytes, asked);
}

void reset_limits() {
    limits.stack.store(tuning::default_stack_limit);
    limits.printf_fifo.store(tuning::default_printf_fifo_bytes);
    limits.malloc_heap.store(tuning::default_malloc_heap_bytes);
    limits.sync_depth.store(tuning::default_sync_depth);
    limits.pending_launches.store(tuning::default_pending_launches);
    limits.l2_fetch_granularity.store(tuning::default_l2_fetch_granularity);
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaDeviceSetLimit(cudaLimit limit, size_t value) {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    if (limit == cudaLimitPersistingL2CacheSize) {
        // Clamped to the device's maximum, which is none.
        return cudaSuccess;
    }
    std::atomic<std::size_t>* stored = qircu_hostrt::limit_of(limit);
    if (stored == nullptr) return fail(cudaErrorUnsupportedLimit);
    if (limit == cudaLimitStackSize) {
        // A GPU reserves the stack for every thread it can hold at once.
        const std::size_t resident_threads = std::size_t(qircu_hostrt::tuning::max_threads_per_multiprocessor) *
                                             qircu_hostrt::worker_pool::default_threads();
        if (value > qircu_hostrt::device_capacity() / resident_threads) return fail(cudaErrorMemoryAllocation);
    }
    if (limit == cudaLimitMaxL2FetchGranularity)
        value = std::min(value, qircu_hostrt::tuning::max_l2_fetch_granularity);
    stored->store(value);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetLimit(size_t* pValue, cudaLimit limit) {
    if (pValue == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    if (limit == cudaLimitPersistingL2CacheSize) {
        *pValue = 0;
        return cudaSuccess;
    }
    const std::atomic<std::size_t>* stored = qircu_hostrt::limit_of(limit);
    if (stored == nullptr) return fail(cudaErrorUnsupportedLimit);
    *pValue = stored->load();
    return cudaSuccess;
}

cudaError_t cudaThreadSetLimit(cudaLimit limit, size_t value) { return cudaDeviceSetLimit(limit, value); }

cudaError_t cudaThreadGetLimit(size_t* pValue, cudaLimit limit) { return cudaDeviceGetLimit(pValue, limit); }
