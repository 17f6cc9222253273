// The initialisation check's shadow: one byte per byte of each tracked
// allocation, set once written. Each CPU thread keeps the last range it
// looked up (an allocation, or the gap between two), valid until the set of
// allocations changes, so that most accesses take no lock. A kernel reads and
// writes a few allocations at once: four ranges are kept. A byte that the
// shadow calls unwritten but that no longer holds the poison of fresh memory
// was written by code the check cannot see (a kernel compiled without the
// instrumentation): it is no error.
#include "check_init.hpp"

#include "check_names.hpp"
#include "checks.hpp"
#include "qircu_hostrt_device.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

namespace qircu_hostrt {
namespace {

struct tracked_allocation {
    std::size_t bytes;
    std::unique_ptr<unsigned char[]> written;
    const void* made_by;
};

struct init_registry {
    std::shared_mutex mutex;
    std::map<std::uintptr_t, tracked_allocation> by_start;
    std::mutex reported_mutex;
    std::set<const void*> reported;  // each instruction once
};

// Never destroyed: allocations may be released during the process's exit.
init_registry& registry() {
    static init_registry& r = *new init_registry;
    return r;
}

std::atomic<unsigned int> generation{1};
std::atomic<bool> any_tracked{false};

struct looked_up {
    unsigned int generation = 0;
    std::uintptr_t low = 0, high = 0;
    std::uintptr_t start = 0;  // of the allocation; 0 for a gap
    unsigned char* written = nullptr;
};

constexpr unsigned int kept_ranges = 4;
thread_local looked_up kept[kept_ranges];
thread_local unsigned int next_kept = 0;

// The range holding `address`; caller holds the lock.
looked_up look_up(init_registry& r, std::uintptr_t address, unsigned int now) {
    looked_up found;
    found.generation = now;
    auto next = r.by_start.upper_bound(address);
    found.high = next != r.by_start.end() ? next->first : std::numeric_limits<std::uintptr_t>::max();
    if (next != r.by_start.begin()) {
        const auto it = std::prev(next);
        const std::uintptr_t end = it->first + it->second.bytes;
        if (address < end) {
            found.low = it->first;
            found.high = end;
            found.start = it->first;
            found.written = it->second.written.get();
        } else {
            found.low = end;
        }
    }
    return found;
}

std::string hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
    return text;
}

void report_read(const looked_up& range, std::uintptr_t address, std::size_t bytes, const void* pc) {
    init_registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.reported_mutex);
        if (!r.reported.insert(pc).second) return;
    }
    std::string allocation;
    {
        std::shared_lock<std::shared_mutex> lock(r.mutex);
        const auto it = r.by_start.find(range.start);
        if (it == r.by_start.end()) return;
        allocation = "the " + std::to_string(it->second.bytes) + "-byte allocation at " + hex(it->first);
        if (it->second.made_by != nullptr) allocation += ", made " + describe_caller(it->second.made_by);
    }
    char thread[96];
    std::snprintf(thread, sizeof thread, "by thread (%u,%u,%u) in block (%u,%u,%u)", threadIdx.x, threadIdx.y,
                  threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z);
    report_check_error("Uninitialized __global__ memory read of size " + std::to_string(bytes) + " bytes\n    " +
                       describe_caller(pc) + "\n    " + thread + " of kernel " + running_kernel_name() +
                       "\n    Address " + hex(address) + " is " + std::to_string(address - range.start) +
                       " bytes inside " + allocation + ", never written");
}

}  // namespace

void init_track(const void* p, std::size_t bytes) {
    tracked_allocation t{bytes, std::make_unique<unsigned char[]>(bytes), user_caller(nullptr)};
    init_registry& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    r.by_start[reinterpret_cast<std::uintptr_t>(p)] = std::move(t);
    generation.fetch_add(1, std::memory_order_release);
    any_tracked.store(true, std::memory_order_relaxed);
}

void init_forget(const void* p) {
    if (!any_tracked.load(std::memory_order_relaxed)) return;
    init_registry& r = registry();
    std::unique_lock<std::shared_mutex> lock(r.mutex);
    if (r.by_start.erase(reinterpret_cast<std::uintptr_t>(p)) != 0) generation.fetch_add(1, std::memory_order_release);
}

void init_written(void* dst, const void* src, std::size_t bytes) {
    if (!any_tracked.load(std::memory_order_relaxed)) return;
    init_registry& r = registry();
    std::shared_lock<std::shared_mutex> lock(r.mutex);
    const unsigned int now = generation.load(std::memory_order_acquire);
    const auto s = reinterpret_cast<std::uintptr_t>(src);
    const looked_up source = look_up(r, s, now);
    unsigned char* from = src != nullptr && source.written != nullptr && s + bytes <= source.high
                              ? source.written + (s - source.start)
                              : nullptr;
    const auto d = reinterpret_cast<std::uintptr_t>(dst);
    const looked_up target = look_up(r, d, now);
    if (target.written == nullptr || d + bytes > target.high) return;
    unsigned char* to = target.written + (d - target.start);
    if (from != nullptr)
        std::memmove(to, from, bytes);
    else
        std::memset(to, 1, bytes);
}

void init_access(const void* address, std::size_t bytes, bool write, const void* pc) {
    if (!check_on(check::init) || !any_tracked.load(std::memory_order_relaxed)) return;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const unsigned int now = generation.load(std::memory_order_acquire);
    const looked_up* range = nullptr;
    for (const looked_up& k : kept)
        if (k.generation == now && a >= k.low && a < k.high) range = &k;
    if (range == nullptr) {
        init_registry& r = registry();
        std::shared_lock<std::shared_mutex> lock(r.mutex);
        looked_up& slot = kept[next_kept++ % kept_ranges];
        slot = look_up(r, a, generation.load(std::memory_order_acquire));
        range = &slot;
    }
    if (range->written == nullptr || !in_device_code()) return;
    const std::size_t offset = a - range->start;
    const std::size_t within = std::min(bytes, static_cast<std::size_t>(range->high - a));
    unsigned char* shadow = range->written + offset;
    if (write) {
        std::memset(shadow, 1, within);
        return;
    }
    const auto* value = static_cast<const unsigned char*>(address);
    for (std::size_t k = 0; k < within; ++k)
        if (shadow[k] == 0 && value[k] == tuning::fresh_memory_poison) {
            report_read(*range, a, bytes, pc);
            return;
        }
}

}  // namespace qircu_hostrt
