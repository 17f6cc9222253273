// Graphs, their nodes and executable graphs. An executable graph is a private
// copy of its graph with a topological order of every graph in it; a launch
// runs the nodes in that order on the launching thread, under the executable
// graph's own lock, which orders launches of one executable graph as CUDA
// does and leaves every other graph free to run.
#include "check_leak.hpp"
#include "graph.hpp"
#include "tuning.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

struct CUgraphExec_st {
    std::unique_ptr<CUgraph_st> graph;  // the private copy
    // Topological order of the copy and of every graph inside it.
    std::map<const CUgraph_st*, std::vector<CUgraphNode_st*>> orders;
    // Nodes of the graphs it was made from (or updated from) -> its own.
    std::unordered_map<const CUgraphNode_st*, CUgraphNode_st*> copies;
};

namespace qircu_hostrt {
namespace {

struct exec_state {
    std::mutex run;  // held by a launch, an update and a parameter change
    CUgraphExec_st exec;
    bool auto_free = false;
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

// Never destroyed: graphs may still hold device memory when statics go away.
graph_registry& registry() {
    static graph_registry* r = new graph_registry;
    return *r;
}

struct memory_counts {
    std::uint64_t used = 0, used_high = 0, reserved = 0, reserved_high = 0;
};

struct graph_memory_state {
    std::mutex mutex;
    std::map<int, memory_counts> devices;
    std::map<void*, std::weak_ptr<graph_allocation>> allocations;
};

graph_memory_state& graph_memory() {
    static graph_memory_state* m = new graph_memory_state;
    return *m;
}

// Caller holds the graph memory lock.
void mark_in_use(graph_allocation& a, bool in_use) {
    if (a.in_use == in_use) return;
    a.in_use = in_use;
    memory_counts& c = graph_memory().devices[a.device];
    if (in_use) {
        c.used += a.bytes;
        c.used_high = std::max(c.used_high, c.used);
    } else {
        c.used -= a.bytes;
    }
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

// Orders the nodes of `graph` and of the graphs inside it; false on a cycle.
bool order_tree(const CUgraph_st& graph, std::map<const CUgraph_st*, std::vector<CUgraphNode_st*>>& orders) {
    std::unordered_map<const CUgraphNode_st*, std::size_t> waiting;
    std::vector<CUgraphNode_st*> order;
    for (const auto& node : graph.nodes) {
        waiting[node.get()] = node->dependencies.size();
        if (node->dependencies.empty()) order.push_back(node.get());
    }
    for (std::size_t next = 0; next < order.size(); ++next)
        for (CUgraphNode_st* d : order[next]->dependents)
            if (--waiting[d] == 0) order.push_back(d);
    if (order.size() != graph.nodes.size()) return false;
    for (const auto& node : graph.nodes)
        for (const auto& body : node->bodies)
            if (!order_tree(*body, orders)) return false;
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

// Caller holds the lock.
bool live_graph(cudaGraph_t graph) { return graph != nullptr && registry().graphs.count(graph) != 0; }
bool live_node(cudaGraphNode_t node) { return node != nullptr && registry().nodes.count(node) != 0; }

std::shared_ptr<exec_state> find_exec(cudaGraphExec_t exec) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().execs.find(exec);
    return it != registry().execs.end() ? it->second : nullptr;
}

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
                     node_work work, std::vector<std::unique_ptr<CUgraph_st>> bodies = {}) {
    if (out == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(registry().mutex);
    std::vector<CUgraphNode_st*> checked;
    const cudaError_t err = check_dependencies(graph, dependencies, count, checked);
    if (err != cudaSuccess) return fail(err);
    *out = append_node(graph, std::move(work), checked, std::move(bodies));
    return cudaSuccess;
}

struct kernel_signatures {
    std::shared_mutex mutex;
    std::unordered_map<const void*, kernel_binder> binders;
};

kernel_signatures& signatures() {
    static kernel_signatures s;
    return s;
}

// The kernel work of a node from its parameters: the error or success.
cudaError_t kernel_work(const cudaKernelNodeParams& p, node_work& work) {
    if (p.func == nullptr) return cudaErrorInvalidDeviceFunction;
    if (p.extra != nullptr) return cudaErrorInvalidValue;
    const cudaError_t geometry = check_launch_geometry(p.gridDim, p.blockDim, p.sharedMemBytes);
    if (geometry != cudaSuccess) return geometry;
    kernel_binder binder = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(signatures().mutex);
        const auto it = signatures().binders.find(p.func);
        if (it != signatures().binders.end()) binder = it->second;
    }
    if (binder == nullptr) return cudaErrorInvalidDeviceFunction;
    std::shared_ptr<const kernel_closure> bound = binder(p.func, p.kernelParams);
    if (bound == nullptr) return cudaErrorInvalidValue;
    work.type = cudaGraphNodeTypeKernel;
    work.grid = p.gridDim;
    work.block = p.blockDim;
    work.shared_bytes = p.sharedMemBytes;
    work.kernel = std::move(bound);
    return cudaSuccess;
}

bool valid_kind(cudaMemcpyKind kind) { return kind >= cudaMemcpyHostToHost && kind <= cudaMemcpyDefault; }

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
    work.action = [=](cudaStream_t stream) { cudaMemcpyAsync(dst, src, count, kind, stream); };
    return cudaSuccess;
}

cudaError_t copy_work_3d(const cudaMemcpy3DParms* p, node_work& work) {
    if (p == nullptr || p->srcArray != nullptr || p->dstArray != nullptr) return cudaErrorInvalidValue;
    if (!valid_kind(p->kind)) return cudaErrorInvalidMemcpyDirection;
    const cudaMemcpy3DParms copy = *p;
    work.type = cudaGraphNodeTypeMemcpy;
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

cudaError_t alloc_work(cudaMemAllocNodeParams* p, node_work& work) {
    if (p == nullptr || p->bytesize == 0 || (p->accessDescs == nullptr && p->accessDescCount != 0))
        return cudaErrorInvalidValue;
    const cudaMemPoolProps& props = p->poolProps;
    if (props.allocType != cudaMemAllocationTypePinned || props.location.type != cudaMemLocationTypeDevice ||
        props.handleTypes != cudaMemHandleTypeNone)
        return cudaErrorInvalidValue;
    if (device_count() == 0) return cudaErrorNoDevice;
    if (props.location.id < 0 || props.location.id >= device_count()) return cudaErrorInvalidDevice;
    void* memory = nullptr;
    const cudaError_t err = allocate_device_block(props.location.id, p->bytesize, &memory);
    if (err != cudaSuccess) return err;
    auto allocation = std::make_shared<graph_allocation>(memory, p->bytesize, props.location.id);
    {
        std::lock_guard<std::mutex> lock(graph_memory().mutex);
        graph_memory().allocations[memory] = allocation;
        memory_counts& c = graph_memory().devices[props.location.id];
        c.reserved += p->bytesize;
        c.reserved_high = std::max(c.reserved_high, c.reserved);
    }
    work.type = cudaGraphNodeTypeMemAlloc;
    work.allocation = std::move(allocation);
    p->dptr = memory;
    return cudaSuccess;
}

cudaError_t free_work(void* dptr, node_work& work) {
    std::lock_guard<std::mutex> lock(graph_memory().mutex);
    const auto it = graph_memory().allocations.find(dptr);
    std::shared_ptr<graph_allocation> allocation = it != graph_memory().allocations.end() ? it->second.lock() : nullptr;
    if (allocation == nullptr) return cudaErrorInvalidValue;
    work.type = cudaGraphNodeTypeMemFree;
    work.allocation = std::move(allocation);
    return cudaSuccess;
}

// Where two graphs differ for cudaGraphExecUpdate; pairs their nodes on the way.
cudaGraphExecUpdateResult compare(const CUgraph_st& current, const CUgraph_st& proposed,
                                  std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*>& pairs,
                                  const CUgraphNode_st** error_node) {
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
        std::vector<std::size_t> da, db;
        for (const CUgraphNode_st* d : a.dependencies) da.push_back(current_index[d]);
        for (const CUgraphNode_st* d : b.dependencies) db.push_back(index[d]);
        std::sort(da.begin(), da.end());
        std::sort(db.begin(), db.end());
        if (da != db || a.bodies.size() != b.bodies.size()) return cudaGraphExecUpdateErrorTopologyChanged;
        if (a.work.type == cudaGraphNodeTypeKernel && a.work.kernel->function() != b.work.kernel->function())
            return cudaGraphExecUpdateErrorFunctionChanged;
        if (a.work.allocation != b.work.allocation || a.work.condition != b.work.condition ||
            a.work.conditional != b.work.conditional)
            return cudaGraphExecUpdateErrorParametersChanged;
        pairs[&a] = &b;
        for (std::size_t k = 0; k < a.bodies.size(); ++k) {
            const cudaGraphExecUpdateResult inner = compare(*a.bodies[k], *b.bodies[k], pairs, error_node);
            if (inner != cudaGraphExecUpdateSuccess) return inner;
        }
    }
    return cudaGraphExecUpdateSuccess;
}

// The executable graph's own copy of `node`, or null.
CUgraphNode_st* exec_copy(exec_state& state, cudaGraphNode_t node, cudaGraphNodeType type) {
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

bool valid_device(int device) { return device >= 0 && device < device_count(); }

}  // namespace

graph_allocation::~graph_allocation() {
    {
        std::lock_guard<std::mutex> lock(graph_memory().mutex);
        mark_in_use(*this, false);
        graph_memory().devices[device].reserved -= bytes;
        graph_memory().allocations.erase(ptr);
    }
    release_device_allocation(ptr);
}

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

cudaError_t check_launch_geometry(dim3 grid, dim3 block, std::size_t shared_bytes) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0 ||
        grid.x > tuning::max_grid_x || grid.y > tuning::max_grid_yz || grid.z > tuning::max_grid_yz ||
        block.x > tuning::max_threads_per_block || block.y > tuning::max_threads_per_block ||
        block.z > tuning::max_block_z || std::uint64_t(block.x) * block.y * block.z > tuning::max_threads_per_block)
        return cudaErrorInvalidConfiguration;
    return shared_bytes > dynamic_shared_limit() ? cudaErrorInvalidValue : cudaSuccess;
}

