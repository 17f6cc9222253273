// Memory pools and stream-ordered allocation. Work on a stream completes when
// it is issued, so every free has completed by the time the next allocation
// asks: a freed block is cached in its pool and reused at once, and the pool
// gives back what exceeds its release threshold right away, as a real one
// does at the next synchronisation.
#include "graph.hpp"
#include "state.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

struct CUmemPoolHandle_st {
    CUmemPoolHandle_st(int on_device, bool is_default_pool, std::size_t max_bytes)
        : device(on_device), is_default(is_default_pool), max_size(max_bytes) {}

    const int device;
    const bool is_default;
    const std::size_t max_size;  // 0: only the device's capacity limits it
    // The handle is gone; the pool lives on until its allocations are freed.
    bool destroyed = false;
    std::uint64_t release_threshold = 0;
    int reuse_follow_event_dependencies = 1;
    int reuse_allow_opportunistic = 1;
    int reuse_allow_internal_dependencies = 1;
    std::size_t reserved = 0;  // bytes of its blocks, handed out or cached
    std::size_t reserved_high = 0;
    std::size_t used = 0;  // bytes of its blocks handed out
    std::size_t used_high = 0;
    std::multimap<std::size_t, void*> cached;  // freed blocks by size
    // What cudaMemPoolSetAccess gave other devices; the pool's own device
    // always reads and writes.
    std::map<int, cudaMemAccessFlags> peer_access;
};

namespace qircu_hostrt {
namespace {

using pool = CUmemPoolHandle_st;

struct handed_out {
    pool* owner;
    std::size_t bytes;
};

struct pool_state {
    ~pool_state() {
        for (pool* p : pools) delete p;
    }

