// Device, managed and page-locked host memory, registered host ranges and
// device variables: tracked host memory, with copies and memsets validated
// against them.
#include "check_init.hpp"
#include "check_leak.hpp"
#include "check_memory.hpp"
#include "graph.hpp"
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

namespace qircu_hostrt {
namespace {

// registered_host is the caller's memory: it is never released here.
enum class memory_kind { device, managed, pinned_host, registered_host };

struct allocation {
    std::size_t bytes;
    int device;
    memory_kind kind;
    // Copies and memsets in progress on it: a cudaFree meanwhile only retires
    // it, and the last of them releases the memory.
    int users = 0;
    bool retired = false;
    unsigned int flags = 0;  // of cudaHostAlloc or cudaHostRegister
};

struct memory_state {
    std::mutex mutex;
    std::map<std::uintptr_t, allocation> allocations;  // live and retired; never overlapping
    std::map<int, std::size_t> bytes_per_device;        // live device and managed bytes
    // Device variables met by the symbol calls, by address: their sizes. They
    // are the program's globals, so they outlive every reset.
    std::map<std::uintptr_t, std::size_t> symbols;
};

memory_state& memory() {
    static memory_state m;
    return m;
}

// Large allocations start on a huge page and ask for huge pages: kernels that
// stride through them miss the TLB far less, and the fresh-memory fill faults
// in a five hundredth of the pages.
std::size_t alignment_for(std::size_t bytes) {
    return bytes >= tuning::huge_page_bytes ? tuning::huge_page_bytes : tuning::device_alignment;
}

void* new_memory(std::size_t bytes) {
    if (void* guarded = guarded_memory(bytes)) return guarded;
    void* p = ::operator new(bytes, std::align_val_t(alignment_for(bytes)), std::nothrow);
    if (p != nullptr && bytes >= tuning::huge_page_bytes) madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void release(std::map<std::uintptr_t, allocation>::iterator it) {
    if (it->second.kind != memory_kind::registered_host && !release_guarded_memory(reinterpret_cast<void*>(it->first)))
        ::operator delete(reinterpret_cast<void*>(it->first), std::align_val_t(alignment_for(it->second.bytes)));
    init_forget(reinterpret_cast<void*>(it->first));
    memory().allocations.erase(it);
}

bool is_host_kind(memory_kind kind) { return kind == memory_kind::pinned_host || kind == memory_kind::registered_host; }

// Takes `it` out of the accounting; releases it unless a copy is using it.
// Caller holds the lock.
void retire(std::map<std::uintptr_t, allocation>::iterator it) {
    allocation& a = it->second;
    if (!is_host_kind(a.kind)) memory().bytes_per_device[a.device] -= a.bytes;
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
    return it != memory().allocations.end() && !is_host_kind(it->second.kind);
}

bool page_locked(std::map<std::uintptr_t, allocation>::iterator it) {
    return it != memory().allocations.end() && is_host_kind(it->second.kind);
}

// The live allocation or registered range that p points into, or end(); caller holds the lock.
std::map<std::uintptr_t, allocation>::iterator find_containing(const void* p) {
    const auto it = find_live(p, 0);
    if (it == memory().allocations.end() || reinterpret_cast<std::uintptr_t>(p) - it->first == it->second.bytes)
        return memory().allocations.end();
    return it;
}

// True when [p, p + bytes) lies inside a device variable that the symbol
// calls have met; caller holds the lock.
bool in_symbol(const void* p, std::size_t bytes) {
    const auto& symbols = memory().symbols;
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    auto it = symbols.upper_bound(address);
    if (it == symbols.begin()) return false;
    --it;
    const std::uintptr_t offset = address - it->first;
    return offset < it->second && bytes <= it->second - offset;
}

// Device code reaches [p, p + bytes) when it lies in device or managed
// memory, a device variable, or page-locked host memory, which unified
// addressing maps at its own address. `it` is find_live(p, bytes).
bool device_reachable(std::map<std::uintptr_t, allocation>::iterator it, const void* p, std::size_t bytes) {
    return on_device(it) || page_locked(it) || in_symbol(p, bytes);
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
    init_written(dst, src, bytes);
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
    init_written(dst, nullptr, bytes);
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

cudaError_t allocate(void** ptr, std::size_t bytes, memory_kind kind, unsigned int flags = 0) {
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
    if (!is_host_kind(kind) && bytes > capacity - std::min(capacity, used))
        return fail(cudaErrorMemoryAllocation);
    void* p = new_memory(bytes);
    if (p == nullptr) return fail(cudaErrorMemoryAllocation);
    if (!is_host_kind(kind)) {
        std::memset(p, poison_fresh_memory() ? tuning::fresh_memory_poison : 0, bytes);
        used += bytes;
        if (kind == memory_kind::device && check_on(check::init)) init_track(p, bytes);
    }
    m.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), allocation{bytes, device, kind, 0, false, flags});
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
    if (it == m.allocations.end() || it->second.retired || it->second.kind == memory_kind::registered_host ||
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
        if (entry.second.retired || entry.second.kind == memory_kind::registered_host ||
            (device >= 0 && entry.second.device != device))
            continue;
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
        if ((dst_on_device && !device_reachable(dst_allocation, dst, bytes)) ||
            (src_on_device && !device_reachable(src_allocation, src, bytes)))
            return fail(cudaErrorInvalidValue);
        if (on_device(dst_allocation)) in_use.hold(dst_allocation);
        if (on_device(src_allocation) && src_allocation != dst_allocation) in_use.hold(src_allocation);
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
        if (!device_reachable(target, dst, bytes)) return fail(cudaErrorInvalidValue);
        if (on_device(target)) in_use.hold(target);
    }
    set_bytes(dst, value, bytes);
    return cudaSuccess;
}

}  // namespace qircu_hostrt

cudaError_t cudaMalloc(void** devptr, std::size_t bytes) {
    if (const cudaError_t refused = qircu_hostrt::refuse_unsafe_call()) return refused;
    return QIRCU_HOSTRT_NOTED_MADE(qircu_hostrt::allocate(devptr, bytes, qircu_hostrt::memory_kind::device), memory,
                                   devptr, bytes, "cudaMalloc");
}

cudaError_t cudaMallocManaged(void** devptr, std::size_t bytes, unsigned int flags) {
    if (flags != cudaMemAttachGlobal && flags != cudaMemAttachHost) return qircu_hostrt::fail(cudaErrorInvalidValue);
    return QIRCU_HOSTRT_NOTED_MADE(qircu_hostrt::allocate(devptr, bytes, qircu_hostrt::memory_kind::managed), memory,
                                   devptr, bytes, "cudaMallocManaged");
}

cudaError_t cudaMallocHost(void** ptr, std::size_t bytes) {
    return qircu_hostrt::allocate(ptr, bytes, qircu_hostrt::memory_kind::pinned_host);
}

cudaError_t cudaFree(void* devptr) {
    // A graph's allocation stays the graph's: freeing it readies the next launch.
    if (qircu_hostrt::release_graph_allocation(devptr)) return cudaSuccess;
    return qircu_hostrt::noted_gone(qircu_hostrt::checked_free(qircu_hostrt::deallocate(devptr, false), devptr),
                                    qircu_hostrt::tracked::memory, devptr);
}

cudaError_t cudaFreeHost(void* ptr) { return qircu_hostrt::deallocate(ptr, true); }

cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    if (const cudaError_t refused = qircu_hostrt::refuse_legacy_work()) return refused;
    return qircu_hostrt::copy(dst, src, bytes, kind);
}