bool release_graph_allocation(void* p) {
    std::lock_guard<std::mutex> lock(graph_memory().mutex);
    const auto it = graph_memory().allocations.find(p);
    const std::shared_ptr<graph_allocation> allocation =
        it != graph_memory().allocations.end() ? it->second.lock() : nullptr;
    if (allocation == nullptr) return false;
    mark_in_use(*allocation, false);
    return true;
}

void remember_kernel_binder(const void* func, kernel_binder binder) {
    kernel_signatures& s = signatures();
    {
        std::shared_lock<std::shared_mutex> lock(s.mutex);
        if (s.binders.count(func) != 0) return;
    }
    std::unique_lock<std::shared_mutex> lock(s.mutex);
    s.binders.emplace(func, binder);
}

bool capture_malloc(cudaStream_t stream, void** ptr, std::size_t bytes, cudaError_t* result) {
    if (!stream_capturing(stream)) return false;
    cudaMemAllocNodeParams params{};
    params.poolProps.allocType = cudaMemAllocationTypePinned;
    params.poolProps.location = cudaMemLocation{cudaMemLocationTypeDevice, current_device()};
    params.bytesize = bytes;
    node_work work;
    const cudaError_t err = alloc_work(&params, work);
    if (err != cudaSuccess) {
        *result = fail(err);
        return true;
    }
    if (capture_node(stream, std::move(work), {}, result) && *result == cudaSuccess) *ptr = params.dptr;
    return true;
}

