// cudaGraphDebugDotPrint: a graph as Graphviz DOT, its nodes by kind, its
// edges with their data when it is not an ordinary one, and the graphs
// inside child graph and conditional nodes as clusters.
#include "graph_state.hpp"

#include <fstream>
#include <string>

namespace qircu_hostrt {
namespace {

const char* kind_name(const node_work& w) {
    switch (w.type) {
    case cudaGraphNodeTypeKernel: return "kernel";
    case cudaGraphNodeTypeMemcpy: return "memcpy";
    case cudaGraphNodeTypeMemset: return "memset";
    case cudaGraphNodeTypeHost: return "host";
    case cudaGraphNodeTypeGraph: return "child graph";
    case cudaGraphNodeTypeEmpty: return "empty";
    case cudaGraphNodeTypeWaitEvent: return "event wait";
    case cudaGraphNodeTypeEventRecord: return "event record";
    case cudaGraphNodeTypeMemAlloc: return "mem alloc";
    case cudaGraphNodeTypeMemFree: return "mem free";
    case cudaGraphNodeTypeConditional:
        return w.conditional == cudaGraphCondTypeIf      ? "conditional if"
               : w.conditional == cudaGraphCondTypeWhile ? "conditional while"
                                                         : "conditional switch";
    default: return "node";
    }
}

// Writes the nodes and edges of `graph`, its nodes named `prefix` and their
// position; caller holds the lock.
void write_graph(std::ostream& out, const CUgraph_st& graph, const std::string& prefix, const std::string& indent) {
    std::unordered_map<const CUgraphNode_st*, std::string> names;
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) names[graph.nodes[i].get()] = prefix + std::to_string(i);
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const CUgraphNode_st& node = *graph.nodes[i];
        const std::string& name = names[&node];
        out << indent << name << " [label=\"" << i << ": " << kind_name(node.work) << "\"];\n";
        for (std::size_t b = 0; b < node.bodies.size(); ++b) {
            const std::string body = name + "_" + std::to_string(b);
            out << indent << "subgraph cluster_" << body << " {\n"
                << indent << "    label=\"" << name << " body " << b << "\";\n";
            write_graph(out, *node.bodies[b], body + "_", indent + "    ");
            out << indent << "}\n";
        }
    }
    for (const auto& node : graph.nodes)
        for (std::size_t d = 0; d < node->dependencies.size(); ++d) {
            const cudaGraphEdgeData& e = node->dependency_data[d];
            out << indent << names[node->dependencies[d]] << " -> " << names[node.get()];
            if (!ordinary_edge(e))
                out << " [label=\"port " << int(e.from_port) << ", type " << int(e.type) << "\"]";
            out << ";\n";
        }
}

}  // namespace
}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphDebugDotPrint(cudaGraph_t graph, const char* path, unsigned int) {
    if (path == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
    std::ofstream out(path);
    if (!out) return fail(cudaErrorOperatingSystem);
    out << "digraph cuda_graph {\n";
    hr::write_graph(out, *graph, "node_", "    ");
    out << "}\n";
    out.close();
    return out ? cudaSuccess : fail(cudaErrorOperatingSystem);
}