    std::mutex mutex;
    std::set<pool*> pools;  // every pool that exists, destroyed ones with allocations included
    std::map<void*, handed_out> blocks;
    std::map<int, pool*> default_pools;
    std::map<int, pool*> current_pools;  // set by cudaDeviceSetMemPool
};

pool_state& pools() {
    static pool_state p;
    return p;
}

// Caller holds the lock.
bool live(cudaMemPool_t handle) {
    return handle != nullptr && pools().pools.count(handle) != 0 && !handle->destroyed;
}

// Caller holds the lock.
pool* default_pool(int device) {
    pool*& p = pools().default_pools[device];
    if (p == nullptr) {
        p = new pool(device, true, 0);
        pools().pools.insert(p);
    }
    return p;
}

// Caller holds the lock.
pool* current_pool(int device) {
    const auto it = pools().current_pools.find(device);
    return it != pools().current_pools.end() ? it->second : default_pool(device);
}

cudaError_t check_device(int device) {
    const int count = device_count();
    if (count == 0) return fail(cudaErrorNoDevice);
    if (device < 0 || device >= count) return fail(cudaErrorInvalidDevice);
    return cudaSuccess;
}

// Gives a cached block back to the device. Caller holds the lock.
void release_cached(pool* p, std::multimap<std::size_t, void*>::iterator block) {
    release_device_allocation(block->second);
    p->reserved -= block->first;
    p->cached.erase(block);
}

// Releases the largest cached blocks while the pool holds more than `keep`.
void release_above(pool* p, std::uint64_t keep) {
    while (p->reserved > keep && !p->cached.empty()) release_cached(p, std::prev(p->cached.end()));
}

// Deletes a destroyed pool once nothing of it is handed out. Caller holds the lock.
void forget_if_done(pool* p) {
    if (!p->destroyed || p->used != 0) return;
    pools().pools.erase(p);
    delete p;
}

cudaError_t allocate_from(pool* p, void** ptr, std::size_t bytes) {
    if (bytes == 0) return cudaSuccess;
    auto block = p->cached.lower_bound(bytes);
    // A cached block that cudaFree or cudaDeviceReset took is no longer the pool's.
    while (block != p->cached.end() && !is_device_block(block->second, block->first)) {
        p->reserved -= block->first;
        block = p->cached.erase(block);
    }
    void* memory = nullptr;
    std::size_t size = bytes;
    if (block != p->cached.end()) {
        memory = block->second;
        size = block->first;
        p->cached.erase(block);
    } else {
        if (p->max_size != 0 && bytes > p->max_size - std::min(p->max_size, p->reserved))
            return fail(cudaErrorMemoryAllocation);
        const cudaError_t err = allocate_device_block(p->device, bytes, &memory);
        if (err != cudaSuccess) return fail(err);
        p->reserved += bytes;
        p->reserved_high = std::max(p->reserved_high, p->reserved);
    }
    p->used += size;
    p->used_high = std::max(p->used_high, p->used);
    pools().blocks.emplace(memory, handed_out{p, size});
    *ptr = memory;
    return cudaSuccess;
}

cudaError_t malloc_async(void** ptr, std::size_t bytes, cudaMemPool_t handle, cudaStream_t stream) {
    const cudaError_t injected = enter_call(runtime_call::malloc);
    if (ptr == nullptr) return fail(cudaErrorInvalidValue);
    *ptr = nullptr;
    if (injected != cudaSuccess) return fail(injected);
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    cudaError_t captured;
    if (capture_malloc(stream, ptr, bytes, &captured)) return captured;
    std::lock_guard<std::mutex> lock(pools().mutex);
    if (handle == nullptr) return allocate_from(current_pool(current_device()), ptr, bytes);
    if (!live(handle)) return fail(cudaErrorInvalidValue);
    return allocate_from(handle, ptr, bytes);
}

cudaError_t free_async(void* ptr, cudaStream_t stream) {
    const cudaError_t injected = enter_call(runtime_call::free);
    if (injected != cudaSuccess) return fail(injected);
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    cudaError_t captured;
    if (capture_free(stream, ptr, &captured)) return captured;
    if (ptr == nullptr || release_graph_allocation(ptr)) return cudaSuccess;
    std::lock_guard<std::mutex> lock(pools().mutex);
    const auto it = pools().blocks.find(ptr);
    if (it == pools().blocks.end())
        return release_device_allocation(ptr) ? cudaSuccess : fail(cudaErrorInvalidValue);
    pool* p = it->second.owner;
    const std::size_t size = it->second.bytes;
    pools().blocks.erase(it);
    p->used -= size;
    if (!is_device_block(ptr, size)) {
        p->reserved -= size;
    } else if (p->destroyed) {
        release_device_allocation(ptr);
        p->reserved -= size;
    } else {
        p->cached.emplace(size, ptr);
        release_above(p, p->release_threshold);
    }
    forget_if_done(p);
    return cudaSuccess;
}

cudaError_t check_props(const cudaMemPoolProps& props) {
    bool reserved_zero = true;
    for (unsigned char b : props.reserved) reserved_zero = reserved_zero && b == 0;
    if (props.allocType != cudaMemAllocationTypePinned || props.location.type != cudaMemLocationTypeDevice ||
        props.win32SecurityAttributes != nullptr || props.usage != 0 || !reserved_zero)
        return fail(cudaErrorInvalidValue);
    if (props.handleTypes != cudaMemHandleTypeNone) return fail(cudaErrorNotSupported);
    if (device_count() == 0) return fail(cudaErrorNoDevice);
    if (props.location.id < 0 || props.location.id >= device_count()) return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

std::uint64_t read_u64(const void* value) {
    std::uint64_t v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

void write_u64(void* value, std::uint64_t v) { std::memcpy(value, &v, sizeof v); }

cudaError_t set_attribute(pool* p, cudaMemPoolAttr attr, const void* value) {
    switch (attr) {
        case cudaMemPoolReuseFollowEventDependencies:
            std::memcpy(&p->reuse_follow_event_dependencies, value, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolReuseAllowOpportunistic:
            std::memcpy(&p->reuse_allow_opportunistic, value, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolReuseAllowInternalDependencies:
            std::memcpy(&p->reuse_allow_internal_dependencies, value, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolAttrReleaseThreshold:
            p->release_threshold = read_u64(value);
            release_above(p, p->release_threshold);
            return cudaSuccess;
        case cudaMemPoolAttrReservedMemHigh:
            if (read_u64(value) != 0) return fail(cudaErrorInvalidValue);
            p->reserved_high = p->reserved;
            return cudaSuccess;
        case cudaMemPoolAttrUsedMemHigh:
            if (read_u64(value) != 0) return fail(cudaErrorInvalidValue);
            p->used_high = p->used;
            return cudaSuccess;
        default: return fail(cudaErrorInvalidValue);
    }
}

cudaError_t get_attribute(const pool* p, cudaMemPoolAttr attr, void* value) {
    switch (attr) {
        case cudaMemPoolReuseFollowEventDependencies:
            std::memcpy(value, &p->reuse_follow_event_dependencies, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolReuseAllowOpportunistic:
            std::memcpy(value, &p->reuse_allow_opportunistic, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolReuseAllowInternalDependencies:
            std::memcpy(value, &p->reuse_allow_internal_dependencies, sizeof(int));
            return cudaSuccess;
        case cudaMemPoolAttrReleaseThreshold: write_u64(value, p->release_threshold); return cudaSuccess;
        case cudaMemPoolAttrReservedMemCurrent: write_u64(value, p->reserved); return cudaSuccess;
        case cudaMemPoolAttrReservedMemHigh: write_u64(value, p->reserved_high); return cudaSuccess;
        case cudaMemPoolAttrUsedMemCurrent: write_u64(value, p->used); return cudaSuccess;
        case cudaMemPoolAttrUsedMemHigh: write_u64(value, p->used_high); return cudaSuccess;
        default: return fail(cudaErrorInvalidValue);
    }
}

}  // namespace

void release_memory_pools() {
    std::lock_guard<std::mutex> lock(pools().mutex);
    for (pool* p : pools().pools) {
        while (!p->cached.empty()) release_cached(p, p->cached.begin());
        delete p;
    }
    pools().pools.clear();
    pools().blocks.clear();
    pools().default_pools.clear();
    pools().current_pools.clear();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaMallocAsync(void** devPtr, std::size_t size, cudaStream_t hStream) {
    return qircu_hostrt::malloc_async(devPtr, size, nullptr, hStream);
}

cudaError_t cudaMallocFromPoolAsync(void** ptr, std::size_t size, cudaMemPool_t memPool, cudaStream_t stream) {
    if (memPool == nullptr) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::malloc_async(ptr, size, memPool, stream);
}

cudaError_t cudaFreeAsync(void* devPtr, cudaStream_t hStream) { return qircu_hostrt::free_async(devPtr, hStream); }

cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* memPool, int device) {
    if (memPool == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    *memPool = qircu_hostrt::default_pool(device);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* memPool, int device) {
    if (memPool == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    *memPool = qircu_hostrt::current_pool(device);
    return cudaSuccess;
}

cudaError_t cudaDeviceSetMemPool(int device, cudaMemPool_t memPool) {
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool) || memPool->device != device) return fail(cudaErrorInvalidValue);
    qircu_hostrt::pools().current_pools[device] = memPool;
    return cudaSuccess;
}

cudaError_t cudaMemPoolCreate(cudaMemPool_t* memPool, const cudaMemPoolProps* poolProps) {
    if (memPool == nullptr || poolProps == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = qircu_hostrt::check_props(*poolProps);
    if (checked != cudaSuccess) return checked;
    auto* created = new CUmemPoolHandle_st(poolProps->location.id, false, poolProps->maxSize);
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    qircu_hostrt::pools().pools.insert(created);
    *memPool = created;
    return cudaSuccess;
}

cudaError_t cudaMemPoolDestroy(cudaMemPool_t memPool) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool) || memPool->is_default) return fail(cudaErrorInvalidValue);
    qircu_hostrt::release_above(memPool, 0);
    auto& current = qircu_hostrt::pools().current_pools;
    const auto it = current.find(memPool->device);
    if (it != current.end() && it->second == memPool) current.erase(it);
    memPool->destroyed = true;
    qircu_hostrt::forget_if_done(memPool);
    return cudaSuccess;
}

cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool) || value == nullptr) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::set_attribute(memPool, attr, value);
}

cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t memPool, cudaMemPoolAttr attr, void* value) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool) || value == nullptr) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::get_attribute(memPool, attr, value);
}

