// Nodes built from their parameters: copies, memsets, host functions, empty,
// child graph and event nodes, conditional nodes and their conditions, and
// cudaGraphAddNode for every kind.
#include "graph_state.hpp"

#include <cstring>

namespace qircu_hostrt {

// The dependencies of a new node, checked; caller holds the lock.
cudaError_t check_dependencies(cudaGraph_t graph, const cudaGraphNode_t* dependencies, std::size_t count,
                               std::vector<CUgraphNode_st*>& checked) {
    if (!live_graph(graph) || (dependencies == nullptr && count != 0)) return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < count; ++i) {
        CUgraphNode_st* d = dependencies[i];
        if (!live_node(d) || d->graph != graph || std::find(checked.begin(), checked.end(), d) != checked.end())
            return cudaErrorInvalidValue;
        checked.push_back(d);
    }
    return cudaSuccess;
}

// Adds a node after checking the handles; the error (made the last one) or success.
cudaError_t add_node(cudaGraphNode_t* out, cudaGraph_t graph, const cudaGraphNode_t* dependencies, std::size_t count,
                     node_work work, std::vector<std::unique_ptr<CUgraph_st>> bodies) {
    if (out == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(registry().mutex);
    std::vector<CUgraphNode_st*> checked;
    const cudaError_t err = check_dependencies(graph, dependencies, count, checked);
    if (err != cudaSuccess) return fail(err);
    *out = append_node(graph, std::move(work), checked, std::move(bodies));
    return cudaSuccess;
}

namespace {

bool valid_kind(cudaMemcpyKind kind) { return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault; }

}  // namespace

cudaError_t copy_work_1d(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, node_work& work) {
    if (!valid_kind(kind)) return cudaErrorInvalidMemcpyDirection;
    if (count == 0 || dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
    const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    const char* last_dst = static_cast<const char*>(dst) + count - 1;
    const char* last_src = static_cast<const char*>(src) + count - 1;
    if ((dst_device && (!in_device_memory(dst) || !in_device_memory(last_dst))) ||
        (src_device && (!in_device_memory(src) || !in_device_memory(last_src))))
        return cudaErrorInvalidValue;
    work.type = cudaGraphNodeTypeMemcpy;
    // As cudaGraphMemcpyNodeGetParams reports a 1D copy: one row of bytes.
    work.copy = cudaMemcpy3DParms{};
    work.copy.srcPtr = make_cudaPitchedPtr(const_cast<void*>(src), count, count, 1);
    work.copy.dstPtr = make_cudaPitchedPtr(dst, count, count, 1);
    work.copy.extent = make_cudaExtent(count, 1, 1);
    work.copy.kind = kind;
    work.action = [=](cudaStream_t stream) { cudaMemcpyAsync(dst, src, count, kind, stream); };
    return cudaSuccess;
}

cudaError_t copy_work_3d(const cudaMemcpy3DParms* p, node_work& work) {
    if (p == nullptr || p->srcArray != nullptr || p->dstArray != nullptr) return cudaErrorInvalidValue;
    if (!valid_kind(p->kind)) return cudaErrorInvalidMemcpyDirection;
    const cudaMemcpy3DParms copy = *p;
    work.type = cudaGraphNodeTypeMemcpy;
    work.copy = copy;
    work.action = [copy](cudaStream_t stream) { cudaMemcpy3DAsync(&copy, stream); };
    return cudaSuccess;
}

cudaError_t memset_work(const cudaMemsetParams* p, node_work& work) {
    if (p == nullptr || p->dst == nullptr || p->width == 0 || p->height == 0) return cudaErrorInvalidValue;
    const std::size_t element = p->elementSize;
    if (element != 1 && element != 2 && element != 4) return cudaErrorInvalidValue;
    const std::size_t row = p->width * element;
    const std::size_t pitch = p->height == 1 ? row : p->pitch;
    if (pitch < row) return cudaErrorInvalidValue;
    char* first = static_cast<char*>(p->dst);
    if (!in_device_memory(first) || !in_device_memory(first + (p->height - 1) * pitch + row - 1))
        return cudaErrorInvalidValue;
    const cudaMemsetParams set = *p;
    work.type = cudaGraphNodeTypeMemset;
    work.memset = set;
    work.action = [set, element, row, pitch](cudaStream_t) {
        char* rows = static_cast<char*>(set.dst);
        for (std::size_t y = 0; y < set.height; ++y)
            for (std::size_t x = 0; x < row; x += element) std::memcpy(rows + y * pitch + x, &set.value, element);
    };
    return cudaSuccess;
}

cudaError_t host_work(const cudaHostNodeParams* p, node_work& work) {
    if (p == nullptr || p->fn == nullptr) return cudaErrorInvalidValue;
    work.type = cudaGraphNodeTypeHost;
    work.host = *p;
    const cudaHostNodeParams host = *p;
    work.action = [host](cudaStream_t) { host.fn(host.userData); };
    return cudaSuccess;
}

cudaError_t event_work(cudaEvent_t event, cudaGraphNodeType type, node_work& work) {
    if (event == nullptr || cudaEventQuery(event) == cudaErrorInvalidResourceHandle) return cudaErrorInvalidValue;
    work.type = type;
    work.event = event;
    return cudaSuccess;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const cudaMemcpy3DParms* pCopyParams) {
    hr::node_work work;
    const cudaError_t err = hr::copy_work_3d(pCopyParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddMemcpyNode1D(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, size_t numDependencies, void* dst,
                                     const void* src, size_t count, cudaMemcpyKind kind) {
    hr::node_work work;
    const cudaError_t err = hr::copy_work_1d(dst, src, count, kind, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const cudaMemsetParams* pMemsetParams) {
    hr::node_work work;
    const cudaError_t err = hr::memset_work(pMemsetParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddHostNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                 size_t numDependencies, const cudaHostNodeParams* pNodeParams) {
    hr::node_work work;
    const cudaError_t err = hr::host_work(pNodeParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddEmptyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                  size_t numDependencies) {
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, hr::node_work{});
}

cudaError_t cudaGraphAddChildGraphNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                       const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                       cudaGraph_t childGraph) {
    if (pGraphNode == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    std::vector<CUgraphNode_st*> checked;
    cudaError_t err = hr::check_dependencies(graph, pDependencies, numDependencies, checked);
    if (err == cudaSuccess && (!hr::live_graph(childGraph) || childGraph == graph)) err = cudaErrorInvalidValue;
    if (err != cudaSuccess) return fail(err);
    std::vector<std::unique_ptr<CUgraph_st>> bodies;
    bodies.push_back(hr::copy_graph(*childGraph, nullptr));
    hr::node_work work;
    work.type = cudaGraphNodeTypeGraph;
    *pGraphNode = hr::append_node(graph, std::move(work), checked, std::move(bodies));
    return cudaSuccess;
}

cudaError_t cudaGraphAddEventRecordNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                        const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                        cudaEvent_t event) {
    hr::node_work work;
    const cudaError_t err = hr::event_work(event, cudaGraphNodeTypeEventRecord, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddEventWaitNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                      const cudaGraphNode_t* pDependencies, size_t numDependencies, cudaEvent_t event) {
    hr::node_work work;
    const cudaError_t err = hr::event_work(event, cudaGraphNodeTypeWaitEvent, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphConditionalHandleCreate(cudaGraphConditionalHandle* pHandle_out, cudaGraph_t graph,
                                             unsigned int defaultLaunchValue, unsigned int flags) {
    if (pHandle_out == nullptr || (flags & ~static_cast<unsigned int>(cudaGraphCondAssignDefault)) != 0)
        return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
    auto condition = std::make_shared<hr::condition_record>();
    condition->default_value = defaultLaunchValue;
    condition->assign_default = flags != 0;
    condition->graph = graph;
    condition->value.store(defaultLaunchValue);
    const auto handle = static_cast<cudaGraphConditionalHandle>(reinterpret_cast<std::uintptr_t>(condition.get()));
    hr::registry().conditions[handle] = std::move(condition);
    *pHandle_out = handle;
    return cudaSuccess;
}

void cudaGraphSetConditional(cudaGraphConditionalHandle handle, unsigned int value) {
    reinterpret_cast<hr::condition_record*>(static_cast<std::uintptr_t>(handle))
        ->value.store(value, std::memory_order_release);
}

cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                             size_t numDependencies, cudaGraphNodeParams* nodeParams) {
    if (nodeParams == nullptr || nodeParams->reserved0[0] != 0 || nodeParams->reserved0[1] != 0 ||
        nodeParams->reserved0[2] != 0 || nodeParams->reserved2 != 0)
        return fail(cudaErrorInvalidValue);
    switch (nodeParams->type) {
    case cudaGraphNodeTypeKernel: {
        const cudaKernelNodeParamsV2& k = nodeParams->kernel;
        const cudaKernelNodeParams p{k.func, k.gridDim, k.blockDim, k.sharedMemBytes, k.kernelParams, k.extra};
        return cudaGraphAddKernelNode(pGraphNode, graph, pDependencies, numDependencies, &p);
    }
    case cudaGraphNodeTypeMemcpy:
        if (nodeParams->memcpy.flags != 0) return fail(cudaErrorInvalidValue);
        return cudaGraphAddMemcpyNode(pGraphNode, graph, pDependencies, numDependencies,
                                      &nodeParams->memcpy.copyParams);
    case cudaGraphNodeTypeMemset:
        return cudaGraphAddMemsetNode(pGraphNode, graph, pDependencies, numDependencies, &nodeParams->memset);
    case cudaGraphNodeTypeHost:
        return cudaGraphAddHostNode(pGraphNode, graph, pDependencies, numDependencies, &nodeParams->host);
    case cudaGraphNodeTypeGraph:
        return cudaGraphAddChildGraphNode(pGraphNode, graph, pDependencies, numDependencies, nodeParams->graph.graph);
    case cudaGraphNodeTypeEmpty:
        return cudaGraphAddEmptyNode(pGraphNode, graph, pDependencies, numDependencies);
    case cudaGraphNodeTypeWaitEvent:
        return cudaGraphAddEventWaitNode(pGraphNode, graph, pDependencies, numDependencies,
                                         nodeParams->eventWait.event);
    case cudaGraphNodeTypeEventRecord:
        return cudaGraphAddEventRecordNode(pGraphNode, graph, pDependencies, numDependencies,
                                           nodeParams->eventRecord.event);
    case cudaGraphNodeTypeMemAlloc:
        return cudaGraphAddMemAllocNode(pGraphNode, graph, pDependencies, numDependencies, &nodeParams->alloc);
    case cudaGraphNodeTypeMemFree:
        return cudaGraphAddMemFreeNode(pGraphNode, graph, pDependencies, numDependencies, nodeParams->free.dptr);
    case cudaGraphNodeTypeConditional:
        break;
    default:
        return fail(cudaErrorInvalidValue);
    }
    cudaConditionalNodeParams& c = nodeParams->conditional;
    const bool size_fits = c.type == cudaGraphCondTypeWhile  ? c.size == 1
                           : c.type == cudaGraphCondTypeIf   ? c.size == 1 || c.size == 2
                           : c.type == cudaGraphCondTypeSwitch ? c.size >= 1
                                                               : false;
    if (pGraphNode == nullptr || !size_fits) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    std::vector<CUgraphNode_st*> checked;
    cudaError_t err = hr::check_dependencies(graph, pDependencies, numDependencies, checked);
    const auto known = hr::registry().conditions.find(c.handle);
    std::shared_ptr<hr::condition_record> condition =
        known != hr::registry().conditions.end() ? known->second : nullptr;
    // A handle serves the conditional nodes of the graph it was made for.
    if (err == cudaSuccess && (condition == nullptr || condition->graph != graph)) err = cudaErrorInvalidValue;
    if (err != cudaSuccess) return fail(err);
    std::vector<std::unique_ptr<CUgraph_st>> bodies;
    for (unsigned int i = 0; i < c.size; ++i) bodies.push_back(std::make_unique<CUgraph_st>());
    hr::node_work work;
    work.type = cudaGraphNodeTypeConditional;
    work.condition = std::move(condition);
    work.conditional = c.type;
    *pGraphNode = hr::append_node(graph, std::move(work), checked, std::move(bodies));
    c.phGraph_out = (*pGraphNode)->body_handles.data();
    return cudaSuccess;
}

cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                             const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                             cudaGraphNodeParams* nodeParams) {
    if (dependencyData != nullptr && nodeParams != nullptr && pDependencies != nullptr) {
        std::lock_guard<std::mutex> lock(hr::registry().mutex);
        for (std::size_t i = 0; i < numDependencies; ++i)
            if (hr::live_node(pDependencies[i]) &&
                !hr::valid_edge(dependencyData[i], pDependencies[i], &nodeParams->type))
                return fail(cudaErrorInvalidValue);
    }
    const cudaError_t err = cudaGraphAddNode(pGraphNode, graph, pDependencies, numDependencies, nodeParams);
    if (err != cudaSuccess || dependencyData == nullptr) return err;
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    (*pGraphNode)->dependency_data.assign(dependencyData, dependencyData + numDependencies);
    return cudaSuccess;
}
