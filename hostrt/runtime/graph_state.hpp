// What the graph files share: the registry of graphs that callers can name,
// executable graphs, graph memory and the builders of node work.
#ifndef QIRCU_HOSTRT_GRAPH_STATE_HPP
#define QIRCU_HOSTRT_GRAPH_STATE_HPP

#include "graph.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct CUgraphExec_st {
    std::unique_ptr<CUgraph_st> graph;  // the private copy
    // Topological order of the copy and of every graph inside it.
    std::map<const CUgraph_st*, std::vector<CUgraphNode_st*>> orders;
    // Nodes of the graphs it was made from (or updated from) -> its own.
    std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*> copies;
};

namespace qircu_hostrt {

struct exec_state {
    std::mutex run;  // held by a launch, an update and a parameter change
    CUgraphExec_st exec;
    bool auto_free = false;
    unsigned long long flags = 0;  // as instantiated
    std::vector<std::shared_ptr<graph_allocation>> allocations;
    std::vector<std::shared_ptr<condition_record>> conditions;
};

struct graph_registry {
    std::mutex mutex;
    std::unordered_set<CUgraph_st*> graphs;      // graphs callers can name: theirs and conditional bodies
    std::unordered_set<CUgraph_st*> top_level;   // those cudaGraphDestroy takes
    std::unordered_set<CUgraphNode_st*> nodes;   // nodes of the graphs callers can name
    std::unordered_map<CUgraphExec_st*, std::shared_ptr<exec_state>> execs;
    // Conditions by handle, until the graph they were made for is destroyed.
    std::unordered_map<cudaGraphConditionalHandle, std::shared_ptr<condition_record>> conditions;
};

// The registry (graphs.cpp).
graph_registry& registry();

struct memory_counts {
    std::uint64_t used = 0, used_high = 0, reserved = 0, reserved_high = 0;
};

struct graph_memory_state {
    std::mutex mutex;
    std::map<int, memory_counts> devices;
    std::map<void*, std::weak_ptr<graph_allocation>> allocations;
};

// Graph memory (graph_memory.cpp).
graph_memory_state& graph_memory();
// Caller holds the graph memory lock.
void mark_in_use(graph_allocation& a, bool in_use);

// Graph trees (graphs.cpp). Registers a graph and everything in it as
// nameable, or no longer (with the conditions made for them); caller holds
// the lock.
void register_tree(CUgraph_st* graph);
void unregister_tree(CUgraph_st* graph);
// A copy of `from`, its nodes paired with theirs in `copies` when given.
std::unique_ptr<CUgraph_st> copy_graph(const CUgraph_st& from,
                                       std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*>* copies);
// Takes one more of each reference to a user object that `graph` holds, for
// a copy of it (graph_user_objects.cpp).
void retain_user_objects(const CUgraph_st& graph);
// Removes the edge from -> node; caller holds the lock.
void erase_dependency(CUgraphNode_st* node, const CUgraphNode_st* from);
// Caller holds the lock.
bool live_graph(cudaGraph_t graph);
bool live_node(cudaGraphNode_t node);

// Nodes (graph_nodes.cpp).
// The dependencies of a new node, checked; caller holds the lock.
cudaError_t check_dependencies(cudaGraph_t graph, const cudaGraphNode_t* dependencies, std::size_t count,
                               std::vector<CUgraphNode_st*>& checked);
// Adds a node after checking the handles; the error (made the last one) or success.
cudaError_t add_node(cudaGraphNode_t* out, cudaGraph_t graph, const cudaGraphNode_t* dependencies, std::size_t count,
                     node_work work, std::vector<std::unique_ptr<CUgraph_st>> bodies = {});
// The work of a node from its parameters: the error or success.
cudaError_t copy_work_1d(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind, node_work& work);
cudaError_t copy_work_3d(const cudaMemcpy3DParms* p, node_work& work);
cudaError_t memset_work(const cudaMemsetParams* p, node_work& work);
cudaError_t host_work(const cudaHostNodeParams* p, node_work& work);
cudaError_t event_work(cudaEvent_t event, cudaGraphNodeType type, node_work& work);

// Executable graphs (graph_exec.cpp).
std::shared_ptr<exec_state> find_exec(cudaGraphExec_t exec);
// The executable graph's own copy of `node`, or null.
inline CUgraphNode_st* exec_copy(exec_state& state, cudaGraphNode_t node, cudaGraphNodeType type) {
    const auto it = state.exec.copies.find(node);
    return it != state.exec.copies.end() && it->second->work.type == type ? it->second : nullptr;
}

// Applies new work to an executable graph's copy of `node`: the error or success.
template <typename Make>
cudaError_t set_exec_work(cudaGraphExec_t exec, cudaGraphNode_t node, cudaGraphNodeType type, Make make) {
    const std::shared_ptr<exec_state> state = find_exec(exec);
    if (state == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(state->run);
    CUgraphNode_st* copy = exec_copy(*state, node, type);
    if (copy == nullptr) return fail(cudaErrorInvalidValue);
    node_work work = copy->work;
    const cudaError_t err = make(work);
    if (err != cudaSuccess) return fail(err);
    copy->work = std::move(work);
    return cudaSuccess;
}

}  // namespace qircu_hostrt

#endif
