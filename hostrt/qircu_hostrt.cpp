/*
 * Runs CUDA-style kernels and runtime calls on the CPU. A launch is recorded and checked by
 * admit_launch; run_grid or run_grid_ranges then cuts the grid into chunks, which worker_pool
 * hands to its workers and the launching thread, returning once all are done. cudaMalloc, cudaFree
 * and cudaMemcpy work on host memory tracked in the mutex-guarded runtime_state, and like launches
 * they pass through enter_call, which counts them and can make one fail on demand. Errors, the
 * current device and the last launch are kept per host thread, so cudaGetLastError reports just
 * the caller's own failures.
 */
#include "qircu_hostrt.hpp"
#include "qircu_hostrt_control.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// Each CPU thread has its own copy of these four. run_grid sets them before every body.invoke, so
// several CPU threads can run different device threads at once. run_grid_ranges leaves them
// untouched and passes the thread range as arguments instead.
__thread uint3 threadIdx;
__thread uint3 blockIdx;
// __thread needs constant initialisation, which dim3 meets because its constructor is constexpr.
__thread dim3 blockDim;
__thread dim3 gridDim;

namespace qircu_hostrt {
namespace {

// Limits of a compute capability 5.2+ device.
constexpr unsigned int max_threads_per_block = 1024;
constexpr unsigned int max_block_z = 64;
constexpr unsigned int max_grid_x = 2147483647u;
constexpr unsigned int max_grid_yz = 65535;

// Same alignment guarantee as cudaMalloc.
constexpr std::size_t device_alignment = 256;
// Fresh device memory reads as NaN (float) or -1 (int), never as zeros that
// could hide a missing initialisation.
constexpr unsigned char fresh_memory_byte = 0xFF;

// Length of the arrays indexed by a runtime_call value, so it must stay above the largest
// enumerator passed to enter_call or inject_fault.
constexpr int call_kinds = 4;

// The start address is the key of the map that holds it; the device index says which
// bytes_per_device entry to reduce on release.
struct allocation {
    std::size_t bytes;
    int device;
};

// A countdown of 0 means nothing is pending. With 2, the next call of that kind passes and the one
// after returns error.
struct pending_fault {
    int countdown = 0;
    cudaError_t error = cudaSuccess;
};

// mutex guards the map, the per-device totals, the capacity and the faults. The atomics can be
// read without it, which keeps calls with no pending fault free of the lock.
struct runtime_state {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> allocations;
    // Starts with one entry to match the initial device_count of 1, because cudaMalloc indexes it
    // with the current device and does no bounds check.
    std::vector<std::size_t> bytes_per_device = std::vector<std::size_t>(1, 0);
    std::size_t device_capacity = std::size_t(8) << 30;
    pending_fault faults[call_kinds];
    std::atomic<int> armed_faults{0};  // lets calls skip the lock when no fault is pending
    std::atomic<std::size_t> calls[call_kinds] = {};
    std::atomic<int> device_count{1};
};

// Built on first use, so runtime calls made from static initialisers of other source files already
// find it constructed.
runtime_state& state() {
    static runtime_state s;
    return s;
}

thread_local cudaError_t last_error = cudaSuccess;
thread_local int current_device_ordinal = 0;
thread_local launch_record last_launch_geometry = {dim3(), dim3(), false};

// Sets the calling thread's last error and hands the code back, so a failing call can return and
// record in one statement. Successful calls leave an earlier error in place.
cudaError_t fail(cudaError_t err) {
    last_error = err;
    return err;
}

// The stored ordinal can be stale after set_device_count lowers the count. A thread that selected
// device 3 is treated as using device 0 once just 2 devices remain.
int current_device() {
    const int ordinal = current_device_ordinal;
    return ordinal < state().device_count.load() ? ordinal : 0;
}

// Counts the call and reports an injected fault, if this call is the one.
cudaError_t enter_call(runtime_call kind) {
    runtime_state& s = state();
    const int k = static_cast<int>(kind);
    s.calls[k].fetch_add(1, std::memory_order_relaxed);
    if (s.armed_faults.load(std::memory_order_acquire) == 0) return cudaSuccess;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Looked up again under the lock: the unlocked check above may have seen a fault of another
    // kind, or one that another thread has just used up. Reaching 0 disarms the fault, so it fires
    // once and armed_faults drops with it.
    pending_fault& fault = s.faults[k];
    if (fault.countdown > 0 && --fault.countdown == 0) {
        s.armed_faults.fetch_sub(1);
        return fault.error;
    }
    return cudaSuccess;
}

// True when [p, p + bytes) lies inside one live allocation; caller holds the lock.
bool inside_allocation(const runtime_state& s, const void* p, std::size_t bytes) {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    // upper_bound finds the first allocation starting after p, so the one before it is the sole
    // candidate to contain p. If there is none before it, p lies below every allocation.
    auto it = s.allocations.upper_bound(address);
    if (it == s.allocations.begin()) return false;
    --it;
    const std::uintptr_t offset = address - it->first;
    // Compares against the remaining room instead of computing offset + bytes, which could wrap
    // for a huge size. With 256 bytes starting at 1000 and p at 1100, offset is 100, so 156 bytes
    // fit and 157 do not.
    return offset <= it->second.bytes && bytes <= it->second.bytes - offset;
}

bool geometry_is_valid(dim3 grid, dim3 block) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0) return false;
    if (block.x == 0 || block.y == 0 || block.z == 0) return false;
    if (grid.x > max_grid_x || grid.y > max_grid_yz || grid.z > max_grid_yz) return false;
    if (block.x > max_threads_per_block || block.y > max_threads_per_block || block.z > max_block_z) return false;
    // The per-axis limits already hold here, and the 64-bit product stays exact: 32 x 32 x 1 gives
    // 1024 and passes, while 64 x 32 x 1 gives 2048 and is refused.
    return std::uint64_t(block.x) * block.y * block.z <= max_threads_per_block;
}

