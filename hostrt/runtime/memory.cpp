// Device, managed and page-locked host memory: tracked host memory, with
// copies and memsets validated against the live allocations.
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace qircu_hostrt {
namespace {

enum class memory_kind { device, managed, pinned_host };

struct allocation {
    std::size_t bytes;
    int device;
    memory_kind kind;
    // Copies and memsets in progress on it: a cudaFree meanwhile only retires
    // it, and the last of them releases the memory.
    int users = 0;
    bool retired = false;
};

struct memory_state {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> allocations;  // live and retired
    std::map<int, std::size_t> bytes_per_device;        // live device and managed bytes
};

memory_state& memory() {
    static memory_state m;
    return m;
}

void release(std::map<std::uintptr_t, allocation>::iterator it) {
    ::operator delete(reinterpret_cast<void*>(it->first), std::align_val_t(tuning::device_alignment));
    memory().allocations.erase(it);
}

// Takes `it` out of the accounting; releases it unless a copy is using it.
// Caller holds the lock.
void retire(std::map<std::uintptr_t, allocation>::iterator it) {
    allocation& a = it->second;
    if (a.kind != memory_kind::pinned_host) memory().bytes_per_device[a.device] -= a.bytes;
    a.retired = true;
    if (a.users == 0) release(it);
}

// The live allocation holding [p, p + bytes), or end(); caller holds the lock.
std::map<std::uintptr_t, allocation>::iterator find_live(const void* p, std::size_t bytes) {
    auto& allocations = memory().allocations;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto it = allocations.upper_bound(address);
    if (it == allocations.begin()) return allocations.end();
    --it;
    const std::uintptr_t offset = address - it->first;
    const allocation& a = it->second;
    if (a.retired || offset > a.bytes || bytes > a.bytes - offset) return allocations.end();
    return it;
}

bool on_device(std::map<std::uintptr_t, allocation>::iterator it) {
    return it != memory().allocations.end() && it->second.kind != memory_kind::pinned_host;
}

// Keeps the device allocations that a copy or memset touches alive while it
// runs, without holding the lock: a concurrent cudaFree cannot pull the
// memory away between the check and the use.
class allocation_use {
public:
    allocation_use() = default;
    allocation_use(const allocation_use&) = delete;
    allocation_use& operator=(const allocation_use&) = delete;
    ~allocation_use() {
        if (count_ == 0) return;
        std::lock_guard<std::mutex> lock(memory().mutex);
        for (int k = 0; k < count_; ++k) {
            const auto it = memory().allocations.find(held_[k]);
            if (--it->second.users == 0 && it->second.retired) release(it);
        }
    }
    // Caller holds the lock.
    void hold(std::map<std::uintptr_t, allocation>::iterator it) {
        ++it->second.users;
        held_[count_++] = it->first;
    }

private:
    std::uintptr_t held_[2] = {};
    int count_ = 0;
};

void copy_bytes(void* dst, const void* src, std::size_t bytes) {
    char* d = static_cast<char*>(dst);
    const char* s = static_cast<const char*>(src);
    const bool overlapping = d < s + bytes && s < d + bytes;
    if (bytes < tuning::parallel_copy_bytes || overlapping) {
        std::memmove(dst, src, bytes);
        return;
    }
    worker_pool::instance().for_each_chunk(bytes, tuning::parallel_copy_piece,
                                           [=](std::uint64_t first, std::uint64_t last) {
                                               std::memcpy(d + first, s + first, last - first);
                                           });
}

void set_bytes(void* dst, int value, std::size_t bytes) {
    char* d = static_cast<char*>(dst);
    if (bytes < tuning::parallel_copy_bytes) {
        std::memset(dst, value, bytes);
        return;
    }
    worker_pool::instance().for_each_chunk(bytes, tuning::parallel_copy_piece,
                                           [=](std::uint64_t first, std::uint64_t last) {
                                               std::memset(d + first, value, last - first);
                                           });
}

cudaError_t allocate(void** ptr, std::size_t bytes, memory_kind kind) {
    const cudaError_t injected = enter_call(runtime_call::malloc);
    if (ptr == nullptr) return fail(cudaErrorInvalidValue);
    *ptr = nullptr;
    if (injected != cudaSuccess) return fail(injected);
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    if (bytes == 0) return cudaSuccess;

    const int device = current_device();
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::size_t& used = m.bytes_per_device[device];
    const std::size_t capacity = device_capacity();
    if (kind != memory_kind::pinned_host && bytes > capacity - std::min(capacity, used))
        return fail(cudaErrorMemoryAllocation);
    void* p = ::operator new(bytes, std::align_val_t(tuning::device_alignment), std::nothrow);
    if (p == nullptr) return fail(cudaErrorMemoryAllocation);
    if (kind != memory_kind::pinned_host) {
        std::memset(p, tuning::fresh_memory_byte, bytes);
        used += bytes;
    }
    m.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), allocation{bytes, device, kind});
    *ptr = p;
    return cudaSuccess;
}

