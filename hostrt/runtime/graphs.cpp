// Graphs and their topology: the registry of what callers can name, graphs
// created, cloned and destroyed, nodes destroyed, edges and the queries.
#include "graph_state.hpp"

namespace qircu_hostrt {

// Never destroyed: graphs may still hold device memory when statics go away.
graph_registry& registry() {
    static graph_registry* r = new graph_registry;
    return *r;
}

// Registers a graph and everything in it as nameable; caller holds the lock.
void register_tree(CUgraph_st* graph) {
    registry().graphs.insert(graph);
    for (auto& node : graph->nodes) {
        registry().nodes.insert(node.get());
        if (node->work.type == cudaGraphNodeTypeConditional)
            for (auto& body : node->bodies) register_tree(body.get());
    }
}

void unregister_tree(CUgraph_st* graph) {
    registry().graphs.erase(graph);
    for (auto& node : graph->nodes) {
        registry().nodes.erase(node.get());
        for (auto& body : node->bodies) unregister_tree(body.get());
    }
}

// A copy of `from`, its nodes paired with theirs in `copies` when given.
std::unique_ptr<CUgraph_st> copy_graph(const CUgraph_st& from,
                                       std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*>* copies) {
    auto to = std::make_unique<CUgraph_st>();
    std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*> local;
    for (const auto& node : from.nodes) {
        auto copy = std::make_unique<CUgraphNode_st>();
        copy->graph = to.get();
        copy->work = node->work;
        for (const auto& body : node->bodies) {
            copy->bodies.push_back(copy_graph(*body, copies));
            copy->body_handles.push_back(copy->bodies.back().get());
        }
        local[node.get()] = copy.get();
        if (copies != nullptr) (*copies)[node.get()] = copy.get();
        to->nodes.push_back(std::move(copy));
    }
    for (const auto& node : from.nodes) {
        CUgraphNode_st* copy = local[node.get()];
        for (CUgraphNode_st* d : node->dependencies) copy->dependencies.push_back(local[d]);
        for (CUgraphNode_st* d : node->dependents) copy->dependents.push_back(local[d]);
    }
    return to;
}

// Caller holds the lock.
bool live_graph(cudaGraph_t graph) { return graph != nullptr && registry().graphs.count(graph) != 0; }
bool live_node(cudaGraphNode_t node) { return node != nullptr && registry().nodes.count(node) != 0; }

std::unique_lock<std::mutex> graph_lock() { return std::unique_lock<std::mutex>(registry().mutex); }

CUgraph_st* create_graph() {
    auto* graph = new CUgraph_st;
    registry().graphs.insert(graph);
    registry().top_level.insert(graph);
    return graph;
}

void destroy_graph(CUgraph_st* graph) {
    auto& conditions = registry().conditions;
    for (auto it = conditions.begin(); it != conditions.end();)
        it = it->second->graph == graph ? conditions.erase(it) : std::next(it);
    unregister_tree(graph);
    registry().top_level.erase(graph);
    delete graph;
}

CUgraphNode_st* append_node(CUgraph_st* graph, node_work work, const std::vector<CUgraphNode_st*>& dependencies,
                            std::vector<std::unique_ptr<CUgraph_st>> bodies) {
    auto node = std::make_unique<CUgraphNode_st>();
    node->graph = graph;
    node->work = std::move(work);
    node->dependencies = dependencies;
    node->bodies = std::move(bodies);
    for (auto& body : node->bodies) node->body_handles.push_back(body.get());
    for (CUgraphNode_st* d : dependencies) d->dependents.push_back(node.get());
    CUgraphNode_st* added = node.get();
    graph->nodes.push_back(std::move(node));
    registry().nodes.insert(added);
    if (added->work.type == cudaGraphNodeTypeConditional)
        for (auto& body : added->bodies) register_tree(body.get());
    return added;
}

void release_graphs() {
    release_captures();
    std::vector<CUgraph_st*> graphs;
    std::unordered_map<CUgraphExec_st*, std::shared_ptr<exec_state>> execs;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        graphs.assign(registry().top_level.begin(), registry().top_level.end());
        for (CUgraph_st* g : graphs) destroy_graph(g);
        execs.swap(registry().execs);
        registry().conditions.clear();
    }
    execs.clear();
    std::lock_guard<std::mutex> lock(graph_memory().mutex);
    graph_memory().devices.clear();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphCreate(cudaGraph_t* pGraph, unsigned int flags) {
    if (pGraph == nullptr || flags != 0) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    *pGraph = hr::create_graph();
    return cudaSuccess;
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (graph == nullptr || hr::registry().top_level.count(graph) == 0) return fail(cudaErrorInvalidValue);
    hr::destroy_graph(graph);
    return cudaSuccess;
}

cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph) {
    if (pGraphClone == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(originalGraph)) return fail(cudaErrorInvalidValue);
    CUgraph_st* clone = hr::copy_graph(*originalGraph, nullptr).release();
    hr::register_tree(clone);
    hr::registry().top_level.insert(clone);
    *pGraphClone = clone;
    return cudaSuccess;
}

