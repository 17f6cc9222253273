// Graphs and their nodes: the registry of what callers can name, graphs
// created, cloned and destroyed, nodes added and destroyed.
#include "check_leak.hpp"
#include "graph_state.hpp"

namespace qircu_hostrt {

// Never destroyed: graphs may still hold device memory when statics go away.
graph_registry& registry() {
    static graph_registry* r = new graph_registry;
    return *r;
}

// Registers a graph and everything in it as nameable; caller holds the lock.
// Child graphs and conditional bodies can be named through their nodes.
bool nameable_bodies(cudaGraphNodeType type) {
    return type == cudaGraphNodeTypeGraph || type == cudaGraphNodeTypeConditional;
}

void register_tree(CUgraph_st* graph) {
    registry().graphs.insert(graph);
    for (auto& node : graph->nodes) {
        registry().nodes.insert(node.get());
        if (nameable_bodies(node->work.type))
            for (auto& body : node->bodies) register_tree(body.get());
    }
}

void unregister_tree(CUgraph_st* graph) {
    auto& conditions = registry().conditions;
    for (auto it = conditions.begin(); it != conditions.end();)
        it = it->second->graph == graph ? conditions.erase(it) : std::next(it);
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
    retain_user_objects(from);
    to->user_objects = from.user_objects;
    std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*> local;
    for (const auto& node : from.nodes) {
        auto copy = std::make_unique<CUgraphNode_st>();
        copy->graph = to.get();
        copy->work = node->work;
        copy->origin = node.get();
        copy->enabled = node->enabled;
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
        copy->dependency_data = node->dependency_data;
        for (CUgraphNode_st* d : node->dependents) copy->dependents.push_back(local[d]);
    }
    return to;
}

// Caller holds the lock.
bool live_graph(cudaGraph_t graph) { return graph != nullptr && registry().graphs.count(graph) != 0; }
bool live_node(cudaGraphNode_t node) { return node != nullptr && registry().nodes.count(node) != 0; }

void erase_dependency(CUgraphNode_st* node, const CUgraphNode_st* from) {
    const auto at = std::find(node->dependencies.begin(), node->dependencies.end(), from);
    node->dependency_data.erase(node->dependency_data.begin() + (at - node->dependencies.begin()));
    node->dependencies.erase(at);
}

std::unique_lock<std::mutex> graph_lock() { return std::unique_lock<std::mutex>(registry().mutex); }

CUgraph_st* create_graph() {
    auto* graph = new CUgraph_st;
    registry().graphs.insert(graph);
    registry().top_level.insert(graph);
    return graph;
}

void destroy_graph(CUgraph_st* graph) {
    unregister_tree(graph);
    registry().top_level.erase(graph);
    delete graph;
}

CUgraphNode_st* append_node(CUgraph_st* graph, node_work work, const std::vector<CUgraphNode_st*>& dependencies,
                            std::vector<std::unique_ptr<CUgraph_st>> bodies,
                            const std::vector<cudaGraphEdgeData>& data) {
    auto node = std::make_unique<CUgraphNode_st>();
    node->graph = graph;
    node->work = std::move(work);
    node->dependencies = dependencies;
    node->dependency_data = data;
    node->dependency_data.resize(dependencies.size(), cudaGraphEdgeData{});
    node->bodies = std::move(bodies);
    for (auto& body : node->bodies) node->body_handles.push_back(body.get());
    for (CUgraphNode_st* d : dependencies) d->dependents.push_back(node.get());
    CUgraphNode_st* added = node.get();
    graph->nodes.push_back(std::move(node));
    registry().nodes.insert(added);
    if (nameable_bodies(added->work.type))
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
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, graph, pGraph, 0, "cudaGraphCreate");
}

cudaError_t cudaGraphDestroy(cudaGraph_t graph) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (graph == nullptr || hr::registry().top_level.count(graph) == 0) return fail(cudaErrorInvalidValue);
    hr::destroy_graph(graph);
    return hr::noted_gone(cudaSuccess, hr::tracked::graph, graph);
}

cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph) {
    if (pGraphClone == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(originalGraph)) return fail(cudaErrorInvalidValue);
    CUgraph_st* clone = hr::copy_graph(*originalGraph, nullptr).release();
    hr::register_tree(clone);
    hr::registry().top_level.insert(clone);
    *pGraphClone = clone;
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, graph, pGraphClone, 0, "cudaGraphClone");
}

cudaError_t cudaGraphDestroyNode(cudaGraphNode_t node) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_node(node)) return fail(cudaErrorInvalidValue);
    for (CUgraphNode_st* d : node->dependencies) d->dependents.erase(std::find(d->dependents.begin(), d->dependents.end(), node));
    for (CUgraphNode_st* d : node->dependents) hr::erase_dependency(d, node);
    hr::registry().nodes.erase(node);
    for (auto& body : node->bodies) hr::unregister_tree(body.get());
    auto& nodes = node->graph->nodes;
    nodes.erase(std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.get() == node; }));
    return cudaSuccess;
}

cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, cudaGraphNodeType* pType) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (pType == nullptr || !hr::live_node(node)) return fail(cudaErrorInvalidValue);
    *pType = node->work.type;
    return cudaSuccess;
}