// Worker threads created once, on the first grid that needs them; the
// launching thread works alongside them.
class worker_pool {
public:
    static worker_pool& instance() {
        static worker_pool pool;
        return pool;
    }

    std::size_t workers() const { return threads_.size(); }

    // Splits [0, total) into chunks of `chunk` and calls body(first, last) for
    // each, on the workers and the calling thread; returns when all are done.
    template <typename Body>
    void for_each_chunk(std::uint64_t total, std::uint64_t chunk, Body body) {
        // Without workers, or with a single chunk, a hand-off gains nothing, so the caller runs
        // the chunks in order. A total of 0 never calls body.
        if (threads_.empty() || total <= chunk) {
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
                    // Each thread claims the next chunk by advancing next, so faster threads
                    // simply take more. Relaxed order is enough because only the claim must be
                    // unique; the pool's mutex publishes the task to the workers and their results
                    // back to the launcher.
                    const std::uint64_t first = next.fetch_add(chunk, std::memory_order_relaxed);
                    if (first >= total) break;
                    // The last chunk may be short: a total of 10 with chunk 4 yields 0-4, 4-8 and
                    // 8-10.
                    body(first, std::min(total, first + chunk));
                }
            }
        } task{total, chunk, body};
        run(task);
    }

    // Kernels then run on `threads` CPU threads, the launching one included.
    void set_threads(unsigned int threads) {
        // Holding launch_mutex_ keeps run() out while the threads are replaced, since run() sets
        // busy_ from the thread count and waits for that many workers.
        std::lock_guard<std::mutex> no_grid_running(launch_mutex_);
        stop_workers();
        start_workers(threads);
    }

    ~worker_pool() { stop_workers(); }

    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    static unsigned int default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