cudaError_t cudaMemPoolTrimTo(cudaMemPool_t memPool, std::size_t minBytesToKeep) {
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool)) return fail(cudaErrorInvalidValue);
    // Largest blocks first, each only if the pool keeps at least minBytesToKeep without it.
    auto& cached = memPool->cached;
    for (auto above = cached.end(); above != cached.begin();) {
        const auto block = std::prev(above);
        if (memPool->reserved - block->first >= minBytesToKeep)
            qircu_hostrt::release_cached(memPool, block);
        else
            above = block;
    }
    return cudaSuccess;
}

namespace {

// A device location, as the pool access calls take one.
bool device_location(const cudaMemLocation& location) {
    return location.type == cudaMemLocationTypeDevice && location.id >= 0 &&
           location.id < qircu_hostrt::device_count();
}

}  // namespace

cudaError_t cudaMemPoolSetAccess(cudaMemPool_t memPool, const cudaMemAccessDesc* descList, std::size_t count) {
    if (descList == nullptr && count > 0) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool)) return fail(cudaErrorInvalidValue);
    // Every descriptor is checked before any takes effect.
    for (std::size_t i = 0; i < count; ++i) {
        const cudaMemAccessDesc& d = descList[i];
        if (!device_location(d.location)) return fail(cudaErrorInvalidValue);
        if (d.flags != cudaMemAccessFlagsProtNone && d.flags != cudaMemAccessFlagsProtReadWrite)
            return fail(cudaErrorInvalidValue);
        if (d.location.id == memPool->device && d.flags != cudaMemAccessFlagsProtReadWrite)
            return fail(cudaErrorInvalidValue);
    }
    for (std::size_t i = 0; i < count; ++i)
        if (descList[i].location.id != memPool->device)
            memPool->peer_access[descList[i].location.id] = descList[i].flags;
    return cudaSuccess;
}

cudaError_t cudaMemPoolGetAccess(cudaMemAccessFlags* flags, cudaMemPool_t memPool, cudaMemLocation* location) {
    if (flags == nullptr || location == nullptr || !device_location(*location)) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(qircu_hostrt::pools().mutex);
    if (!qircu_hostrt::live(memPool)) return fail(cudaErrorInvalidValue);
    const auto it = memPool->peer_access.find(location->id);
    *flags = location->id == memPool->device ? cudaMemAccessFlagsProtReadWrite
             : it != memPool->peer_access.end() ? it->second
                                                : cudaMemAccessFlagsProtNone;
    return cudaSuccess;
}
