// User objects: a pointer and its destructor, kept alive by references that
// callers and graphs hold. A graph gives its references back when it is
// destroyed; each copy of a graph (clones, child graph nodes, executable
// graphs) holds references of its own.
#include "graph_state.hpp"

struct CUuserObject_st {
    void* ptr;
    cudaHostFn_t destroy;
    unsigned long long references;  // under the user object lock
};

namespace qircu_hostrt {
namespace {

struct user_object_registry {
    std::mutex mutex;
    std::unordered_set<CUuserObject_st*> live;
};

// Never destroyed: graphs may give their references back when statics go away.
user_object_registry& user_objects() {
    static user_object_registry* r = new user_object_registry;
    return *r;
}

// Gives back `count` references; the last runs the destructor, outside the lock.
void release(CUuserObject_st* object, unsigned long long count) {
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(user_objects().mutex);
        object->references -= count;
        last = object->references == 0;
        if (last) user_objects().live.erase(object);
    }
    if (!last) return;
    object->destroy(object->ptr);
    delete object;
}

// True for a user object that lives; caller holds the user object lock.
bool live_object(cudaUserObject_t object) { return object != nullptr && user_objects().live.count(object) != 0; }

}  // namespace

void retain_user_objects(const CUgraph_st& graph) {
    if (graph.user_objects.empty()) return;
    std::lock_guard<std::mutex> lock(user_objects().mutex);
    for (const auto& held : graph.user_objects) held.first->references += held.second;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

CUgraph_st::~CUgraph_st() {
    for (const auto& held : user_objects) hr::release(held.first, held.second);
}

cudaError_t cudaUserObjectCreate(cudaUserObject_t* object_out, void* ptr, cudaHostFn_t destroy,
                                 unsigned int initialRefcount, unsigned int flags) {
    if (object_out == nullptr || destroy == nullptr || initialRefcount == 0 || flags != cudaUserObjectNoDestructorSync)
        return fail(cudaErrorInvalidValue);
    auto* object = new CUuserObject_st{ptr, destroy, initialRefcount};
    std::lock_guard<std::mutex> lock(hr::user_objects().mutex);
    hr::user_objects().live.insert(object);
    *object_out = object;
    return cudaSuccess;
}

cudaError_t cudaUserObjectRetain(cudaUserObject_t object, unsigned int count) {
    std::lock_guard<std::mutex> lock(hr::user_objects().mutex);
    if (count == 0 || !hr::live_object(object)) return fail(cudaErrorInvalidValue);
    object->references += count;
    return cudaSuccess;
}

cudaError_t cudaUserObjectRelease(cudaUserObject_t object, unsigned int count) {
    {
        std::lock_guard<std::mutex> lock(hr::user_objects().mutex);
        if (count == 0 || !hr::live_object(object) || count > object->references) return fail(cudaErrorInvalidValue);
    }
    hr::release(object, count);
    return cudaSuccess;
}

cudaError_t cudaGraphRetainUserObject(cudaGraph_t graph, cudaUserObject_t object, unsigned int count,
                                      unsigned int flags) {
    if (count == 0 || (flags != 0 && flags != cudaGraphUserObjectMove)) return fail(cudaErrorInvalidValue);
    std::lock_guard<std::mutex> graphs(hr::registry().mutex);
    std::lock_guard<std::mutex> lock(hr::user_objects().mutex);
    if (!hr::live_graph(graph) || !hr::live_object(object)) return fail(cudaErrorInvalidValue);
    // Moved references were the caller's and become the graph's.
    if (flags != cudaGraphUserObjectMove) object->references += count;
    graph->user_objects[object] += count;
    return cudaSuccess;
}

cudaError_t cudaGraphReleaseUserObject(cudaGraph_t graph, cudaUserObject_t object, unsigned int count) {
    {
        std::lock_guard<std::mutex> graphs(hr::registry().mutex);
        if (count == 0 || !hr::live_graph(graph)) return fail(cudaErrorInvalidValue);
        const auto held = graph->user_objects.find(object);
        if (held == graph->user_objects.end() || held->second < count) return fail(cudaErrorInvalidValue);
        held->second -= count;
        if (held->second == 0) graph->user_objects.erase(held);
    }
    hr::release(object, count);
    return cudaSuccess;
}
