// The parameters of nodes other than kernels, read and changed in a graph
// and in an executable graph; cudaGraphNodeSetParams and
// cudaGraphExecNodeSetParams for every kind; enabling nodes of executable
// graphs and finding nodes in clones.
#include "graph_state.hpp"

namespace qircu_hostrt {
namespace {

// A node that callers can name, of `type`, or null; caller holds the lock.
CUgraphNode_st* node_of(cudaGraphNode_t node, cudaGraphNodeType type) {
    return live_node(node) && node->work.type == type ? node : nullptr;
}

// Replaces the work of a node of `type` by what `make` builds from a copy of
// it: the error (made the last one) or success.
template <typename Make>
cudaError_t set_work(cudaGraphNode_t node, cudaGraphNodeType type, Make make) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    CUgraphNode_st* found = node_of(node, type);
    if (found == nullptr) return fail(cudaErrorInvalidValue);
    node_work work = found->work;
    const cudaError_t err = make(work);
    if (err != cudaSuccess) return fail(err);
    found->work = std::move(work);
    return cudaSuccess;
}

// Reads a node of `type` through `read`: the error or success.
template <typename Read>
cudaError_t get_work(cudaGraphNode_t node, cudaGraphNodeType type, const void* out, Read read) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const CUgraphNode_st* found = node_of(node, type);
    if (found == nullptr || out == nullptr) return fail(cudaErrorInvalidValue);
    read(found->work);
    return cudaSuccess;
}

// The parameters of a kernel node as cudaGraphKernelNodeSetParams takes them.
cudaKernelNodeParams kernel_params(const cudaKernelNodeParamsV2& k) {
    return cudaKernelNodeParams{k.func, k.gridDim, k.blockDim, k.sharedMemBytes, k.kernelParams, k.extra};
}

// Runs `use` on an executable graph's copy of `node` if that is of a kind
// that can be switched off: the error or success.
template <typename Use>
cudaError_t switchable_copy(cudaGraphExec_t exec, cudaGraphNode_t node, Use use) {
    const std::shared_ptr<exec_state> state = find_exec(exec);
    if (state == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> running(state->run);
    const auto it = state->exec.copies.find(node);
    if (it == state->exec.copies.end()) return fail(cudaErrorInvalidValue);
    const cudaGraphNodeType type = it->second->work.type;
    if (type != cudaGraphNodeTypeKernel && type != cudaGraphNodeTypeMemcpy && type != cudaGraphNodeTypeMemset)
        return fail(cudaErrorInvalidValue);
    use(*it->second);
    return cudaSuccess;
}

// The nodes of `graph` and of the graphs inside its nodes, depth first.
void all_nodes(const CUgraph_st& graph, std::vector<CUgraphNode_st*>& out) {
    for (const auto& node : graph.nodes) {
        out.push_back(node.get());
        for (const auto& body : node->bodies) all_nodes(*body, out);
    }
}

}  // namespace
}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphMemcpyNodeGetParams(cudaGraphNode_t node, cudaMemcpy3DParms* pNodeParams) {
    return hr::get_work(node, cudaGraphNodeTypeMemcpy, pNodeParams,
                        [&](const hr::node_work& w) { *pNodeParams = w.copy; });
}

cudaError_t cudaGraphMemcpyNodeSetParams(cudaGraphNode_t node, const cudaMemcpy3DParms* pNodeParams) {
    return hr::set_work(node, cudaGraphNodeTypeMemcpy,
                        [&](hr::node_work& work) { return hr::copy_work_3d(pNodeParams, work); });
}

cudaError_t cudaGraphMemcpyNodeSetParams1D(cudaGraphNode_t node, void* dst, const void* src, size_t count,
                                           cudaMemcpyKind kind) {
    return hr::set_work(node, cudaGraphNodeTypeMemcpy,
                        [&](hr::node_work& work) { return hr::copy_work_1d(dst, src, count, kind, work); });
}

cudaError_t cudaGraphMemsetNodeGetParams(cudaGraphNode_t node, cudaMemsetParams* pNodeParams) {
    return hr::get_work(node, cudaGraphNodeTypeMemset, pNodeParams,
                        [&](const hr::node_work& w) { *pNodeParams = w.memset; });
}

