// Executable graphs. An executable graph is a private copy of its graph with
// a topological order of every graph in it; a launch runs the nodes in that
// order on the launching thread, under the executable graph's own lock, which
// orders launches of one executable graph as CUDA does and leaves every other
// graph free to run.
#include "check_leak.hpp"
#include "graph_state.hpp"

#include <cstring>
#include <iterator>

namespace qircu_hostrt {
namespace {

// Orders the nodes of `graph` and of the graphs inside it; false on a cycle.
// *stuck is then a node on it or after it.
bool order_tree(const CUgraph_st& graph, std::map<const CUgraph_st*, std::vector<CUgraphNode_st*>>& orders,
                const CUgraphNode_st** stuck) {
    std::unordered_map<const CUgraphNode_st*, std::size_t> waiting;
    std::vector<CUgraphNode_st*> order;
    for (const auto& node : graph.nodes) {
        waiting[node.get()] = node->dependencies.size();
        if (node->dependencies.empty()) order.push_back(node.get());
    }
    for (std::size_t next = 0; next < order.size(); ++next)
        for (CUgraphNode_st* d : order[next]->dependents)
            if (--waiting[d] == 0) order.push_back(d);
    if (order.size() != graph.nodes.size()) {
        for (const auto& node : graph.nodes)
            if (waiting[node.get()] != 0) *stuck = node.get();
        return false;
    }
    for (const auto& node : graph.nodes)
        for (const auto& body : node->bodies)
            if (!order_tree(*body, orders, stuck)) return false;
    orders[&graph] = std::move(order);
    return true;
}

void collect_resources(const CUgraph_st& graph, exec_state& state) {
    for (const auto& node : graph.nodes) {
        if (node->work.type == cudaGraphNodeTypeMemAlloc) state.allocations.push_back(node->work.allocation);
        if (node->work.condition != nullptr &&
            std::find(state.conditions.begin(), state.conditions.end(), node->work.condition) == state.conditions.end())
            state.conditions.push_back(node->work.condition);
        for (const auto& body : node->bodies) collect_resources(*body, state);
    }
}

void run_graph(const CUgraphExec_st& exec, const CUgraph_st& graph, cudaStream_t stream);

void run_node(const CUgraphExec_st& exec, const CUgraphNode_st& node, cudaStream_t stream) {
    // A disabled node acts as an empty one.
    if (!node.enabled) return;
    const node_work& w = node.work;
    switch (w.type) {
    case cudaGraphNodeTypeKernel:
        w.kernel->launch(launch_config{w.grid, w.block, w.shared_bytes, stream}, w.cooperative);
        break;
    case cudaGraphNodeTypeGraph:
        run_graph(exec, *node.bodies.front(), stream);
        break;
    case cudaGraphNodeTypeEventRecord:
        cudaEventRecord(w.event, stream);
        break;
    case cudaGraphNodeTypeMemAlloc:
    case cudaGraphNodeTypeMemFree: {
        std::lock_guard<std::mutex> lock(graph_memory().mutex);
        mark_in_use(*w.allocation, w.type == cudaGraphNodeTypeMemAlloc);
        break;
    }
    case cudaGraphNodeTypeConditional: {
        const auto value = [&] { return w.condition->value.load(std::memory_order_acquire); };
        if (w.conditional == cudaGraphCondTypeWhile) {
            while (value() != 0) run_graph(exec, *node.bodies.front(), stream);
        } else if (w.conditional == cudaGraphCondTypeIf) {
            if (value() != 0)
                run_graph(exec, *node.bodies.front(), stream);
            else if (node.bodies.size() == 2)
                run_graph(exec, *node.bodies.back(), stream);
        } else if (value() < node.bodies.size()) {
            run_graph(exec, *node.bodies[value()], stream);
        }
        break;
    }
    default:
        // Every earlier node has completed when a node runs: an event wait
        // and an empty node have nothing to do.
        if (w.action) w.action(stream);
        break;
    }
}

void run_graph(const CUgraphExec_st& exec, const CUgraph_st& graph, cudaStream_t stream) {
    for (const CUgraphNode_st* node : exec.orders.at(&graph)) run_node(exec, *node, stream);
}

std::uint64_t edge_bits(const cudaGraphEdgeData& data) {
    static_assert(sizeof data == sizeof(std::uint64_t), "edge data is eight bytes");
    std::uint64_t bits;
    std::memcpy(&bits, &data, sizeof bits);
    return bits;
}

// Where two graphs differ for cudaGraphExecUpdate, with the node of
// `proposed` at fault and, for an edge that differs, the node it comes from;
// pairs their nodes on the way.
cudaGraphExecUpdateResult compare(const CUgraph_st& current, const CUgraph_st& proposed,
                                  std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*>& pairs,
                                  const CUgraphNode_st** error_node, const CUgraphNode_st** error_from) {
    if (current.nodes.size() != proposed.nodes.size()) return cudaGraphExecUpdateErrorTopologyChanged;
    std::unordered_map<const CUgraphNode_st*, std::size_t> index;
    for (std::size_t i = 0; i < proposed.nodes.size(); ++i) index[proposed.nodes[i].get()] = i;
    std::unordered_map<const CUgraphNode_st*, std::size_t> current_index;
    for (std::size_t i = 0; i < current.nodes.size(); ++i) current_index[current.nodes[i].get()] = i;
    for (std::size_t i = 0; i < proposed.nodes.size(); ++i) {
        const CUgraphNode_st& a = *current.nodes[i];
        const CUgraphNode_st& b = *proposed.nodes[i];
        *error_node = &b;
        if (a.work.type != b.work.type) return cudaGraphExecUpdateErrorNodeTypeChanged;
        // Edges as (source, data): the same edges with other data are another topology.
        std::vector<std::pair<std::size_t, std::uint64_t>> da, db;
        for (std::size_t k = 0; k < a.dependencies.size(); ++k)
            da.emplace_back(current_index[a.dependencies[k]], edge_bits(a.dependency_data[k]));
        for (std::size_t k = 0; k < b.dependencies.size(); ++k)
            db.emplace_back(index[b.dependencies[k]], edge_bits(b.dependency_data[k]));
        std::sort(da.begin(), da.end());
        std::sort(db.begin(), db.end());
        if (da != db) {
            std::vector<std::pair<std::size_t, std::uint64_t>> differ;
            std::set_symmetric_difference(da.begin(), da.end(), db.begin(), db.end(), std::back_inserter(differ));
            *error_from = proposed.nodes[differ.front().first].get();
            return cudaGraphExecUpdateErrorTopologyChanged;
        }
        if (a.bodies.size() != b.bodies.size()) return cudaGraphExecUpdateErrorTopologyChanged;
        if (a.work.type == cudaGraphNodeTypeKernel && a.work.kernel->function() != b.work.kernel->function())
            return cudaGraphExecUpdateErrorFunctionChanged;
        if (a.work.allocation != b.work.allocation || a.work.condition != b.work.condition ||
            a.work.conditional != b.work.conditional)
            return cudaGraphExecUpdateErrorParametersChanged;
        pairs[&a] = &b;
        for (std::size_t k = 0; k < a.bodies.size(); ++k) {
            const cudaGraphExecUpdateResult inner =
                compare(*a.bodies[k], *b.bodies[k], pairs, error_node, error_from);
            if (inner != cudaGraphExecUpdateSuccess) return inner;
        }
    }
    return cudaGraphExecUpdateSuccess;
}

// Makes an executable graph of `graph` with the flags, which the caller has
// checked for the call's own limits: the error (made the last one) or
// success, with *result and *error_node as cudaGraphInstantiateWithParams
// reports them.
cudaError_t instantiate(cudaGraphExec_t* out, cudaGraph_t graph, unsigned long long flags, cudaGraphNode_t* error_node,
                        cudaGraphInstantiateResult* result) {
    constexpr unsigned long long known = cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagUpload |
                                         cudaGraphInstantiateFlagDeviceLaunch | cudaGraphInstantiateFlagUseNodePriority;
    *error_node = nullptr;
    *result = cudaGraphInstantiateError;
    if (out == nullptr || (flags & ~known) != 0 ||
        ((flags & cudaGraphInstantiateFlagAutoFreeOnLaunch) && (flags & cudaGraphInstantiateFlagDeviceLaunch)))
        return fail(cudaErrorInvalidValue);
    auto state = std::make_shared<exec_state>();
    state->auto_free = (flags & cudaGraphInstantiateFlagAutoFreeOnLaunch) != 0;
    state->flags = flags;
    std::lock_guard<std::mutex> lock(registry().mutex);
    if (!live_graph(graph)) return fail(cudaErrorInvalidValue);
    state->exec.graph = copy_graph(*graph, &state->exec.copies);
    const CUgraphNode_st* stuck = nullptr;
    if (!order_tree(*state->exec.graph, state->exec.orders, &stuck)) {
        for (const auto& pair : state->exec.copies)
            if (pair.second == stuck) *error_node = const_cast<CUgraphNode_st*>(pair.first);
        *result = cudaGraphInstantiateInvalidStructure;
        return fail(cudaErrorInvalidValue);
    }
    collect_resources(*state->exec.graph, *state);
    for (const auto& a : state->allocations)
        if (a->instantiated) return fail(cudaErrorInvalidValue);
    for (const auto& a : state->allocations) a->instantiated = true;
    CUgraphExec_st* exec = &state->exec;
    registry().execs.emplace(exec, std::move(state));
    *out = exec;
    *result = cudaGraphInstantiateSuccess;
    return cudaSuccess;
}

}  // namespace

std::shared_ptr<exec_state> find_exec(cudaGraphExec_t exec) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().execs.find(exec);
    return it != registry().execs.end() ? it->second : nullptr;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    if ((flags & cudaGraphInstantiateFlagUpload) != 0) return fail(cudaErrorInvalidValue);
    cudaGraphNode_t error_node = nullptr;
    cudaGraphInstantiateResult result = cudaGraphInstantiateSuccess;
    return QIRCU_HOSTRT_NOTED_MADE(hr::instantiate(pGraphExec, graph, flags, &error_node, &result), graph_exec,
                                   pGraphExec, 0, "cudaGraphInstantiate");
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    return cudaGraphInstantiateWithFlags(pGraphExec, graph, flags);
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, cudaGraphNode_t*, char*, size_t) {
    return cudaGraphInstantiate(pGraphExec, graph, 0);
}

