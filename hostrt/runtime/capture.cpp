// Stream capture: the recorder that work issued to capturing streams goes to.
// A capture is a graph under construction and, for each stream taking part,
// the nodes its next work depends on; events recorded in a capture carry
// those nodes to the streams that wait for them.
#include "check_leak.hpp"
#include "graph.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

namespace qircu_hostrt {
namespace {

struct capture_session {
    unsigned long long id;
    cudaStreamCaptureMode mode;
    std::thread::id thread;
    cudaStream_t origin;
    CUgraph_st* graph;
    bool owns_graph = true;  // false for a capture into the caller's graph
    bool invalidated = false;
    // Each stream's dependencies for its next node, and the data of their
    // edges: none when all are ordinary, else one per dependency.
    std::map<cudaStream_t, std::vector<CUgraphNode_st*>> tips;
    std::map<cudaStream_t, std::vector<cudaGraphEdgeData>> tip_data;
};

struct captured_event {
    std::shared_ptr<capture_session> session;
    std::vector<CUgraphNode_st*> nodes;
};

struct capture_state {
    std::mutex mutex;
    std::atomic<int> sessions{0};
    unsigned long long next_id = 1;
    std::map<cudaStream_t, std::shared_ptr<capture_session>> streams;
    std::map<cudaEvent_t, captured_event> events;
};

// Never destroyed, as the graphs it holds.
capture_state& captures() {
    static capture_state* c = new capture_state;
    return *c;
}

thread_local cudaStreamCaptureMode thread_mode = cudaStreamCaptureModeGlobal;

bool legacy_stream(cudaStream_t stream) { return stream == nullptr || stream == cudaStreamLegacy; }

// The capture that `stream` takes part in, or null; caller holds the lock.
std::shared_ptr<capture_session> session_of(cudaStream_t stream) {
    const auto it = captures().streams.find(stream);
    return it != captures().streams.end() ? it->second : nullptr;
}

// Ends a capture for every stream in it; its graph is destroyed unless kept.
// Caller holds the lock.
void end_session(const std::shared_ptr<capture_session>& session, bool keep_graph) {
    for (const auto& tip : session->tips) captures().streams.erase(tip.first);
    for (auto it = captures().events.begin(); it != captures().events.end();)
        it = it->second.session == session ? captures().events.erase(it) : std::next(it);
    captures().sessions.fetch_sub(1);
    if (keep_graph || !session->owns_graph) return;
    std::unique_lock<std::mutex> lock = graph_lock();
    destroy_graph(session->graph);
}

// Appends a node to the capture after the tips of `stream`, which it becomes.
// Caller holds the lock.
void append_to_capture(capture_session& session, cudaStream_t stream, node_work work,
                       std::vector<std::unique_ptr<CUgraph_st>> bodies = {}) {
    std::vector<CUgraphNode_st*>& tips = session.tips[stream];
    std::vector<cudaGraphEdgeData>& data = session.tip_data[stream];
    {
        std::unique_lock<std::mutex> graphs = graph_lock();
        tips = {append_node(session.graph, std::move(work), tips, std::move(bodies), data)};
    }
    data.clear();
}

// True when every node in `tips` is one of `sinks` or comes before one.
bool joined(const std::vector<CUgraphNode_st*>& tips, const std::vector<CUgraphNode_st*>& sinks) {
    std::set<const CUgraphNode_st*> reached(sinks.begin(), sinks.end());
    std::vector<const CUgraphNode_st*> pending(sinks.begin(), sinks.end());
    while (!pending.empty()) {
        const CUgraphNode_st* node = pending.back();
        pending.pop_back();
        for (const CUgraphNode_st* d : node->dependencies)
            if (reached.insert(d).second) pending.push_back(d);
    }
    return std::all_of(tips.begin(), tips.end(), [&](const CUgraphNode_st* t) { return reached.count(t) != 0; });
}

bool blocking_stream(cudaStream_t stream) {
    unsigned int flags = cudaStreamDefault;
    return cudaStreamGetFlags(stream, &flags) == cudaSuccess && (flags & cudaStreamNonBlocking) == 0;
}

// Invalidates the captures of blocking streams, which legacy-stream work
// would have to wait for; true when there was one. Caller holds the lock.
bool invalidate_blocking_captures() {
    bool found = false;
    for (const auto& entry : captures().streams)
        if (blocking_stream(entry.first)) {
            entry.second->invalidated = true;
            found = true;
        }
    return found;
}

}  // namespace

bool capture_active() { return captures().sessions.load(std::memory_order_acquire) > 0; }

bool stream_capturing(cudaStream_t stream) {
    if (!capture_active()) return false;
    std::lock_guard<std::mutex> lock(captures().mutex);
    return session_of(stream) != nullptr;
}

bool capture_node(cudaStream_t stream, node_work work, std::vector<std::unique_ptr<CUgraph_st>> bodies,
                  cudaError_t* result) {
    if (!capture_active()) return false;
    std::lock_guard<std::mutex> lock(captures().mutex);
    if (legacy_stream(stream)) {
        if (!invalidate_blocking_captures()) return false;
        *result = fail(cudaErrorStreamCaptureImplicit);
        return true;
    }
    const std::shared_ptr<capture_session> session = session_of(stream);
    if (session == nullptr) return false;
    if (session->invalidated) {
        *result = fail(cudaErrorStreamCaptureInvalidated);
        return true;
    }
    append_to_capture(*session, stream, std::move(work), std::move(bodies));
    *result = cudaSuccess;
    return true;
}

bool capture_operation(cudaStream_t stream, cudaGraphNodeType type, std::function<void(cudaStream_t)> action,
                       cudaError_t* result) {
    if (!capture_active()) return false;
    node_work work;
    work.type = type;
    work.action = std::move(action);
    return capture_node(stream, std::move(work), {}, result);
}

void capture_launch(const launch_config& config, std::shared_ptr<const kernel_closure> closure, bool cooperative) {
    const cudaError_t geometry = check_launch_geometry(config.grid, config.block, config.shared_bytes);
    if (geometry != cudaSuccess) {
        fail(geometry);
        return;
    }
    node_work work;
    work.type = cudaGraphNodeTypeKernel;
    work.grid = config.grid;
    work.block = config.block;
    work.shared_bytes = static_cast<unsigned int>(config.shared_bytes);
    work.cooperative = cooperative;
    work.kernel = closure;
    cudaError_t result = cudaSuccess;
    // The capture may have ended since the caller looked: then the launch runs now.
    if (!capture_node(config.stream, std::move(work), {}, &result)) closure->launch(config, cooperative);
}

bool capture_event_record(cudaEvent_t event, cudaStream_t stream, cudaError_t* result) {
    if (!capture_active()) return false;
    std::lock_guard<std::mutex> lock(captures().mutex);
    const std::shared_ptr<capture_session> session = session_of(stream);
    if (session == nullptr) {
        captures().events.erase(event);
        return false;
    }
    if (cudaEventQuery(event) == cudaErrorInvalidResourceHandle) {
        *result = cudaErrorInvalidResourceHandle;
        return true;
    }
    if (session->invalidated) {
        *result = fail(cudaErrorStreamCaptureInvalidated);
        return true;
    }
    captures().events[event] = captured_event{session, session->tips[stream]};
    *result = cudaSuccess;
    return true;
}

bool capture_event_wait(cudaStream_t stream, cudaEvent_t event, unsigned int flags, cudaError_t* result) {
    if (!capture_active()) return false;
    std::lock_guard<std::mutex> lock(captures().mutex);
    const std::shared_ptr<capture_session> session = session_of(stream);
    const auto recorded = captures().events.find(event);
    if (recorded == captures().events.end()) {
        if (session == nullptr) return false;
        // An event from outside the capture: its work has completed here, so
        // only an external wait leaves a node.
        if ((flags & cudaEventWaitExternal) == 0) {
            *result = cudaSuccess;
            return true;
        }
        node_work work;
        work.type = cudaGraphNodeTypeWaitEvent;
        work.event = event;
        append_to_capture(*session, stream, std::move(work));
        *result = cudaSuccess;
        return true;
    }
    const captured_event& source = recorded->second;
    if (legacy_stream(stream)) {
        *result = fail(cudaErrorStreamCaptureImplicit);
        source.session->invalidated = true;
        return true;
    }
    if (session != nullptr && session != source.session) {
        *result = fail(cudaErrorStreamCaptureIsolation);
        session->invalidated = true;
        source.session->invalidated = true;
        return true;
    }
    if (session == nullptr) captures().streams[stream] = source.session;
    std::vector<CUgraphNode_st*>& tips = source.session->tips[stream];
    std::vector<cudaGraphEdgeData>& data = source.session->tip_data[stream];
    for (CUgraphNode_st* node : source.nodes)
        if (std::find(tips.begin(), tips.end(), node) == tips.end()) {
            tips.push_back(node);
            if (!data.empty()) data.push_back(cudaGraphEdgeData{});
        }
    *result = cudaSuccess;
    return true;
}

cudaError_t refuse_unsafe_call() {
    if (!capture_active() || thread_mode == cudaStreamCaptureModeRelaxed) return cudaSuccess;
    std::lock_guard<std::mutex> lock(captures().mutex);
    bool refused = false;
    for (const auto& entry : captures().streams) {
        capture_session& s = *entry.second;
        const bool own = s.thread == std::this_thread::get_id() && s.mode != cudaStreamCaptureModeRelaxed;
        const bool others = thread_mode == cudaStreamCaptureModeGlobal && s.mode == cudaStreamCaptureModeGlobal;
        if (own || others) {
            s.invalidated = true;
            refused = true;
        }
    }
    return refused ? fail(cudaErrorStreamCaptureUnsupported) : cudaSuccess;
}

cudaError_t refuse_stream_sync(cudaStream_t stream) {
    if (!capture_active()) return cudaSuccess;
    std::lock_guard<std::mutex> lock(captures().mutex);
    if (legacy_stream(stream)) return invalidate_blocking_captures() ? fail(cudaErrorStreamCaptureImplicit) : cudaSuccess;
    const std::shared_ptr<capture_session> session = session_of(stream);
    if (session == nullptr) return cudaSuccess;
    session->invalidated = true;
    return fail(cudaErrorStreamCaptureUnsupported);
}

cudaError_t refuse_legacy_work() {
    const cudaError_t unsafe = refuse_unsafe_call();
    if (unsafe != cudaSuccess) return unsafe;
    return refuse_stream_sync(nullptr);
}

void forget_capturing_stream(cudaStream_t stream) {
    if (!capture_active()) return;
    std::lock_guard<std::mutex> lock(captures().mutex);
    const std::shared_ptr<capture_session> session = session_of(stream);
    if (session == nullptr) return;
    session->invalidated = true;
    session->tips.erase(stream);
    session->tip_data.erase(stream);
    captures().streams.erase(stream);
    if (stream == session->origin) end_session(session, false);
}

void release_captures() {
    std::lock_guard<std::mutex> lock(captures().mutex);
    std::set<std::shared_ptr<capture_session>> sessions;
    for (const auto& entry : captures().streams) sessions.insert(entry.second);
    for (const auto& session : sessions) end_session(session, false);
    captures().streams.clear();
    captures().events.clear();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

namespace qircu_hostrt {
namespace {

// Begins a capture into a new graph, or into `graph` after `dependencies`.
cudaError_t begin_capture(cudaStream_t stream, cudaStreamCaptureMode mode, cudaGraph_t graph,
                          const cudaGraphNode_t* dependencies, const cudaGraphEdgeData* data, std::size_t count) {
    if (mode != cudaStreamCaptureModeGlobal && mode != cudaStreamCaptureModeThreadLocal &&
        mode != cudaStreamCaptureModeRelaxed)
        return fail(cudaErrorInvalidValue);
    const cudaError_t checked = check_stream(stream);
    if (checked != cudaSuccess) return checked;
    if (legacy_stream(stream)) return fail(cudaErrorStreamCaptureUnsupported);
    std::lock_guard<std::mutex> lock(captures().mutex);
    if (session_of(stream) != nullptr) return fail(cudaErrorIllegalState);
    auto session = std::make_shared<capture_session>();
    session->id = captures().next_id++;
    session->mode = mode;
    session->thread = std::this_thread::get_id();
    session->origin = stream;
    {
        std::unique_lock<std::mutex> graphs = graph_lock();
        session->tips[stream] = {};
        if (graph == nullptr) {
            session->graph = create_graph();
        } else {
            const cudaError_t err = check_capture_dependencies(graph, dependencies, data, count, session->tips[stream]);
            if (err != cudaSuccess) return fail(err);
            if (data != nullptr) session->tip_data[stream].assign(data, data + count);
            session->graph = graph;
            session->owns_graph = false;
        }
    }
    captures().streams[stream] = std::move(session);
    captures().sessions.fetch_add(1);
    return cudaSuccess;
}

// True when one of the edges is not an ordinary one.
bool special_edges(const std::vector<cudaGraphEdgeData>& data) {
    return std::any_of(data.begin(), data.end(), [](const cudaGraphEdgeData& e) { return !ordinary_edge(e); });
}

}  // namespace
}  // namespace qircu_hostrt

cudaError_t cudaStreamBeginCapture(cudaStream_t stream, cudaStreamCaptureMode mode) {
    return hr::begin_capture(stream, mode, nullptr, nullptr, nullptr, 0);
}

cudaError_t cudaStreamBeginCaptureToGraph(cudaStream_t stream, cudaGraph_t graph, const cudaGraphNode_t* dependencies,
                                          const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                                          cudaStreamCaptureMode mode) {
    if (graph == nullptr) return fail(cudaErrorInvalidValue);
    return hr::begin_capture(stream, mode, graph, dependencies, dependencyData, numDependencies);
}

cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph) {
    if (pGraph == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = hr::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(hr::captures().mutex);
    const std::shared_ptr<hr::capture_session> session = hr::session_of(stream);
    if (session == nullptr) return fail(cudaErrorIllegalState);
    if (session->origin != stream) return fail(cudaErrorStreamCaptureUnmatched);
    if (session->mode != cudaStreamCaptureModeRelaxed && session->thread != std::this_thread::get_id())
        return fail(cudaErrorStreamCaptureWrongThread);
    *pGraph = nullptr;
    if (session->invalidated) {
        hr::end_session(session, false);
        return fail(cudaErrorStreamCaptureInvalidated);
    }
    const std::vector<CUgraphNode_st*>& sinks = session->tips[stream];
    for (const auto& tip : session->tips)
        if (!hr::joined(tip.second, sinks)) {
            hr::end_session(session, false);
            return fail(cudaErrorStreamCaptureUnjoined);
        }
    hr::end_session(session, true);
    *pGraph = session->graph;
    // A capture into the caller's graph made nothing.
    if (!session->owns_graph) return cudaSuccess;
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, graph, pGraph, 0, "cudaStreamEndCapture");
}

cudaError_t cudaStreamIsCapturing(cudaStream_t stream, cudaStreamCaptureStatus* pCaptureStatus) {
    return cudaStreamGetCaptureInfo(stream, pCaptureStatus, nullptr, nullptr, nullptr, nullptr);
}

cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out, const cudaGraphEdgeData** edgeData_out,
                                     size_t* numDependencies_out) {
    if (captureStatus_out == nullptr || (edgeData_out != nullptr && dependencies_out == nullptr))
        return fail(cudaErrorInvalidValue);
    const cudaError_t checked = hr::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(hr::captures().mutex);
    const std::shared_ptr<hr::capture_session> session = hr::session_of(stream);
    if (session == nullptr) {
        *captureStatus_out = cudaStreamCaptureStatusNone;
        return cudaSuccess;
    }
    const std::vector<CUgraphNode_st*>& tips = session->tips[stream];
    std::vector<cudaGraphEdgeData>& data = session->tip_data[stream];
    if (dependencies_out != nullptr && edgeData_out == nullptr && hr::special_edges(data))
        return fail(cudaErrorLossyQuery);
    *captureStatus_out = session->invalidated ? cudaStreamCaptureStatusInvalidated : cudaStreamCaptureStatusActive;
    if (id_out != nullptr) *id_out = session->id;
    if (graph_out != nullptr) *graph_out = session->graph;
    if (dependencies_out != nullptr) *dependencies_out = tips.data();
    if (edgeData_out != nullptr) {
        data.resize(tips.size(), cudaGraphEdgeData{});
        *edgeData_out = data.data();
    }
    if (numDependencies_out != nullptr) *numDependencies_out = tips.size();
    return cudaSuccess;
}

cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out, size_t* numDependencies_out) {
    return cudaStreamGetCaptureInfo(stream, captureStatus_out, id_out, graph_out, dependencies_out, nullptr,
                                    numDependencies_out);
}

cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                                                unsigned int flags) {
    if (flags != cudaStreamAddCaptureDependencies && flags != cudaStreamSetCaptureDependencies)
        return fail(cudaErrorInvalidValue);
    const cudaError_t checked = hr::check_stream(stream);
    if (checked != cudaSuccess) return checked;
    std::lock_guard<std::mutex> lock(hr::captures().mutex);
    const std::shared_ptr<hr::capture_session> session = hr::session_of(stream);
    if (session == nullptr) return fail(cudaErrorIllegalState);
    if (session->invalidated) return fail(cudaErrorStreamCaptureInvalidated);
    std::vector<CUgraphNode_st*> nodes;
    {
        std::unique_lock<std::mutex> graphs = hr::graph_lock();
        const cudaError_t err =
            hr::check_capture_dependencies(session->graph, dependencies, dependencyData, numDependencies, nodes);
        if (err != cudaSuccess) return fail(err);
    }
    std::vector<CUgraphNode_st*>& tips = session->tips[stream];
    std::vector<cudaGraphEdgeData>& data = session->tip_data[stream];
    if (flags == cudaStreamSetCaptureDependencies) {
        tips.clear();
        data.clear();
    }
    const bool with_data = dependencyData != nullptr || !data.empty();
    if (with_data) data.resize(tips.size(), cudaGraphEdgeData{});
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto at = std::find(tips.begin(), tips.end(), nodes[i]);
        const cudaGraphEdgeData edge = dependencyData != nullptr ? dependencyData[i] : cudaGraphEdgeData{};
        if (at != tips.end()) {
            if (with_data) data[at - tips.begin()] = edge;
            continue;
        }
        tips.push_back(nodes[i]);
        if (with_data) data.push_back(edge);
    }
    return cudaSuccess;
}

cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                size_t numDependencies, unsigned int flags) {
    return cudaStreamUpdateCaptureDependencies(stream, dependencies, nullptr, numDependencies, flags);
}

cudaError_t cudaStreamGetCaptureInfo_v2(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                        unsigned long long* id_out, cudaGraph_t* graph_out,
                                        const cudaGraphNode_t** dependencies_out, size_t* numDependencies_out) {
    return cudaStreamGetCaptureInfo(stream, captureStatus_out, id_out, graph_out, dependencies_out,
                                    numDependencies_out);
}

cudaError_t cudaThreadExchangeStreamCaptureMode(cudaStreamCaptureMode* mode) {
    if (mode == nullptr || (*mode != cudaStreamCaptureModeGlobal && *mode != cudaStreamCaptureModeThreadLocal &&
                            *mode != cudaStreamCaptureModeRelaxed))
        return fail(cudaErrorInvalidValue);
    std::swap(*mode, hr::thread_mode);
    return cudaSuccess;
}