cudaError_t cudaGraphDestroyNode(cudaGraphNode_t node) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_node(node)) return fail(cudaErrorInvalidValue);
    for (CUgraphNode_st* d : node->dependencies) d->dependents.erase(std::find(d->dependents.begin(), d->dependents.end(), node));
    for (CUgraphNode_st* d : node->dependents)
        d->dependencies.erase(std::find(d->dependencies.begin(), d->dependencies.end(), node));
    hr::registry().nodes.erase(node);
    for (auto& body : node->bodies) hr::unregister_tree(body.get());
    auto& nodes = node->graph->nodes;
    nodes.erase(std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.get() == node; }));
    return cudaSuccess;
}

namespace qircu_hostrt {
namespace {

// Checks edges from[i] -> to[i] of `graph`: the error or success. Caller holds the lock.
cudaError_t check_edges(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to, std::size_t count) {
    if (!live_graph(graph) || (count != 0 && (from == nullptr || to == nullptr))) return cudaErrorInvalidValue;
    for (std::size_t i = 0; i < count; ++i)
        if (!live_node(from[i]) || !live_node(to[i]) || from[i]->graph != graph || to[i]->graph != graph ||
            from[i] == to[i])
            return cudaErrorInvalidValue;
    return cudaSuccess;
}

bool has_edge(const CUgraphNode_st* from, const CUgraphNode_st* to) {
    return std::find(to->dependencies.begin(), to->dependencies.end(), from) != to->dependencies.end();
}

// Copies up to *count entries out, nulls the rest and sets *count.
cudaError_t list_out(const std::vector<CUgraphNode_st*>& found, cudaGraphNode_t* out, std::size_t* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    if (out != nullptr)
        for (std::size_t i = 0; i < *count; ++i) out[i] = i < found.size() ? found[i] : nullptr;
    *count = found.size();
    return cudaSuccess;
}

}  // namespace
}  // namespace qircu_hostrt

cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     size_t numDependencies) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    cudaError_t err = hr::check_edges(graph, from, to, numDependencies);
    for (std::size_t i = 0; err == cudaSuccess && i < numDependencies; ++i) {
        if (hr::has_edge(from[i], to[i])) err = cudaErrorInvalidValue;
        for (std::size_t j = 0; j < i; ++j)
            if (from[j] == from[i] && to[j] == to[i]) err = cudaErrorInvalidValue;
    }
    if (err != cudaSuccess) return fail(err);
    for (std::size_t i = 0; i < numDependencies; ++i) {
        from[i]->dependents.push_back(to[i]);
        to[i]->dependencies.push_back(from[i]);
    }
    return cudaSuccess;
}

cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                        size_t numDependencies) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    cudaError_t err = hr::check_edges(graph, from, to, numDependencies);
    for (std::size_t i = 0; err == cudaSuccess && i < numDependencies; ++i) {
        if (!hr::has_edge(from[i], to[i])) err = cudaErrorInvalidValue;
        for (std::size_t j = 0; j < i; ++j)
            if (from[j] == from[i] && to[j] == to[i]) err = cudaErrorInvalidValue;
    }
    if (err != cudaSuccess) return fail(err);
    for (std::size_t i = 0; i < numDependencies; ++i) {
        auto& out = from[i]->dependents;
        out.erase(std::find(out.begin(), out.end(), to[i]));
        auto& in = to[i]->dependencies;
        in.erase(std::find(in.begin(), in.end(), from[i]));
    }
    return cudaSuccess;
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

cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to, size_t* numEdges) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph) || numEdges == nullptr || ((from == nullptr) != (to == nullptr)))
        return fail(cudaErrorInvalidValue);
    std::vector<CUgraphNode_st*> sources, targets;
    for (const auto& node : graph->nodes)
        for (CUgraphNode_st* d : node->dependents) {
            sources.push_back(node.get());
            targets.push_back(d);
        }
    std::size_t room = *numEdges;
    hr::list_out(sources, from, &room);
    return hr::list_out(targets, to, numEdges);
}

cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, cudaGraphNodeType* pType) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (pType == nullptr || !hr::live_node(node)) return fail(cudaErrorInvalidValue);
    *pType = node->work.type;
    return cudaSuccess;
}