private:
    worker_pool() { start_workers(default_threads()); }

    // Runs task.work() on every worker and on the calling thread; returns
    // when all have returned. One task at a time.
    template <typename Task>
    void run(Task& task) {
        // Held until every worker has finished, so launches from several host threads queue up
        // here and task_, busy_ and generation_ describe one task at a time.
        std::lock_guard<std::mutex> one_task_at_a_time(launch_mutex_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A captureless lambda converts to a plain function pointer, which lets one pair of
            // members, work_ and task_, carry a task of any type.
            work_ = [](void* t) { static_cast<Task*>(t)->work(); };
            task_ = &task;
            // Every worker must report back once for each generation, even if it finds no chunk
            // left to claim. The new generation number is what tells a worker that this task is
            // not the one it last ran.
            busy_ = threads_.size();
            ++generation_;
        }
        wake_.notify_all();
        task.work();
        std::unique_lock<std::mutex> lock(mutex_);
        // The task lives on the launcher's stack, so this function must not return while a worker
        // may still touch it.
        finished_.wait(lock, [this] { return busy_ == 0; });
        task_ = nullptr;
    }

    void start_workers(unsigned int threads) {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        // Each new worker is told the current generation instead of reading it when it starts
        // running. Otherwise a task published before the thread got going would look already seen,
        // and run() would wait for that worker forever.
        const std::uint64_t seen = generation_.load();
        // Counts from 1 because the launching thread is the first lane: 4 threads mean 3 workers,
        // and 1 means none.
        for (unsigned int i = 1; i < threads; ++i) threads_.emplace_back([this, seen] { serve(seen); });
    }

    void stop_workers() {
        {
            // Set under the mutex so that a worker between testing its wait condition and going to
            // sleep cannot miss the change. The lock is released before the joins, as workers need
            // it to see stopping_.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    void serve(std::uint64_t seen) {
        for (;;) {
            // Back-to-back launches find the worker still awake: spin a little
            // before sleeping on the condition variable.
            for (int spin = 0; spin < 4096 && generation_.load(std::memory_order_acquire) == seen; ++spin)
                std::this_thread::yield();
            void (*work)(void*);
            void* task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // The condition is tested before sleeping, so a task published while the worker
                // was still spinning is picked up even though its notification came earlier.
                wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
                if (stopping_) return;
                // Copied together under the lock so that the generation, function and task belong
                // to one launch. No generation can be skipped, because run() waits for this worker
                // before the next one is published.
                seen = generation_.load();
                work = work_;
                task = task_;
            }
            work(task);
            std::lock_guard<std::mutex> lock(mutex_);
            // The last worker to finish wakes the launcher, the one thread that can be waiting on
            // finished_.
            if (--busy_ == 0) finished_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    // Taken before mutex_ wherever both are held; keep that order to avoid a deadlock.
    std::mutex launch_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    void (*work_)(void*) = nullptr;
    void* task_ = nullptr;
    std::size_t busy_ = 0;
    std::atomic<std::uint64_t> generation_{0};
    bool stopping_ = false;
};

}  // namespace

namespace {

// Records and checks a launch as the runtime does; false (with the last error
// set) when the kernel must not run.
bool admit_launch(dim3 grid, dim3 block) {
    // Recorded before any check, so last_launch also reports the geometry of a launch that was
    // refused.
    last_launch_geometry = {grid, block, true};
    const cudaError_t injected = enter_call(runtime_call::launch);
    if (injected != cudaSuccess) {
        fail(injected);
        return false;
    }
    if (!geometry_is_valid(grid, block)) {
        fail(cudaErrorInvalidConfiguration);
        return false;
    }
    if (state().device_count.load() == 0) {
        fail(cudaErrorNoDevice);
        return false;
    }
    return true;
}

}  // namespace

void run_grid_ranges(dim3 grid, dim3 block, long long work, thread_range_body body) {
    if (!admit_launch(grid, block)) return;
    // Ranges number threads along x only, so any other extent above 1 is refused after the general
    // checks have passed.
    if (grid.y != 1 || grid.z != 1 || block.y != 1 || block.z != 1) {
        fail(cudaErrorInvalidConfiguration);
        return;
    }
    // Widened before multiplying: grid.x may be as large as 2147483647 and block.x 1024, far
    // beyond 32 bits.
    const long long threads = static_cast<long long>(grid.x) * block.x;
    // Waking the workers costs more than a small grid's work.
    constexpr long long inline_work = 1 << 18;
    worker_pool& pool = worker_pool::instance();
    if (work < inline_work) {
        body.invoke(body.context, 0, threads, threads);
        return;
    }
    // Runs are multiples of 64 threads (whole cache lines of floats), so that
    // no two runs share a line of the buffers they stride over, and about two
    // per CPU thread.
    const long long lanes = static_cast<long long>(pool.workers()) + 1;
    // Rounded up to whole runs, then to a multiple of 64. With 4 lanes and 10000 threads, share is
    // 1250 and run_length 1280, giving 8 runs, the last one shorter.
    const long long share = (threads + 2 * lanes - 1) / (2 * lanes);
    const long long run_length = std::max(64LL, (share + 63) / 64 * 64);
    pool.for_each_chunk(threads, run_length, [&](std::uint64_t first, std::uint64_t last) {
        body.invoke(body.context, static_cast<long long>(first), static_cast<long long>(last), threads);
    });
}

