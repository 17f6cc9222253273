// What the graph rooms share: graphs and their nodes (graphs.cpp and the
// graph_*.cpp files), and the recorder of stream capture (capture.cpp), with
// the hooks that the stream calls use to hand their work to a capture.
#ifndef QIRCU_HOSTRT_GRAPH_HPP
#define QIRCU_HOSTRT_GRAPH_HPP

#include "state.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qircu_hostrt {

// The memory of an alloc node: reserved when the node is added, in use from
// the node's run to its free; released when no graph holds it any more.
struct graph_allocation {
    graph_allocation(void* address, std::size_t size, int on_device) : ptr(address), bytes(size), device(on_device) {}
    graph_allocation(const graph_allocation&) = delete;
    graph_allocation& operator=(const graph_allocation&) = delete;
    ~graph_allocation();
    void* const ptr;
    const std::size_t bytes;
    const int device;
    bool in_use = false;        // under the graph memory lock
    bool instantiated = false;  // an executable graph holds it; under the graph lock
};

// The value behind a cudaGraphConditionalHandle.
struct condition_record {
    unsigned int default_value = 0;
    bool assign_default = false;
    const CUgraph_st* graph = nullptr;  // where its conditional node may live
    std::atomic<unsigned int> value{0};
};

// What a node does when it runs, and what it reports.
struct node_work {
    cudaGraphNodeType type = cudaGraphNodeTypeEmpty;
    // Kernel nodes.
    dim3 grid, block;
    unsigned int shared_bytes = 0;
    bool cooperative = false;
    std::shared_ptr<const kernel_closure> kernel;
    // Copies, memsets, host functions and captured stream work: issued to
    // the stream the graph runs on.
    std::function<void(cudaStream_t)> action;
    cudaHostNodeParams host{};
    cudaMemsetParams memset{};
    cudaMemcpy3DParms copy{};  // a copy's parameters, a 1D copy's as one row
    // Event nodes.
    cudaEvent_t event = nullptr;
    // Memory nodes.
    std::shared_ptr<graph_allocation> allocation;
    // Conditional nodes.
    std::shared_ptr<condition_record> condition;
    cudaGraphConditionalNodeType conditional = cudaGraphCondTypeIf;
};

}  // namespace qircu_hostrt

struct CUgraphNode_st {
    CUgraph_st* graph;
    qircu_hostrt::node_work work;
    std::vector<CUgraphNode_st*> dependencies;
    std::vector<cudaGraphEdgeData> dependency_data;  // one per dependency
    const CUgraphNode_st* origin = nullptr;  // the node it is a copy of, compared only: it may be gone
    bool enabled = true;                     // for an executable graph's copy; under its lock
    std::vector<CUgraphNode_st*> dependents;
    // A child graph node's graph, a conditional node's bodies.
    std::vector<std::unique_ptr<CUgraph_st>> bodies;
    std::vector<CUgraph_st*> body_handles;  // the bodies as cudaConditionalNodeParams hands them out
};

struct CUgraph_st {
    CUgraph_st() = default;
    CUgraph_st(const CUgraph_st&) = delete;
    CUgraph_st& operator=(const CUgraph_st&) = delete;
    ~CUgraph_st();  // gives back its references to user objects
    std::vector<std::unique_ptr<CUgraphNode_st>> nodes;  // in the order they were added
    std::map<CUuserObject_st*, unsigned int> user_objects;  // references the graph holds
};

namespace qircu_hostrt {

// Graphs (graph_*.cpp). The lock guards every graph and node that callers can
// name; graph_lock() takes it.
std::unique_lock<std::mutex> graph_lock();
// A new graph that callers can name; caller holds the lock.
CUgraph_st* create_graph();
// Destroys a graph that callers can name, with its nodes; caller holds the lock.
void destroy_graph(CUgraph_st* graph);
// Adds a node depending on `dependencies` (nodes of `graph`) through edges
// with `data` (one per dependency, or none for ordinary edges), taking the
// bodies; caller holds the lock.
CUgraphNode_st* append_node(CUgraph_st* graph, node_work work, const std::vector<CUgraphNode_st*>& dependencies,
                            std::vector<std::unique_ptr<CUgraph_st>> bodies = {},
                            const std::vector<cudaGraphEdgeData>& data = {});
// True when an edge has the data of an ordinary one.
bool ordinary_edge(const cudaGraphEdgeData& data);
// Checks the data of an edge from `from` to a node of kind `to` (null: not
// known yet); caller holds the lock.
bool valid_edge(const cudaGraphEdgeData& data, const CUgraphNode_st* from, const cudaGraphNodeType* to);
// Checks nodes of `graph` (no repeats) and their edge data (null: ordinary)
// for the next node of a capture into it, collecting them; the error or
// success. Caller holds the lock.
cudaError_t check_capture_dependencies(cudaGraph_t graph, const cudaGraphNode_t* nodes, const cudaGraphEdgeData* data,
                                       std::size_t count, std::vector<CUgraphNode_st*>& checked);
// Checks a launch configuration as a launch does: the error, or success.
cudaError_t check_launch_geometry(dim3 grid, dim3 block, std::size_t shared_bytes);
// A graph allocation that starts at p, if any: cudaFreeAsync of it outside a
// graph frees it for the graph's next run.
bool release_graph_allocation(void* p);
// Stream-ordered allocation on a capturing stream: an alloc or free node.
// True when the stream captures, with *result set.
bool capture_malloc(cudaStream_t stream, void** ptr, std::size_t bytes, cudaError_t* result);
bool capture_free(cudaStream_t stream, void* ptr, cudaError_t* result);
// Ends every capture and destroys every graph and executable graph.
void release_graphs();

// Stream capture (capture.cpp).
// True while any capture runs: the hooks below are a single load otherwise.
bool capture_active();
// When `stream` takes part in a capture, records the node (with its bodies)
// there, or refuses it, and returns true with *result set; false when the
// caller must do the work itself. Work on the legacy default stream while a
// blocking stream captures spoils those captures (cudaErrorStreamCaptureImplicit).
bool capture_node(cudaStream_t stream, node_work work, std::vector<std::unique_ptr<CUgraph_st>> bodies,
                  cudaError_t* result);
// capture_node for stream work that the graph reissues to its own stream.
bool capture_operation(cudaStream_t stream, cudaGraphNodeType type, std::function<void(cudaStream_t)> action,
                       cudaError_t* result);
// cudaEventRecord and cudaStreamWaitEvent as captures see them: true when the
// capture took the call (with *result set).
bool capture_event_record(cudaEvent_t event, cudaStream_t stream, cudaError_t* result);
bool capture_event_wait(cudaStream_t stream, cudaEvent_t event, unsigned int flags, cudaError_t* result);
// Calls that captures forbid: the error (made the last one, the captures it
// breaks invalidated) or success. An unsafe call (allocation, device
// synchronisation) by the calling thread's capture mode; synchronisation of a
// capturing stream; synchronous work of the legacy default stream.
cudaError_t refuse_unsafe_call();
cudaError_t refuse_stream_sync(cudaStream_t stream);
cudaError_t refuse_legacy_work();
// A stream being destroyed leaves its capture, which is invalidated.
void forget_capturing_stream(cudaStream_t stream);
void release_captures();

}  // namespace qircu_hostrt

#endif
