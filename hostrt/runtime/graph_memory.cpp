// Graph memory: alloc and free nodes, stream-ordered allocation inside a
// capture, and the per-device counts behind the graph memory attributes.
#include "graph_state.hpp"

#include <cstring>

namespace qircu_hostrt {

graph_memory_state& graph_memory() {
    static graph_memory_state* m = new graph_memory_state;
    return *m;
}

// Caller holds the graph memory lock.
void mark_in_use(graph_allocation& a, bool in_use) {
    if (a.in_use == in_use) return;
    a.in_use = in_use;
    memory_counts& c = graph_memory().devices[a.device];
    if (in_use) {
        c.used += a.bytes;
        c.used_high = std::max(c.used_high, c.used);
    } else {
        c.used -= a.bytes;
    }
}

namespace {

cudaError_t alloc_work(cudaMemAllocNodeParams* p, node_work& work) {
    if (p == nullptr || p->bytesize == 0 || (p->accessDescs == nullptr && p->accessDescCount != 0))
        return cudaErrorInvalidValue;
    const cudaMemPoolProps& props = p->poolProps;
    if (props.allocType != cudaMemAllocationTypePinned || props.location.type != cudaMemLocationTypeDevice ||
        props.handleTypes != cudaMemHandleTypeNone)
        return cudaErrorInvalidValue;
    if (device_count() == 0) return cudaErrorNoDevice;
    if (props.location.id < 0 || props.location.id >= device_count()) return cudaErrorInvalidDevice;
    void* memory = nullptr;
    const cudaError_t err = allocate_device_block(props.location.id, p->bytesize, &memory);
    if (err != cudaSuccess) return err;
    auto allocation = std::make_shared<graph_allocation>(memory, p->bytesize, props.location.id);
    {
        std::lock_guard<std::mutex> lock(graph_memory().mutex);
        graph_memory().allocations[memory] = allocation;
        memory_counts& c = graph_memory().devices[props.location.id];
        c.reserved += p->bytesize;
        c.reserved_high = std::max(c.reserved_high, c.reserved);
    }
    work.type = cudaGraphNodeTypeMemAlloc;
    work.allocation = std::move(allocation);
    p->dptr = memory;
    return cudaSuccess;
}

cudaError_t free_work(void* dptr, node_work& work) {
    std::lock_guard<std::mutex> lock(graph_memory().mutex);
    const auto it = graph_memory().allocations.find(dptr);
    std::shared_ptr<graph_allocation> allocation = it != graph_memory().allocations.end() ? it->second.lock() : nullptr;
    if (allocation == nullptr) return cudaErrorInvalidValue;
    work.type = cudaGraphNodeTypeMemFree;
    work.allocation = std::move(allocation);
    return cudaSuccess;
}

bool valid_device(int device) { return device >= 0 && device < device_count(); }

}  // namespace

graph_allocation::~graph_allocation() {
    {
        std::lock_guard<std::mutex> lock(graph_memory().mutex);
        mark_in_use(*this, false);
        graph_memory().devices[device].reserved -= bytes;
        graph_memory().allocations.erase(ptr);
    }
    release_device_allocation(ptr);
}

bool release_graph_allocation(void* p) {
    std::lock_guard<std::mutex> lock(graph_memory().mutex);
    const auto it = graph_memory().allocations.find(p);
    const std::shared_ptr<graph_allocation> allocation =
        it != graph_memory().allocations.end() ? it->second.lock() : nullptr;
    if (allocation == nullptr) return false;
    mark_in_use(*allocation, false);
    return true;
}

bool capture_malloc(cudaStream_t stream, void** ptr, std::size_t bytes, cudaError_t* result) {
    if (!stream_capturing(stream)) return false;
    cudaMemAllocNodeParams params{};
    params.poolProps.allocType = cudaMemAllocationTypePinned;
    params.poolProps.location = cudaMemLocation{cudaMemLocationTypeDevice, current_device()};
    params.bytesize = bytes;
    node_work work;
    const cudaError_t err = alloc_work(&params, work);
    if (err != cudaSuccess) {
        *result = fail(err);
        return true;
    }
    if (capture_node(stream, std::move(work), {}, result) && *result == cudaSuccess) *ptr = params.dptr;
    return true;
}

bool capture_free(cudaStream_t stream, void* ptr, cudaError_t* result) {
    if (!stream_capturing(stream)) return false;
    node_work work;
    const cudaError_t err = free_work(ptr, work);
    if (err != cudaSuccess) {
        *result = fail(err);
        return true;
    }
    capture_node(stream, std::move(work), {}, result);
    return true;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphAddMemAllocNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                     cudaMemAllocNodeParams* nodeParams) {
    if (pGraphNode == nullptr) return fail(cudaErrorInvalidValue);
    {
        std::lock_guard<std::mutex> lock(hr::registry().mutex);
        std::vector<CUgraphNode_st*> checked;
        const cudaError_t err = hr::check_dependencies(graph, pDependencies, numDependencies, checked);
        if (err != cudaSuccess) return fail(err);
    }
    hr::node_work work;
    const cudaError_t err = hr::alloc_work(nodeParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddMemFreeNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                    const cudaGraphNode_t* pDependencies, size_t numDependencies, void* dptr) {
    hr::node_work work;
    const cudaError_t err = hr::free_work(dptr, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaDeviceGetGraphMemAttribute(int device, cudaGraphMemAttributeType attr, void* value) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    if (!hr::valid_device(device)) return fail(cudaErrorInvalidDevice);
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::graph_memory().mutex);
    const hr::memory_counts& c = hr::graph_memory().devices[device];
    std::uint64_t v;
    switch (attr) {
    case cudaGraphMemAttrUsedMemCurrent: v = c.used; break;
    case cudaGraphMemAttrUsedMemHigh: v = c.used_high; break;
    case cudaGraphMemAttrReservedMemCurrent: v = c.reserved; break;
    case cudaGraphMemAttrReservedMemHigh: v = c.reserved_high; break;
    default: return fail(cudaErrorInvalidValue);
    }
    std::memcpy(value, &v, sizeof v);
    return cudaSuccess;
}

cudaError_t cudaDeviceSetGraphMemAttribute(int device, cudaGraphMemAttributeType attr, void* value) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    if (!hr::valid_device(device)) return fail(cudaErrorInvalidDevice);
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    std::uint64_t v;
    std::memcpy(&v, value, sizeof v);
    if (v != 0 || (attr != cudaGraphMemAttrUsedMemHigh && attr != cudaGraphMemAttrReservedMemHigh))
        return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::graph_memory().mutex);
    hr::memory_counts& c = hr::graph_memory().devices[device];
    if (attr == cudaGraphMemAttrUsedMemHigh)
        c.used_high = c.used;
    else
        c.reserved_high = c.reserved;
    return cudaSuccess;
}

cudaError_t cudaDeviceGraphMemTrim(int device) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    return hr::valid_device(device) ? cudaSuccess : fail(cudaErrorInvalidDevice);
}