namespace {

// Large copies are split over the worker pool, as a device's copy engines
// would not be limited by one CPU core.
void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    constexpr std::size_t parallel_copy_bytes = std::size_t(8) << 20;
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    // Overlapping ranges go to memmove as one piece. Copied as parallel chunks, one chunk could
    // overwrite source bytes that another has yet to read.
    const bool overlapping = d < s + bytes && s < d + bytes;
    if (bytes < parallel_copy_bytes || overlapping) {
        std::memmove(dst, src, bytes);
        return;
    }
    // Chunks of 1 MiB, so a copy at the 8 MiB threshold is handed out in 8 pieces.
    worker_pool::instance().for_each_chunk(bytes, std::size_t(1) << 20, [=](std::uint64_t first, std::uint64_t last) {
        std::memcpy(d + first, s + first, last - first);
    });
}

}  // namespace

void run_grid(dim3 grid, dim3 block, device_thread_body body) {
    if (!admit_launch(grid, block)) return;

    if (grid.x == 1 && grid.y == 1 && grid.z == 1 && block.x == 1 && block.y == 1 && block.z == 1) {
        // A single device thread runs on the caller's thread: no hand-off cost.
        gridDim = grid;
        blockDim = block;
        blockIdx = uint3{0, 0, 0};
        threadIdx = uint3{0, 0, 0};
        body.invoke(body.context);
        return;
    }

    // Work items are (block, part of its threads): a grid of few blocks is
    // split inside its blocks so that every CPU thread gets work.
    const std::uint64_t threads_per_block = std::uint64_t(block.x) * block.y * block.z;
    const std::uint64_t blocks = std::uint64_t(grid.x) * grid.y * grid.z;
    worker_pool& pool = worker_pool::instance();
    // Aims at about eight items per CPU thread, so that blocks of uneven cost still balance.
    const std::uint64_t wanted_items = (pool.workers() + 1) * 8;
    // With 4 CPU threads, 32 items are wanted. A grid of 5 blocks is cut into 7 parts per block,
    // 35 items in total; a grid of 1000 blocks keeps them whole. A block is never cut into more
    // parts than it has threads.
    const std::uint64_t parts_per_block =
        blocks >= wanted_items ? 1 : std::min(threads_per_block, (wanted_items + blocks - 1) / blocks);
    const std::uint64_t items = blocks * parts_per_block;
    // Claims several items at once when there are many: 1000 items with 32 wanted go out in chunks
    // of 31.
    pool.for_each_chunk(items, std::max<std::uint64_t>(1, items / wanted_items),
                        [&](std::uint64_t first_item, std::uint64_t last_item) {
                            // Set inside the chunk because these are thread-local to whichever CPU
                            // thread claimed it.
                            gridDim = grid;
                            blockDim = block;
                            for (std::uint64_t item = first_item; item < last_item; ++item) {
                                const std::uint64_t flat_block = item / parts_per_block;
                                const std::uint64_t part = item % parts_per_block;
                                // x varies fastest. In a 4 x 3 x 2 grid, flat block 17 becomes (1,
                                // 1, 1). threadIdx is unpacked from t in the same way.
                                blockIdx.x = static_cast<unsigned int>(flat_block % grid.x);
                                blockIdx.y = static_cast<unsigned int>((flat_block / grid.x) % grid.y);
                                blockIdx.z = static_cast<unsigned int>(flat_block / (std::uint64_t(grid.x) * grid.y));
                                // Part boundaries come from multiplying before dividing, so parts
                                // meet without gaps or overlap even when the division is uneven:
                                // 256 threads in 7 parts start with 0-36 and 36-73.
                                const std::uint64_t first = part * threads_per_block / parts_per_block;
                                const std::uint64_t last = (part + 1) * threads_per_block / parts_per_block;
                                for (std::uint64_t t = first; t < last; ++t) {
                                    threadIdx.x = static_cast<unsigned int>(t % block.x);
                                    threadIdx.y = static_cast<unsigned int>((t / block.x) % block.y);
                                    threadIdx.z = static_cast<unsigned int>(t / (std::uint64_t(block.x) * block.y));
                                    body.invoke(body.context);
                                }
                            }
                        });
}