cudaError_t cudaGraphInstantiateWithParams(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                           cudaGraphInstantiateParams* instantiateParams) {
    if (instantiateParams == nullptr) return fail(cudaErrorInvalidValue);
    cudaGraphInstantiateParams& p = *instantiateParams;
    p.errNode_out = nullptr;
    p.result_out = cudaGraphInstantiateError;
    if ((p.flags & cudaGraphInstantiateFlagUpload) != 0) {
        const cudaError_t checked = hr::check_stream(p.uploadStream);
        if (checked != cudaSuccess) return checked;
    }
    return QIRCU_HOSTRT_NOTED_MADE(hr::instantiate(pGraphExec, graph, p.flags, &p.errNode_out, &p.result_out),
                                   graph_exec, pGraphExec, 0, "cudaGraphInstantiateWithParams");
}

cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec) {
    std::shared_ptr<hr::exec_state> state;
    {
        std::lock_guard<std::mutex> lock(hr::registry().mutex);
        const auto it = hr::registry().execs.find(graphExec);
        if (it == hr::registry().execs.end()) return fail(cudaErrorInvalidValue);
        state = std::move(it->second);
        hr::registry().execs.erase(it);
        for (const auto& a : state->allocations) a->instantiated = false;
    }
    // A launch of it still running on another thread finishes first.
    std::lock_guard<std::mutex> running(state->run);
    return hr::noted_gone(cudaSuccess, hr::tracked::graph_exec, graphExec);
}

cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream) {
    const std::shared_ptr<hr::exec_state> state = hr::find_exec(graphExec);
    if (state == nullptr) return fail(cudaErrorInvalidValue);
    if (hr::capture_active() && hr::stream_capturing(stream)) {
        std::vector<std::unique_ptr<CUgraph_st>> bodies;
        {
            std::lock_guard<std::mutex> running(state->run);
            bodies.push_back(hr::copy_graph(*state->exec.graph, nullptr));
        }
        hr::node_work work;
        work.type = cudaGraphNodeTypeGraph;
        cudaError_t result = cudaSuccess;
        if (hr::capture_node(stream, std::move(work), std::move(bodies), &result)) return result;
    }
    const cudaError_t checked = hr::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> running(state->run);
    {
        std::lock_guard<std::mutex> lock(hr::graph_memory().mutex);
        for (const auto& a : state->allocations)
            if (a->in_use && !state->auto_free) return fail(cudaErrorInvalidValue);
        for (const auto& a : state->allocations) hr::mark_in_use(*a, false);
    }
    for (const auto& c : state->conditions)
        if (c->assign_default) c->value.store(c->default_value, std::memory_order_release);
    hr::run_graph(state->exec, *state->exec.graph, stream);
    return cudaSuccess;
}

cudaError_t cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream) {
    if (hr::find_exec(graphExec) == nullptr) return fail(cudaErrorInvalidValue);
    return hr::check_stream(stream);
}

cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                cudaGraphExecUpdateResultInfo* resultInfo) {
    if (resultInfo == nullptr) return fail(cudaErrorInvalidValue);
    const std::shared_ptr<hr::exec_state> state = hr::find_exec(hGraphExec);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (state == nullptr || !hr::live_graph(hGraph)) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> running(state->run);
    std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*> pairs;
    const CUgraphNode_st* error_node = nullptr;
    const CUgraphNode_st* error_from = nullptr;
    const cudaGraphExecUpdateResult result =
        hr::compare(*state->exec.graph, *hGraph, pairs, &error_node, &error_from);
    *resultInfo = cudaGraphExecUpdateResultInfo{result, nullptr, nullptr};
    if (result != cudaGraphExecUpdateSuccess) {
        resultInfo->errorNode = const_cast<CUgraphNode_st*>(error_node);
        resultInfo->errorFromNode = const_cast<CUgraphNode_st*>(error_from);
        return fail(cudaErrorGraphExecUpdateFailure);
    }
    // The same shape: each node of the copy takes the work of its partner.
    for (auto& pair : pairs) const_cast<CUgraphNode_st*>(pair.first)->work = pair.second->work;
    std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*> partner_copy;
    for (auto& pair : pairs) partner_copy[pair.second] = pair.first;
    for (auto& pair : partner_copy) state->exec.copies[pair.first] = const_cast<CUgraphNode_st*>(pair.second);
    return cudaSuccess;
}

cudaError_t cudaGraphExecChildGraphNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                 cudaGraph_t childGraph) {
    const std::shared_ptr<hr::exec_state> state = hr::find_exec(hGraphExec);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (state == nullptr || !hr::live_graph(childGraph)) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> running(state->run);
    CUgraphNode_st* copy = hr::exec_copy(*state, node, cudaGraphNodeTypeGraph);
    if (copy == nullptr) return fail(cudaErrorInvalidValue);
    // The child graph must have the shape of the one in the node: then its
    // nodes' parameters replace those of the copy.
    std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*> pairs;
    const CUgraphNode_st* error_node = nullptr;
    const CUgraphNode_st* error_from = nullptr;
    if (hr::compare(*copy->bodies.front(), *childGraph, pairs, &error_node, &error_from) != cudaGraphExecUpdateSuccess)
        return fail(cudaErrorInvalidValue);
    for (auto& pair : pairs) const_cast<CUgraphNode_st*>(pair.first)->work = pair.second->work;
    return cudaSuccess;
}

cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph, cudaGraphNode_t* hErrorNode_out,
                                cudaGraphExecUpdateResult* updateResult_out) {
    cudaGraphExecUpdateResultInfo info{cudaGraphExecUpdateError, nullptr, nullptr};
    const cudaError_t err = cudaGraphExecUpdate(hGraphExec, hGraph, &info);
    if (hErrorNode_out != nullptr) *hErrorNode_out = info.errorNode;
    if (updateResult_out != nullptr) *updateResult_out = info.result;
    return err;
}

cudaError_t cudaGraphExecMemcpyNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaMemcpy3DParms* pNodeParams) {
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeMemcpy,
                             [&](hr::node_work& work) { return hr::copy_work_3d(pNodeParams, work); });
}

cudaError_t cudaGraphExecMemcpyNodeSetParams1D(cudaGraphExec_t hGraphExec, cudaGraphNode_t node, void* dst,
                                               const void* src, size_t count, cudaMemcpyKind kind) {
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeMemcpy,
                             [&](hr::node_work& work) { return hr::copy_work_1d(dst, src, count, kind, work); });
}

cudaError_t cudaGraphExecMemsetNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaMemsetParams* pNodeParams) {
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeMemset,
                             [&](hr::node_work& work) { return hr::memset_work(pNodeParams, work); });
}

cudaError_t cudaGraphExecHostNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                           const cudaHostNodeParams* pNodeParams) {
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeHost,
                             [&](hr::node_work& work) { return hr::host_work(pNodeParams, work); });
}