cudaError_t cudaMemset(void* devptr, int value, std::size_t bytes) {
    if (const cudaError_t refused = qircu_hostrt::refuse_legacy_work()) return refused;
    return qircu_hostrt::set(devptr, value, bytes);
}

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

// Page-locked and registered host memory, pointer attributes, peer copies,
// managed-memory hints and device variables.
namespace qircu_hostrt {
namespace {

constexpr unsigned int host_alloc_flags = cudaHostAllocPortable | cudaHostAllocMapped | cudaHostAllocWriteCombined;
constexpr unsigned int host_register_flags =
    cudaHostRegisterPortable | cudaHostRegisterMapped | cudaHostRegisterIoMemory | cudaHostRegisterReadOnly;

bool valid_device(int device) { return device >= 0 && device < device_count(); }

// A place that prefetches and advice may name; the error for any other.
cudaError_t check_location(const cudaMemLocation& location) {
    switch (location.type) {
    case cudaMemLocationTypeDevice:
        return valid_device(location.id) ? cudaSuccess : cudaErrorInvalidDevice;
    case cudaMemLocationTypeHost:
    case cudaMemLocationTypeHostNuma:
    case cudaMemLocationTypeHostNumaCurrent:
        return cudaSuccess;
    default:
        return cudaErrorInvalidValue;
    }
}

// True when [p, p + bytes) is memory that prefetches and advice apply to:
// managed memory or a device variable (`__managed__` ones are among them).
bool managed_range(const void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = find_live(p, bytes);
    return (it != memory().allocations.end() && it->second.kind == memory_kind::managed) || in_symbol(p, bytes);
}

// Checks a symbol for the symbol calls and learns its size: the error, or
// success with `bytes` set to its size (0 when nothing tells it).
cudaError_t check_symbol(const void* symbol, std::size_t& bytes) {
    if (device_count() == 0) return cudaErrorNoDevice;
    if (symbol == nullptr) return cudaErrorInvalidSymbol;
    std::lock_guard<std::mutex> lock(memory().mutex);
    // Allocations are not variables.
    if (find_containing(symbol) != memory().allocations.end()) return cudaErrorInvalidSymbol;
    auto& symbols = memory().symbols;
    const auto address = reinterpret_cast<std::uintptr_t>(symbol);
    if (bytes == 0) {
        const auto known = symbols.find(address);
        if (known != symbols.end()) bytes = known->second;
    } else {
        std::size_t& remembered = symbols[address];
        remembered = std::max(remembered, bytes);
    }
    return cudaSuccess;
}

cudaError_t check_symbol_range(std::size_t symbol_bytes, std::size_t count, std::size_t offset) {
    if (symbol_bytes != 0 && (offset > symbol_bytes || count > symbol_bytes - offset)) return cudaErrorInvalidValue;
    return cudaSuccess;
}

}  // namespace

cudaError_t copy_to_symbol(const void* symbol, std::size_t symbol_bytes, const void* src, std::size_t count,
                           std::size_t offset, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    cudaError_t err = check_symbol(symbol, symbol_bytes);
    if (err == cudaSuccess) err = check_symbol_range(symbol_bytes, count, offset);
    if (err != cudaSuccess) return fail(err);
    // The symbol side is checked: copy() validates the source alone.
    const cudaMemcpyKind source_kind = kind == cudaMemcpyHostToDevice   ? cudaMemcpyHostToHost
                                       : kind == cudaMemcpyDeviceToDevice ? cudaMemcpyDeviceToHost
                                                                          : cudaMemcpyDefault;
    return copy(static_cast<char*>(const_cast<void*>(symbol)) + offset, src, count, source_kind);
}

cudaError_t copy_from_symbol(void* dst, const void* symbol, std::size_t symbol_bytes, std::size_t count,
                             std::size_t offset, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice && kind != cudaMemcpyDefault)
        return fail(cudaErrorInvalidMemcpyDirection);
    cudaError_t err = check_symbol(symbol, symbol_bytes);
    if (err == cudaSuccess) err = check_symbol_range(symbol_bytes, count, offset);
    if (err != cudaSuccess) return fail(err);
    const cudaMemcpyKind destination_kind = kind == cudaMemcpyDeviceToHost   ? cudaMemcpyHostToHost
                                            : kind == cudaMemcpyDeviceToDevice ? cudaMemcpyHostToDevice
                                                                               : cudaMemcpyDefault;
    return copy(dst, static_cast<const char*>(symbol) + offset, count, destination_kind);
}

