// Edges of graphs and their data, and the queries of a graph's nodes and
// edges. Each edge is kept by the node it leads to, with its data beside it.
#include "graph_state.hpp"

#include <cstring>

namespace qircu_hostrt {
namespace {

// Checks edges from[i] -> to[i] of `graph` and their data: the error or
// success. Caller holds the lock.
cudaError_t check_edges(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                        const cudaGraphEdgeData* data, std::size_t count) {
    if (!live_graph(graph) || (count != 0 && (from == nullptr || to == nullptr))) return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < count; ++i) {
        if (!live_node(from[i]) || !live_node(to[i]) || from[i]->graph != graph || to[i]->graph != graph ||
            from[i] == to[i])
            return cudaErrorInvalidValue;
        if (data != nullptr && !valid_edge(data[i], from[i], &to[i]->work.type)) return cudaErrorInvalidValue;
    }
    return cudaSuccess;
}

bool same_data(const cudaGraphEdgeData& a, const cudaGraphEdgeData& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The data of the edge from -> to, or null when there is none.
const cudaGraphEdgeData* edge(const CUgraphNode_st* from, const CUgraphNode_st* to) {
    const auto at = std::find(to->dependencies.begin(), to->dependencies.end(), from);
    return at != to->dependencies.end() ? &to->dependency_data[at - to->dependencies.begin()] : nullptr;
}

// True when edge i of the call repeats an earlier one.
bool repeated(const cudaGraphNode_t* from, const cudaGraphNode_t* to, std::size_t i) {
    for (std::size_t j = 0; j < i; ++j)
        if (from[j] == from[i] && to[j] == to[i]) return true;
    return false;
}

// Copies up to *count entries out, nulls the rest and sets *count.
cudaError_t list_out(const std::vector<CUgraphNode_st*>& found, cudaGraphNode_t* out, std::size_t* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    if (out != nullptr)
        for (std::size_t i = 0; i < *count; ++i) out[i] = i < found.size() ? found[i] : nullptr;
    *count = found.size();
    return cudaSuccess;
}

// list_out with the edges' data: into `data` when given (then `out` must be
// too); without it, every edge listed must be an ordinary one.
cudaError_t list_edges_out(const std::vector<CUgraphNode_st*>& found, const std::vector<cudaGraphEdgeData>& found_data,
                           cudaGraphNode_t* out, cudaGraphEdgeData* data, std::size_t* count) {
    if (count == nullptr || (data != nullptr && out == nullptr)) return fail(cudaErrorInvalidValue);
    if (out != nullptr && data == nullptr) {
        const std::size_t listed = std::min(*count, found.size());
        for (std::size_t i = 0; i < listed; ++i)
            if (!ordinary_edge(found_data[i])) return fail(cudaErrorLossyQuery);
    }
    if (data != nullptr)
        for (std::size_t i = 0; i < *count; ++i) data[i] = i < found.size() ? found_data[i] : cudaGraphEdgeData{};
    return list_out(found, out, count);
}

}  // namespace

bool ordinary_edge(const cudaGraphEdgeData& data) { return same_data(data, cudaGraphEdgeData{}); }

bool valid_edge(const cudaGraphEdgeData& data, const CUgraphNode_st* from, const cudaGraphNodeType* to) {
    for (unsigned char r : data.reserved)
        if (r != 0) return false;
    if (data.to_port != 0 || data.from_port > cudaGraphKernelNodePortLaunchCompletion ||
        data.type > cudaGraphDependencyTypeProgrammatic)
        return false;
    const bool from_kernel = from->work.type == cudaGraphNodeTypeKernel;
    if (data.from_port != cudaGraphKernelNodePortDefault && !from_kernel) return false;
    const bool programmatic = data.type == cudaGraphDependencyTypeProgrammatic;
    if (data.from_port == cudaGraphKernelNodePortProgrammatic && !programmatic) return false;
    if (programmatic && (!from_kernel || data.from_port == cudaGraphKernelNodePortDefault ||
                         (to != nullptr && *to != cudaGraphNodeTypeKernel)))
        return false;
    return true;
}

cudaError_t check_capture_dependencies(cudaGraph_t graph, const cudaGraphNode_t* nodes, const cudaGraphEdgeData* data,
                                       std::size_t count, std::vector<CUgraphNode_st*>& checked) {
    if (!live_graph(graph) || (nodes == nullptr && count != 0))
        return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < count; ++i) {
        CUgraphNode_st* d = nodes[i];
        if (!live_node(d) || d->graph != graph || std::find(checked.begin(), checked.end(), d) != checked.end() ||
            (data != nullptr && !valid_edge(data[i], d, nullptr)))
            return cudaErrorInvalidValue;
        checked.push_back(d);
    }
    return cudaSuccess;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     const cudaGraphEdgeData* edgeData, size_t numDependencies) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    cudaError_t err = hr::check_edges(graph, from, to, edgeData, numDependencies);
    for (std::size_t i = 0; err == cudaSuccess && i < numDependencies; ++i)
        if (hr::edge(from[i], to[i]) != nullptr || hr::repeated(from, to, i)) err = cudaErrorInvalidValue;
    if (err != cudaSuccess) return fail(err);
    for (std::size_t i = 0; i < numDependencies; ++i) {
        from[i]->dependents.push_back(to[i]);
        to[i]->dependencies.push_back(from[i]);
        to[i]->dependency_data.push_back(edgeData != nullptr ? edgeData[i] : cudaGraphEdgeData{});
    }
    return cudaSuccess;
}

cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     size_t numDependencies) {
    return cudaGraphAddDependencies(graph, from, to, nullptr, numDependencies);
}

cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                        const cudaGraphEdgeData* edgeData, size_t numDependencies) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    cudaError_t err = hr::check_edges(graph, from, to, edgeData, numDependencies);
    for (std::size_t i = 0; err == cudaSuccess && i < numDependencies; ++i) {
        // The edge must be there with the data given.
        const cudaGraphEdgeData* data = hr::edge(from[i], to[i]);
        if (data == nullptr || hr::repeated(from, to, i) ||
            !hr::same_data(*data, edgeData != nullptr ? edgeData[i] : cudaGraphEdgeData{}))
            err = cudaErrorInvalidValue;
    }
    if (err != cudaSuccess) return fail(err);
    for (std::size_t i = 0; i < numDependencies; ++i) {
        auto& out = from[i]->dependents;
        out.erase(std::find(out.begin(), out.end(), to[i]));
        hr::erase_dependency(to[i], from[i]);
    }
    return cudaSuccess;
}

cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                        size_t numDependencies) {
    return cudaGraphRemoveDependencies(graph, from, to, nullptr, numDependencies);
}

cudaError_t cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t* nodes, size_t* numNodes) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
    std::vector<CUgraphNode_st*> found;
    for (const auto& node : graph->nodes) found.push_back(node.get());
    return hr::list_out(found, nodes, numNodes);
}

cudaError_t cudaGraphGetRootNodes(cudaGraph_t graph, cudaGraphNode_t* pRootNodes, size_t* pNumRootNodes) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
    std::vector<CUgraphNode_st*> found;
    for (const auto& node : graph->nodes)
        if (node->dependencies.empty()) found.push_back(node.get());
    return hr::list_out(found, pRootNodes, pNumRootNodes);
}

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                              cudaGraphEdgeData* edgeData, size_t* numEdges) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph) || numEdges == nullptr || ((from == nullptr) != (to == nullptr)))
        return fail(cudaErrorInvalidValue);
    std::vector<CUgraphNode_st*> sources, targets;
    std::vector<cudaGraphEdgeData> data;
    for (const auto& node : graph->nodes)
        for (CUgraphNode_st* d : node->dependents) {
            sources.push_back(node.get());
            targets.push_back(d);
            data.push_back(*hr::edge(node.get(), d));
        }
    std::size_t room = *numEdges;
    const cudaError_t err = hr::list_edges_out(sources, data, from, edgeData, &room);
    if (err != cudaSuccess) return err;
    return hr::list_out(targets, to, numEdges);
}

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to, size_t* numEdges) {
    return cudaGraphGetEdges(graph, from, to, nullptr, numEdges);
}

cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         cudaGraphEdgeData* edgeData, size_t* pNumDependencies) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_node(node)) return fail(cudaErrorInvalidValue);
    return hr::list_edges_out(node->dependencies, node->dependency_data, pDependencies, edgeData, pNumDependencies);
}

cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         size_t* pNumDependencies) {
    return cudaGraphNodeGetDependencies(node, pDependencies, nullptr, pNumDependencies);
}

cudaError_t cudaGraphNodeGetDependentNodes(cudaGraphNode_t node, cudaGraphNode_t* pDependentNodes,
                                           cudaGraphEdgeData* edgeData, size_t* pNumDependentNodes) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_node(node)) return fail(cudaErrorInvalidValue);
    std::vector<cudaGraphEdgeData> data;
    for (const CUgraphNode_st* d : node->dependents) data.push_back(*hr::edge(node, d));
    return hr::list_edges_out(node->dependents, data, pDependentNodes, edgeData, pNumDependentNodes);
}

cudaError_t cudaGraphNodeGetDependentNodes(cudaGraphNode_t node, cudaGraphNode_t* pDependentNodes,
                                           size_t* pNumDependentNodes) {
    return cudaGraphNodeGetDependentNodes(node, pDependentNodes, nullptr, pNumDependentNodes);
}