cudaError_t deallocate(void* ptr, bool host_memory) {
    const cudaError_t injected = enter_call(runtime_call::free);
    if (injected != cudaSuccess) return fail(injected);
    if (ptr == nullptr) return cudaSuccess;
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    const auto it = m.allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == m.allocations.end() || it->second.retired ||
        (it->second.kind == memory_kind::pinned_host) != host_memory)
        return fail(cudaErrorInvalidValue);
    retire(it);
    return cudaSuccess;
}

}  // namespace

void release_allocations(int device) {
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto it = m.allocations.begin(); it != m.allocations.end();) {
        const auto next = std::next(it);
        if (!it->second.retired && (device < 0 || it->second.device == device)) retire(it);
        it = next;
    }
}

void reset_memory() {
    release_allocations(-1);
    std::lock_guard<std::mutex> lock(memory().mutex);
    memory().bytes_per_device.clear();
}

allocation_stats live_allocations(int device) {
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    allocation_stats stats{0, 0};
    for (const auto& entry : m.allocations) {
        if (entry.second.retired || (device >= 0 && entry.second.device != device)) continue;
        ++stats.count;
        stats.bytes += entry.second.bytes;
    }
    return stats;
}

cudaError_t copy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    const cudaError_t injected = enter_call(runtime_call::memcpy);
    if (injected != cudaSuccess) return fail(injected);
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault) return fail(cudaErrorInvalidMemcpyDirection);
    if (bytes == 0) return cudaSuccess;
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    allocation_use in_use;
    {
        std::lock_guard<std::mutex> lock(memory().mutex);
        const auto dst_allocation = find_live(dst, bytes);
        const auto src_allocation = find_live(src, bytes);
        // cudaMemcpyDefault: each side is device memory exactly when it lies in a device allocation.
        const bool dst_on_device = kind == cudaMemcpyDefault ? on_device(dst_allocation)
                                                             : kind == cudaMemcpyHostToDevice ||
                                                                   kind == cudaMemcpyDeviceToDevice;
        const bool src_on_device = kind == cudaMemcpyDefault ? on_device(src_allocation)
                                                             : kind == cudaMemcpyDeviceToHost ||
                                                                   kind == cudaMemcpyDeviceToDevice;
        if ((dst_on_device && !on_device(dst_allocation)) || (src_on_device && !on_device(src_allocation)))
            return fail(cudaErrorInvalidValue);
        if (dst_on_device) in_use.hold(dst_allocation);
        if (src_on_device && !(dst_on_device && src_allocation == dst_allocation)) in_use.hold(src_allocation);
    }
    copy_bytes(dst, src, bytes);
    return cudaSuccess;
}

cudaError_t set(void* dst, int value, std::size_t bytes) {
    const cudaError_t injected = enter_call(runtime_call::memset);
    if (injected != cudaSuccess) return fail(injected);
    if (bytes == 0) return cudaSuccess;
    allocation_use in_use;
    {
        std::lock_guard<std::mutex> lock(memory().mutex);
        const auto target = find_live(dst, bytes);
        if (!on_device(target)) return fail(cudaErrorInvalidValue);
        in_use.hold(target);
    }
    set_bytes(dst, value, bytes);
    return cudaSuccess;
}

}  // namespace qircu_hostrt

cudaError_t cudaMalloc(void** devptr, std::size_t bytes) {
    return qircu_hostrt::allocate(devptr, bytes, qircu_hostrt::memory_kind::device);
}

cudaError_t cudaMallocManaged(void** devptr, std::size_t bytes, unsigned int flags) {
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) return qircu_hostrt::fail(cudaErrorInvalidValue);
    return qircu_hostrt::allocate(devptr, bytes, qircu_hostrt::memory_kind::managed);
}

cudaError_t cudaMallocHost(void** ptr, std::size_t bytes) {
    return qircu_hostrt::allocate(ptr, bytes, qircu_hostrt::memory_kind::pinned_host);
}

cudaError_t cudaFree(void* devptr) { return qircu_hostrt::deallocate(devptr, false); }

cudaError_t cudaFreeHost(void* ptr) { return qircu_hostrt::deallocate(ptr, true); }

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    return qircu_hostrt::copy(dst, src, bytes, kind);
}

cudaError_t cudaMemset(void* devptr, int value, std::size_t bytes) { return qircu_hostrt::set(devptr, value, bytes); }

cudaError_t cudaMemGetInfo(std::size_t* free, std::size_t* total) {
    if (free == nullptr || total == nullptr) return qircu_hostrt::fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return qircu_hostrt::fail(cudaErrorNoDevice);
    const std::size_t capacity = qircu_hostrt::device_capacity();
    std::size_t used;
    {
        std::lock_guard<std::mutex> lock(qircu_hostrt::memory().mutex);
        used = qircu_hostrt::memory().bytes_per_device[qircu_hostrt::current_device()];
    }
    *total = capacity;
    *free = capacity - std::min(capacity, used);
    return cudaSuccess;
}