cudaError_t cudaGraphMemsetNodeSetParams(cudaGraphNode_t node, const cudaMemsetParams* pNodeParams) {
    return hr::set_work(node, cudaGraphNodeTypeMemset,
                        [&](hr::node_work& work) { return hr::memset_work(pNodeParams, work); });
}

cudaError_t cudaGraphHostNodeGetParams(cudaGraphNode_t node, cudaHostNodeParams* pNodeParams) {
    return hr::get_work(node, cudaGraphNodeTypeHost, pNodeParams,
                        [&](const hr::node_work& w) { *pNodeParams = w.host; });
}

cudaError_t cudaGraphHostNodeSetParams(cudaGraphNode_t node, const cudaHostNodeParams* pNodeParams) {
    return hr::set_work(node, cudaGraphNodeTypeHost,
                        [&](hr::node_work& work) { return hr::host_work(pNodeParams, work); });
}

cudaError_t cudaGraphEventRecordNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out) {
    return hr::get_work(node, cudaGraphNodeTypeEventRecord, event_out,
                        [&](const hr::node_work& w) { *event_out = w.event; });
}

cudaError_t cudaGraphEventRecordNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event) {
    return hr::set_work(node, cudaGraphNodeTypeEventRecord, [&](hr::node_work& work) {
        return hr::event_work(event, cudaGraphNodeTypeEventRecord, work);
    });
}

cudaError_t cudaGraphEventWaitNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out) {
    return hr::get_work(node, cudaGraphNodeTypeWaitEvent, event_out,
                        [&](const hr::node_work& w) { *event_out = w.event; });
}

cudaError_t cudaGraphEventWaitNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event) {
    return hr::set_work(node, cudaGraphNodeTypeWaitEvent, [&](hr::node_work& work) {
        return hr::event_work(event, cudaGraphNodeTypeWaitEvent, work);
    });
}

cudaError_t cudaGraphChildGraphNodeGetGraph(cudaGraphNode_t node, cudaGraph_t* pGraph) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    const CUgraphNode_st* found = hr::node_of(node, cudaGraphNodeTypeGraph);
    if (found == nullptr || pGraph == nullptr) return fail(cudaErrorInvalidValue);
    *pGraph = found->bodies.front().get();
    return cudaSuccess;
}

cudaError_t cudaGraphMemAllocNodeGetParams(cudaGraphNode_t node, cudaMemAllocNodeParams* params_out) {
    return hr::get_work(node, cudaGraphNodeTypeMemAlloc, params_out, [&](const hr::node_work& w) {
        *params_out = cudaMemAllocNodeParams{};
        params_out->poolProps.allocType = cudaMemAllocationTypePinned;
        params_out->poolProps.location = cudaMemLocation{cudaMemLocationTypeDevice, w.allocation->device};
        params_out->bytesize = w.allocation->bytes;
        params_out->dptr = w.allocation->ptr;
    });
}

cudaError_t cudaGraphMemFreeNodeGetParams(cudaGraphNode_t node, void* dptr_out) {
    return hr::get_work(node, cudaGraphNodeTypeMemFree, dptr_out,
                        [&](const hr::node_work& w) { *static_cast<void**>(dptr_out) = w.allocation->ptr; });
}

cudaError_t cudaGraphNodeSetParams(cudaGraphNode_t node, cudaGraphNodeParams* nodeParams) {
    if (nodeParams == nullptr) return fail(cudaErrorInvalidValue);
    cudaGraphNodeParams& p = *nodeParams;
    switch (p.type) {
    case cudaGraphNodeTypeKernel: {
        const cudaKernelNodeParams kernel = hr::kernel_params(p.kernel);
        return cudaGraphKernelNodeSetParams(node, &kernel);
    }
    case cudaGraphNodeTypeMemcpy:
        if (p.memcpy.flags != 0) return fail(cudaErrorInvalidValue);
        return cudaGraphMemcpyNodeSetParams(node, &p.memcpy.copyParams);
    case cudaGraphNodeTypeMemset:
        return cudaGraphMemsetNodeSetParams(node, &p.memset);
    case cudaGraphNodeTypeHost:
        return cudaGraphHostNodeSetParams(node, &p.host);
    case cudaGraphNodeTypeEventRecord:
        return cudaGraphEventRecordNodeSetEvent(node, p.eventRecord.event);
    case cudaGraphNodeTypeWaitEvent:
        return cudaGraphEventWaitNodeSetEvent(node, p.eventWait.event);
    case cudaGraphNodeTypeEmpty:
        return hr::set_work(node, cudaGraphNodeTypeEmpty, [](hr::node_work&) { return cudaSuccess; });
    default:
        return fail(cudaErrorInvalidValue);
    }
}