// A negative device counts the allocations of all devices.
allocation_stats live_allocations(int device) {
    runtime_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    allocation_stats stats{0, 0};
    for (const auto& entry : s.allocations) {
        if (device >= 0 && entry.second.device != device) continue;
        ++stats.count;
        stats.bytes += entry.second.bytes;
    }
    return stats;
}

// The calling thread's own record; launches made by other host threads do not show up here.
launch_record last_launch() { return last_launch_geometry; }

// Includes calls that went on to fail, because enter_call counts before arguments are checked.
std::size_t call_count(runtime_call kind) { return state().calls[static_cast<int>(kind)].load(); }

// Makes the n-th call of this kind from now fail, so n = 1 hits the next one. It replaces a fault
// already pending for the kind, and n of 0 or less just cancels it.
void inject_fault(runtime_call kind, int n, cudaError_t error) {
    runtime_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    pending_fault& fault = s.faults[static_cast<int>(kind)];
    // armed_faults counts the kinds with a pending fault, so the replaced one is taken off before
    // the new one is added.
    if (fault.countdown > 0) s.armed_faults.fetch_sub(1);
    fault = pending_fault{n > 0 ? n : 0, error};
    if (fault.countdown > 0) s.armed_faults.fetch_add(1);
}

void set_device_count(int count) {
    runtime_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int devices = std::max(0, count);
    s.device_count.store(devices);
    // The vector grows but never shrinks here: allocations made on a device that is later removed
    // keep its index, and cudaFree still subtracts from that entry.
    s.bytes_per_device.resize(std::max<std::size_t>(s.bytes_per_device.size(), std::size_t(devices)), 0);
}

// Zero or a negative number selects the default count. The call waits for a running pooled grid to
// finish before the workers are replaced.
void set_worker_threads(int threads) {
    worker_pool::instance().set_threads(threads > 0 ? static_cast<unsigned int>(threads)
                                                    : worker_pool::default_threads());
}

void set_device_capacity(std::size_t bytes) {
    runtime_state& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.device_capacity = bytes;
}

// Frees all tracked memory, so device pointers obtained earlier become invalid. Thread-local
// values are restored for the calling thread only, and the number of worker threads is kept.
void reset() {
    runtime_state& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        for (const auto& entry : s.allocations)
            ::operator delete(reinterpret_cast<void*>(entry.first), std::align_val_t(device_alignment));
        // The map must be emptied along with the totals: an entry left behind could index past the
        // single element that remains.
        s.allocations.clear();
        s.bytes_per_device.assign(1, 0);
        s.device_capacity = std::size_t(8) << 30;
        for (pending_fault& fault : s.faults) fault = pending_fault{};
        s.armed_faults.store(0);
        for (auto& calls : s.calls) calls.store(0);
        s.device_count.store(1);
    }
    last_error = cudaSuccess;
    current_device_ordinal = 0;
    last_launch_geometry = {dim3(), dim3(), false};
}

}  // namespace qircu_hostrt

using qircu_hostrt::runtime_call;