cudaError_t symbol_address(void** devptr, const void* symbol, std::size_t symbol_bytes) {
    if (devptr == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t err = check_symbol(symbol, symbol_bytes);
    if (err != cudaSuccess) return fail(err);
    *devptr = const_cast<void*>(symbol);
    return cudaSuccess;
}

cudaError_t symbol_size(std::size_t* size, const void* symbol, std::size_t symbol_bytes) {
    if (size == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t err = check_symbol(symbol, symbol_bytes);
    if (err != cudaSuccess) return fail(err);
    if (symbol_bytes == 0) return fail(cudaErrorInvalidSymbol);
    *size = symbol_bytes;
    return cudaSuccess;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaHostAlloc(void** ptr, std::size_t bytes, unsigned int flags) {
    if ((flags & ~qircu_hostrt::host_alloc_flags) != 0) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::allocate(ptr, bytes, qircu_hostrt::memory_kind::pinned_host, flags);
}

cudaError_t cudaHostRegister(void* ptr, std::size_t bytes, unsigned int flags) {
    using namespace qircu_hostrt;
    if (ptr == nullptr || bytes == 0 || (flags & ~host_register_flags) != 0) return fail(cudaErrorInvalidValue);
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    const auto first = reinterpret_cast<std::uintptr_t>(ptr);
    if (bytes > UINTPTR_MAX - first) return fail(cudaErrorInvalidValue);
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Entries never overlap, so the neighbours below and above tell.
    auto above = m.allocations.lower_bound(first);
    for (auto it = above; it != m.allocations.end() && it->first < first + bytes; ++it) {
        if (it->second.retired) continue;
        return fail(is_host_kind(it->second.kind) ? cudaErrorHostMemoryAlreadyRegistered : cudaErrorInvalidValue);
    }
    if (above != m.allocations.begin()) {
        const auto below = std::prev(above);
        if (!below->second.retired && below->first + below->second.bytes > first)
            return fail(is_host_kind(below->second.kind) ? cudaErrorHostMemoryAlreadyRegistered
                                                         : cudaErrorInvalidValue);
    }
    // A retired entry at the same address (a copy still holds it) cannot be replaced.
    if (above != m.allocations.end() && above->first == first) return fail(cudaErrorInvalidValue);
    m.allocations.emplace(first, allocation{bytes, current_device(), memory_kind::registered_host, 0, false, flags});
    return cudaSuccess;
}

cudaError_t cudaHostUnregister(void* ptr) {
    using namespace qircu_hostrt;
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = memory().allocations.find(reinterpret_cast<std::uintptr_t>(ptr));
    if (it == memory().allocations.end() || it->second.retired || it->second.kind != memory_kind::registered_host)
        return fail(cudaErrorHostMemoryNotRegistered);
    retire(it);
    return cudaSuccess;
}

cudaError_t cudaHostGetDevicePointer(void** devptr, void* host, unsigned int flags) {
    using namespace qircu_hostrt;
    if (devptr == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(memory().mutex);
    if (!page_locked(find_containing(host))) return fail(cudaErrorInvalidValue);
    *devptr = host;
    return cudaSuccess;
}

cudaError_t cudaHostGetFlags(unsigned int* flags, void* host) {
    using namespace qircu_hostrt;
    if (flags == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = find_containing(host);
    if (it == memory().allocations.end() || it->second.kind != memory_kind::pinned_host)
        return fail(cudaErrorInvalidValue);
    *flags = it->second.flags;
    return cudaSuccess;
}

cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) {
    using namespace qircu_hostrt;
    if (attributes == nullptr) return fail(cudaErrorInvalidValue);
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    cudaPointerAttributes found{};
    void* const address = const_cast<void*>(ptr);
    {
        std::lock_guard<std::mutex> lock(memory().mutex);
        const auto it = find_containing(ptr);
        if (it != memory().allocations.end()) {
            found.device = it->second.device;
            found.devicePointer = address;
            switch (it->second.kind) {
            case memory_kind::device:
                found.type = cudaMemoryTypeDevice;
                break;
            case memory_kind::managed:
                found.type = cudaMemoryTypeManaged;
                found.hostPointer = address;
                break;
            case memory_kind::pinned_host:
            case memory_kind::registered_host:
                found.type = cudaMemoryTypeHost;
                found.hostPointer = address;
                break;
            }
        } else if (in_symbol(ptr, 1)) {
            found.type = cudaMemoryTypeDevice;
            found.device = current_device();
            found.devicePointer = address;
        } else {
            found.type = cudaMemoryTypeUnregistered;
            found.device = cudaInvalidDeviceId;
        }
    }
    *attributes = found;
    return cudaSuccess;
}

cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) {
    using namespace qircu_hostrt;
    const cudaError_t injected = enter_call(runtime_call::memcpy);
    if (injected != cudaSuccess) return fail(injected);
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    if (!valid_device(dstDevice) || !valid_device(srcDevice)) return fail(cudaErrorInvalidDevice);
    if (bytes == 0) return cudaSuccess;
    allocation_use in_use;
    {
        std::lock_guard<std::mutex> lock(memory().mutex);
        const auto target = find_live(dst, bytes);
        const auto source = find_live(src, bytes);
        if (!on_device(target) || target->second.device != dstDevice || !on_device(source) ||
            source->second.device != srcDevice)
            return fail(cudaErrorInvalidValue);
        in_use.hold(target);
        if (source != target) in_use.hold(source);
    }
    copy_bytes(dst, src, bytes);
    return cudaSuccess;
}

cudaError_t cudaMemPrefetchAsync(const void* devptr, std::size_t bytes, cudaMemLocation location, unsigned int flags,
                                 cudaStream_t stream) {
    using namespace qircu_hostrt;
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (flags != 0 || bytes == 0 || !managed_range(devptr, bytes)) return fail(cudaErrorInvalidValue);
    const cudaError_t placed = check_location(location);
    return placed == cudaSuccess ? cudaSuccess : fail(placed);
}

cudaError_t cudaMemAdvise(const void* devptr, std::size_t bytes, cudaMemoryAdvise advice, cudaMemLocation location) {
    using namespace qircu_hostrt;
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    if (advice < cudaMemAdviseSetReadMostly || advice > cudaMemAdviseUnsetAccessedBy || bytes == 0 ||
        !managed_range(devptr, bytes))
        return fail(cudaErrorInvalidValue);
    if (advice == cudaMemAdviseSetReadMostly || advice == cudaMemAdviseUnsetReadMostly) return cudaSuccess;
    const cudaError_t placed = check_location(location);
    return placed == cudaSuccess ? cudaSuccess : fail(placed);
}

cudaError_t cudaStreamAttachMemAsync(cudaStream_t stream, void* devPtr, std::size_t length, unsigned int flags) {
    using namespace qircu_hostrt;
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    const bool null_stream = stream == nullptr || stream == cudaStreamLegacy;
    if ((flags != cudaMemAttachGlobal && flags != cudaMemAttachHost && flags != cudaMemAttachSingle) ||
        (flags == cudaMemAttachSingle && null_stream) || devPtr == nullptr)
        return fail(cudaErrorInvalidValue);
    const auto address = reinterpret_cast<std::uintptr_t>(devPtr);
    std::uintptr_t start;
    std::size_t whole;
    {
        std::lock_guard<std::mutex> lock(memory().mutex);
        const auto it = find_containing(devPtr);
        const auto& symbols = memory().symbols;
        auto symbol = symbols.upper_bound(address);
        if (it != memory().allocations.end()) {
            if (it->second.kind != memory_kind::managed) return fail(cudaErrorInvalidValue);
            start = it->first;
            whole = it->second.bytes;
        } else if (symbol != symbols.begin() && in_symbol(devPtr, 1)) {
            --symbol;
            start = symbol->first;
            whole = symbol->second;
        } else {
            // Pageable memory, which the device reaches (cudaDevAttrPageableMemoryAccess), or a
            // __managed__ variable that no symbol call has met: the stand-in cannot tell them apart.
            return cudaSuccess;
        }
    }
    // Managed memory is attached whole: from its start, for 0 bytes or all of them.
    if (address != start || (length != 0 && length != whole)) return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaMemcpyToSymbol(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                               cudaMemcpyKind kind) {
    return qircu_hostrt::copy_to_symbol(symbol, 0, src, count, offset, kind, nullptr);
}

cudaError_t cudaMemcpyFromSymbol(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                 cudaMemcpyKind kind) {
    return qircu_hostrt::copy_from_symbol(dst, symbol, 0, count, offset, kind, nullptr);
}

cudaError_t cudaMemcpyToSymbolAsync(const void* symbol, const void* src, std::size_t count, std::size_t offset,
                                    cudaMemcpyKind kind, cudaStream_t stream) {
    return qircu_hostrt::copy_to_symbol(symbol, 0, src, count, offset, kind, stream);
}

cudaError_t cudaMemcpyFromSymbolAsync(void* dst, const void* symbol, std::size_t count, std::size_t offset,
                                      cudaMemcpyKind kind, cudaStream_t stream) {
    return qircu_hostrt::copy_from_symbol(dst, symbol, 0, count, offset, kind, stream);
}

cudaError_t cudaGetSymbolAddress(void** devptr, const void* symbol) {
    return qircu_hostrt::symbol_address(devptr, symbol, 0);
}

cudaError_t cudaGetSymbolSize(std::size_t* size, const void* symbol) {
    return qircu_hostrt::symbol_size(size, symbol, 0);
}

// Device memory as the pitched copies and the memory pools reach it.
namespace qircu_hostrt {

bool in_device_memory(const void* p) {
    std::lock_guard<std::mutex> lock(memory().mutex);
    return on_device(find_live(p, 1));
}

device_memory_hold::~device_memory_hold() {
    if (count_ == 0) return;
    std::lock_guard<std::mutex> lock(memory().mutex);
    for (int k = 0; k < count_; ++k) {
        const auto it = memory().allocations.find(held_[k]);
        if (--it->second.users == 0 && it->second.retired) release(it);
    }
}

bool device_memory_hold::hold(const void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = find_live(p, bytes);
    if (count_ == 2 || !on_device(it)) return false;
    ++it->second.users;
    held_[count_++] = it->first;
    return true;
}

cudaError_t allocate_device_block(int device, std::size_t bytes, void** ptr) {
    memory_state& m = memory();
    std::lock_guard<std::mutex> lock(m.mutex);
    std::size_t& used = m.bytes_per_device[device];
    const std::size_t capacity = device_capacity();
    if (bytes > capacity - std::min(capacity, used)) return cudaErrorMemoryAllocation;
    void* p = new_memory(bytes);
    if (p == nullptr) return cudaErrorMemoryAllocation;
    std::memset(p, poison_fresh_memory() ? tuning::fresh_memory_poison : 0, bytes);
    used += bytes;
    if (check_on(check::init)) init_track(p, bytes);
    m.allocations.emplace(reinterpret_cast<std::uintptr_t>(p), allocation{bytes, device, memory_kind::device});
    *ptr = p;
    return cudaSuccess;
}

bool is_device_block(const void* p, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = memory().allocations.find(reinterpret_cast<std::uintptr_t>(p));
    return it != memory().allocations.end() && !it->second.retired &&
           it->second.kind == memory_kind::device && it->second.bytes == bytes;
}

bool release_device_allocation(void* p) {
    std::lock_guard<std::mutex> lock(memory().mutex);
    const auto it = memory().allocations.find(reinterpret_cast<std::uintptr_t>(p));
    if (it == memory().allocations.end() || it->second.retired || is_host_kind(it->second.kind)) return false;
    retire(it);
    return true;
}

void move_bytes(void* dst, const void* src, std::size_t bytes) { copy_bytes(dst, src, bytes); }

void fill_bytes(void* dst, int value, std::size_t bytes) { set_bytes(dst, value, bytes); }

}  // namespace qircu_hostrt