cudaError_t cudaGraphExecNodeSetParams(cudaGraphExec_t graphExec, cudaGraphNode_t node,
                                       cudaGraphNodeParams* nodeParams) {
    if (nodeParams == nullptr) return fail(cudaErrorInvalidValue);
    cudaGraphNodeParams& p = *nodeParams;
    switch (p.type) {
    case cudaGraphNodeTypeKernel: {
        const cudaKernelNodeParams kernel = hr::kernel_params(p.kernel);
        return cudaGraphExecKernelNodeSetParams(graphExec, node, &kernel);
    }
    case cudaGraphNodeTypeMemcpy:
        if (p.memcpy.flags != 0) return fail(cudaErrorInvalidValue);
        return cudaGraphExecMemcpyNodeSetParams(graphExec, node, &p.memcpy.copyParams);
    case cudaGraphNodeTypeMemset:
        return cudaGraphExecMemsetNodeSetParams(graphExec, node, &p.memset);
    case cudaGraphNodeTypeHost:
        return cudaGraphExecHostNodeSetParams(graphExec, node, &p.host);
    case cudaGraphNodeTypeEventRecord:
        return cudaGraphExecEventRecordNodeSetEvent(graphExec, node, p.eventRecord.event);
    case cudaGraphNodeTypeWaitEvent:
        return cudaGraphExecEventWaitNodeSetEvent(graphExec, node, p.eventWait.event);
    default:
        return fail(cudaErrorInvalidValue);
    }
}

cudaError_t cudaGraphExecEventRecordNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, cudaEvent_t event) {
    return hr::set_exec_work(hGraphExec, hNode, cudaGraphNodeTypeEventRecord, [&](hr::node_work& work) {
        return hr::event_work(event, cudaGraphNodeTypeEventRecord, work);
    });
}

cudaError_t cudaGraphExecEventWaitNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, cudaEvent_t event) {
    return hr::set_exec_work(hGraphExec, hNode, cudaGraphNodeTypeWaitEvent, [&](hr::node_work& work) {
        return hr::event_work(event, cudaGraphNodeTypeWaitEvent, work);
    });
}

cudaError_t cudaGraphNodeSetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, unsigned int isEnabled) {
    return hr::switchable_copy(hGraphExec, hNode, [&](CUgraphNode_st& copy) { copy.enabled = isEnabled != 0; });
}

cudaError_t cudaGraphNodeGetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, unsigned int* isEnabled) {
    if (isEnabled == nullptr) return fail(cudaErrorInvalidValue);
    return hr::switchable_copy(hGraphExec, hNode,
                               [&](const CUgraphNode_st& copy) { *isEnabled = copy.enabled ? 1 : 0; });
}

cudaError_t cudaGraphNodeFindInClone(cudaGraphNode_t* pNode, cudaGraphNode_t originalNode, cudaGraph_t clonedGraph) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (pNode == nullptr || !hr::live_node(originalNode) || !hr::live_graph(clonedGraph))
        return fail(cudaErrorInvalidValue);
    std::vector<CUgraphNode_st*> nodes;
    hr::all_nodes(*clonedGraph, nodes);
    for (CUgraphNode_st* node : nodes)
        if (node->origin == originalNode) {
            *pNode = node;
            return cudaSuccess;
        }
    return fail(cudaErrorInvalidValue);
}

cudaError_t cudaGraphExecGetFlags(cudaGraphExec_t graphExec, unsigned long long* flags) {
    const std::shared_ptr<hr::exec_state> state = hr::find_exec(graphExec);
    if (state == nullptr || flags == nullptr) return fail(cudaErrorInvalidValue);
    *flags = state->flags;
    return cudaSuccess;
}