cudaError_t cudaMalloc(void** devptr, std::size_t bytes) {
    const cudaError_t injected = qircu_hostrt::enter_call(runtime_call::malloc);
    if (devptr == nullptr) return qircu_hostrt::fail(cudaErrorInvalidValue);
    *devptr = nullptr;
    if (injected != cudaSuccess) return qircu_hostrt::fail(injected);
    qircu_hostrt::runtime_state& s = qircu_hostrt::state();
    if (s.device_count.load() == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    if (bytes == 0) return cudaSuccess;

    const int device = qircu_hostrt::current_device();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The min keeps the subtraction from wrapping when the capacity was lowered below what is in
    // use: with capacity 100 and 150 used, 0 bytes are left and the request fails.
    if (bytes > s.device_capacity - std::min(s.device_capacity, s.bytes_per_device[device]))
        return qircu_hostrt::fail(cudaErrorMemoryAllocation);
    void* p = ::operator new(bytes, std::align_val_t(qircu_hostrt::device_alignment), std::nothrow);
    if (p == nullptr) return qircu_hostrt::fail(cudaErrorMemoryAllocation);
    std::memset(p, qircu_hostrt::fresh_memory_byte, bytes);
    s.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), qircu_hostrt::allocation{bytes, device});
    s.bytes_per_device[device] += bytes;
    *devptr = p;
    return cudaSuccess;
}

// An injected failure returns before the lookup, so the allocation stays live and can be freed
// again later.
cudaError_t cudaFree(void* devptr) {
    const cudaError_t injected = qircu_hostrt::enter_call(runtime_call::free);
    if (injected != cudaSuccess) return qircu_hostrt::fail(injected);
    if (devptr == nullptr) return cudaSuccess;
    qircu_hostrt::runtime_state& s = qircu_hostrt::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the exact start address matches; a pointer into the middle of an allocation, or one
    // already freed, is an invalid value.
    const auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(devptr));
    if (it == s.allocations.end()) return qircu_hostrt::fail(cudaErrorInvalidValue);
    s.bytes_per_device[it->second.device] -= it->second.bytes;
    s.allocations.erase(it);
    ::operator delete(devptr, std::align_val_t(qircu_hostrt::device_alignment));
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    const cudaError_t injected = qircu_hostrt::enter_call(runtime_call::memcpy);
    if (injected != cudaSuccess) return qircu_hostrt::fail(injected);
    if (bytes == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return qircu_hostrt::fail(cudaErrorInvalidValue);
    // Only the device sides are checked against live allocations; a host pointer just has to be
    // non-null.
    const bool dst_on_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool src_on_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDeviceToDevice)
        return qircu_hostrt::fail(cudaErrorInvalidValue);
    {
        qircu_hostrt::runtime_state& s = qircu_hostrt::state();
        // The lock covers the check alone, so a long copy does not hold up other calls. The caller
        // must therefore keep both buffers alive until the copy returns.
        std::lock_guard<std::mutex> lock(s.mutex);
        if ((dst_on_device && !qircu_hostrt::inside_allocation(s, dst, bytes)) ||
            (src_on_device && !qircu_hostrt::inside_allocation(s, src, bytes)))
            return qircu_hostrt::fail(cudaErrorInvalidValue);
    }
    qircu_hostrt::copy_bytes(dst, src, bytes);
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    // Kernels finish before their launch returns.
    if (qircu_hostrt::state().device_count.load() == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    const cudaError_t err = qircu_hostrt::last_error;
    // Cleared on reading, so a second call returns cudaSuccess unless something failed in between.
    qircu_hostrt::last_error = cudaSuccess;
    return err;
}

// Returns string literals, which the caller must not free and may keep for the life of the
// program.
const char* cudaGetErrorString(cudaError_t err) {
    switch (err) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice:
            return "invalid device ordinal";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
    }
    return "unrecognized error code";
}

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return qircu_hostrt::fail(cudaErrorInvalidValue);
    if (qircu_hostrt::state().device_count.load() == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    *device = qircu_hostrt::current_device();
    return cudaSuccess;
}

// Affects the calling thread alone; a rejected ordinal leaves the previous selection in place.
cudaError_t cudaSetDevice(int device) {
    const int count = qircu_hostrt::state().device_count.load();
    if (count == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    if (device < 0 || device >= count) return qircu_hostrt::fail(cudaErrorInvalidDevice);
    qircu_hostrt::current_device_ordinal = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return qircu_hostrt::fail(cudaErrorInvalidValue);
    *count = qircu_hostrt::state().device_count.load();
    // The count of 0 has already been stored, so a caller that ignores the error still reads a
    // valid number.
    if (*count == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    return cudaSuccess;
}