bool capture_free(cudaStream_t stream, void* ptr, cudaError_t* result) {
    if (!stream_capturing(stream)) return false;
    node_work work;
    const cudaError_t err = free_work(ptr, work);
    if (err != cudaSuccess) {
        *result = fail(err);
        return true;
    }
    capture_node(stream, std::move(work), {}, result);
    return true;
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

cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const cudaKernelNodeParams* pNodeParams) {
    if (pNodeParams == nullptr) return fail(cudaErrorInvalidValue);
    hr::node_work work;
    const cudaError_t err = hr::kernel_work(*pNodeParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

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

cudaError_t cudaGraphAddMemAllocNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                     cudaMemAllocNodeParams* nodeParams) {
    if (pGraphNode == nullptr) return fail(cudaErrorInvalidValue);
    {
        std::lock_guard<std::mutex> lock(hr::registry().mutex);
        std::vector<CUgraphNode_st*> checked;
        const cudaError_t err = hr::check_dependencies(graph, pDependencies, numDependencies, checked);
        if (err != cudaSuccess) return fail(err);
    }
    hr::node_work work;
    const cudaError_t err = hr::alloc_work(nodeParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
}

cudaError_t cudaGraphAddMemFreeNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                    const cudaGraphNode_t* pDependencies, size_t numDependencies, void* dptr) {
    hr::node_work work;
    const cudaError_t err = hr::free_work(dptr, work);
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
    if (err == cudaSuccess && condition == nullptr) err = cudaErrorInvalidValue;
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

cudaError_t cudaGraphKernelNodeGetParams(cudaGraphNode_t node, cudaKernelNodeParams* pNodeParams) {
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (pNodeParams == nullptr || !hr::live_node(node) || node->work.type != cudaGraphNodeTypeKernel)
        return fail(cudaErrorInvalidValue);
    const hr::node_work& w = node->work;
    *pNodeParams = cudaKernelNodeParams{const_cast<void*>(w.kernel->function()), w.grid, w.block, w.shared_bytes,
                                        w.kernel->arguments(), nullptr};
    return cudaSuccess;
}

cudaError_t cudaGraphKernelNodeSetParams(cudaGraphNode_t node, const cudaKernelNodeParams* pNodeParams) {
    if (pNodeParams == nullptr) return fail(cudaErrorInvalidValue);
    hr::node_work work;
    const cudaError_t err = hr::kernel_work(*pNodeParams, work);
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_node(node) || node->work.type != cudaGraphNodeTypeKernel) return fail(cudaErrorInvalidValue);
    if (err != cudaSuccess) return fail(err);
    node->work = std::move(work);
    return cudaSuccess;
}

cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    constexpr unsigned long long known = cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagDeviceLaunch |
                                         cudaGraphInstantiateFlagUseNodePriority;
    if (pGraphExec == nullptr || (flags & ~known) != 0 ||
        ((flags & cudaGraphInstantiateFlagAutoFreeOnLaunch) && (flags & cudaGraphInstantiateFlagDeviceLaunch)))
        return fail(cudaErrorInvalidValue);
    auto state = std::make_shared<hr::exec_state>();
    state->auto_free = (flags & cudaGraphInstantiateFlagAutoFreeOnLaunch) != 0;
    std::lock_guard<std::mutex> lock(hr::registry().mutex);
    if (!hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
    state->exec.graph = hr::copy_graph(*graph, &state->exec.copies);
    if (!hr::order_tree(*state->exec.graph, state->exec.orders)) return fail(cudaErrorInvalidValue);
    hr::collect_resources(*state->exec.graph, *state);
    for (const auto& a : state->allocations)
        if (a->instantiated) return fail(cudaErrorInvalidValue);
    for (const auto& a : state->allocations) a->instantiated = true;
    CUgraphExec_st* exec = &state->exec;
    hr::registry().execs.emplace(exec, std::move(state));
    *pGraphExec = exec;
    return QIRCU_HOSTRT_NOTED_MADE(cudaSuccess, graph_exec, pGraphExec, 0, "cudaGraphInstantiate");
}

cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, unsigned long long flags) {
    return cudaGraphInstantiateWithFlags(pGraphExec, graph, flags);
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
    const cudaGraphExecUpdateResult result = hr::compare(*state->exec.graph, *hGraph, pairs, &error_node);
    *resultInfo = cudaGraphExecUpdateResultInfo{result, nullptr, nullptr};
    if (result != cudaGraphExecUpdateSuccess) {
        resultInfo->errorNode = const_cast<CUgraphNode_st*>(error_node);
        return fail(cudaErrorGraphExecUpdateFailure);
    }
    // The same shape: each node of the copy takes the work of its partner.
    for (auto& pair : pairs) const_cast<CUgraphNode_st*>(pair.first)->work = pair.second->work;
    std::unordered_map<const CUgraphNode_st*, const CUgraphNode_st*> partner_copy;
    for (auto& pair : pairs) partner_copy[pair.second] = pair.first;
    for (auto& pair : partner_copy) state->exec.copies[pair.first] = const_cast<CUgraphNode_st*>(pair.second);
    return cudaSuccess;
}

cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaKernelNodeParams* pNodeParams) {
    if (pNodeParams == nullptr) return fail(cudaErrorInvalidValue);
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeKernel, [&](hr::node_work& work) {
        const void* kernel = work.kernel->function();
        if (kernel != nullptr && kernel != pNodeParams->func) return cudaErrorInvalidValue;
        return hr::kernel_work(*pNodeParams, work);
    });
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

cudaError_t cudaDeviceGetGraphMemAttribute(int device, cudaGraphMemAttributeType attr, void* value) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    if (!hr::valid_device(device)) return fail(cudaErrorInvalidDevice);
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::graph_memory().mutex);
    const hr::memory_counts& c = hr::graph_memory().devices[device];
    std::uint64_t v;
    switch (attr) {
    case cudaGraphMemAttrUsedMemCurrent: v = c.used; break;
    case cudaGraphMemAttrUsedMemHigh: v = c.used_high; break;
    case cudaGraphMemAttrReservedMemCurrent: v = c.reserved; break;
    case cudaGraphMemAttrReservedMemHigh: v = c.reserved_high; break;
    default: return fail(cudaErrorInvalidValue);
    }
    std::memcpy(value, &v, sizeof v);
    return cudaSuccess;
}

cudaError_t cudaDeviceSetGraphMemAttribute(int device, cudaGraphMemAttributeType attr, void* value) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    if (!hr::valid_device(device)) return fail(cudaErrorInvalidDevice);
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    std::uint64_t v;
    std::memcpy(&v, value, sizeof v);
    if (v != 0 || (attr != cudaGraphMemAttrUsedMemHigh && attr != cudaGraphMemAttrReservedMemHigh))
        return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> lock(hr::graph_memory().mutex);
    hr::memory_counts& c = hr::graph_memory().devices[device];
    if (attr == cudaGraphMemAttrUsedMemHigh)
        c.used_high = c.used;
    else
        c.reserved_high = c.reserved;
    return cudaSuccess;
}

cudaError_t cudaDeviceGraphMemTrim(int device) {
    if (hr::device_count() == 0) return fail(cudaErrorNoDevice);
    return hr::valid_device(device) ? cudaSuccess : fail(cudaErrorInvalidDevice);
}
