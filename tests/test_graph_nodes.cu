// The parameters of graph nodes read and changed, in a graph and in an
// executable graph, nodes switched off, nodes found in clones, and the flags
// of an executable graph.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int n = 256;

void CUDART_CB count_call(void* counter) { *static_cast<int*>(counter) += 1; }

class GraphNodes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cudaMalloc(&device_, n * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMemset(device_, 0, n * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
        ASSERT_EQ(cudaGraphCreate(&graph_, 0), cudaSuccess);
    }
    void TearDown() override {
        EXPECT_EQ(cudaGraphDestroy(graph_), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
        EXPECT_EQ(cudaFree(device_), cudaSuccess);
        cudaGetLastError();
    }

    // Sets every int of device_ to `value`.
    cudaMemsetParams fill(unsigned int value) const {
        cudaMemsetParams p{};
        p.dst = device_;
        p.value = value;
        p.elementSize = 4;
        p.width = n;
        p.height = 1;
        return p;
    }
    // fill(value) as cudaGraphNodeParams hold it.
    cudaGraphNodeParams memset_node_params(unsigned int value) const {
        const cudaMemsetParams set = fill(value);
        cudaGraphNodeParams p{};
        p.type = cudaGraphNodeTypeMemset;
        p.memset.dst = set.dst;
        p.memset.value = set.value;
        p.memset.elementSize = set.elementSize;
        p.memset.width = set.width;
        p.memset.height = set.height;
        return p;
    }
    void expect_all(int value) {
        std::vector<int> out(n);
        ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], value) << i;
    }
    void launch(cudaGraphExec_t exec) {
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    }

    int* device_ = nullptr;
    cudaStream_t stream_ = nullptr;
    cudaGraph_t graph_ = nullptr;
};

TEST_F(GraphNodes, ParametersReadAndChangedInTheGraph) {
    int calls = 0, other_calls = 0;
    const cudaMemsetParams set = fill(3);
    const cudaHostNodeParams host{count_call, &calls};
    cudaEvent_t event = nullptr, other_event = nullptr;
    ASSERT_EQ(cudaEventCreate(&event), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&other_event), cudaSuccess);
    cudaGraphNode_t memset_node, host_node, record, wait;
    ASSERT_EQ(cudaGraphAddMemsetNode(&memset_node, graph_, nullptr, 0, &set), cudaSuccess);
    ASSERT_EQ(cudaGraphAddHostNode(&host_node, graph_, &memset_node, 1, &host), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEventRecordNode(&record, graph_, &host_node, 1, event), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEventWaitNode(&wait, graph_, &record, 1, event), cudaSuccess);

    cudaMemsetParams read_set{};
    ASSERT_EQ(cudaGraphMemsetNodeGetParams(memset_node, &read_set), cudaSuccess);
    EXPECT_EQ(read_set.dst, set.dst);
    EXPECT_EQ(read_set.value, 3u);
    EXPECT_EQ(read_set.elementSize, 4u);
    EXPECT_EQ(read_set.width, static_cast<size_t>(n));
    cudaHostNodeParams read_host{};
    ASSERT_EQ(cudaGraphHostNodeGetParams(host_node, &read_host), cudaSuccess);
    EXPECT_EQ(read_host.fn, host.fn);
    EXPECT_EQ(read_host.userData, host.userData);
    cudaEvent_t read_event = nullptr;
    ASSERT_EQ(cudaGraphEventRecordNodeGetEvent(record, &read_event), cudaSuccess);
    EXPECT_EQ(read_event, event);
    ASSERT_EQ(cudaGraphEventWaitNodeGetEvent(wait, &read_event), cudaSuccess);
    EXPECT_EQ(read_event, event);

    // Each call takes only its own kind of node and checks what it is given.
    cudaMemsetParams odd = fill(1);
    odd.elementSize = 3;
    const cudaHostNodeParams no_function{nullptr, nullptr};
    struct Case {
        const char* what;
        cudaError_t got;
    };
    const Case refused[] = {
        {"memset params of a host node", cudaGraphMemsetNodeGetParams(host_node, &read_set)},
        {"host params of a memset node", cudaGraphHostNodeGetParams(memset_node, &read_host)},
        {"the event of a wait node as a record node", cudaGraphEventRecordNodeGetEvent(wait, &read_event)},
        {"no place for the params", cudaGraphMemsetNodeGetParams(memset_node, nullptr)},
        {"three-byte elements", cudaGraphMemsetNodeSetParams(memset_node, &odd)},
        {"a host node without a function", cudaGraphHostNodeSetParams(host_node, &no_function)},
        {"no event", cudaGraphEventRecordNodeSetEvent(record, nullptr)},
    };
    for (const Case& c : refused) EXPECT_EQ(c.got, cudaErrorInvalidValue) << c.what;
    cudaGetLastError();

    const cudaMemsetParams seven = fill(7);
    ASSERT_EQ(cudaGraphMemsetNodeSetParams(memset_node, &seven), cudaSuccess);
    const cudaHostNodeParams other_host{count_call, &other_calls};
    ASSERT_EQ(cudaGraphHostNodeSetParams(host_node, &other_host), cudaSuccess);
    ASSERT_EQ(cudaGraphEventRecordNodeSetEvent(record, other_event), cudaSuccess);
    ASSERT_EQ(cudaGraphEventWaitNodeSetEvent(wait, other_event), cudaSuccess);
    ASSERT_EQ(cudaGraphEventRecordNodeGetEvent(record, &read_event), cudaSuccess);
    EXPECT_EQ(read_event, other_event);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph_, 0), cudaSuccess);
    launch(exec);
    expect_all(7);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(other_calls, 1);
    EXPECT_EQ(cudaEventQuery(other_event), cudaSuccess);

    // The same through cudaGraphNodeSetParams, whose type must be the node's.
    cudaGraphNodeParams params = memset_node_params(9);
    ASSERT_EQ(cudaGraphNodeSetParams(memset_node, &params), cudaSuccess);
    EXPECT_EQ(cudaGraphNodeSetParams(host_node, &params), cudaErrorInvalidValue);
    cudaGetLastError();
    // The executable graph keeps its own copy until told otherwise.
    launch(exec);
    expect_all(7);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph_, 0), cudaSuccess);
    launch(exec);
    expect_all(9);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(other_event), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(event), cudaSuccess);
}

TEST_F(GraphNodes, MemcpyNodeParametersReadAndChanged) {
    constexpr size_t bytes = n * sizeof(int);
    int* sources[2] = {};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(cudaMalloc(&sources[k], bytes), cudaSuccess);
        ASSERT_EQ(cudaMemset(sources[k], k == 0 ? 0x11 : 0x22, bytes), cudaSuccess);
    }
    cudaGraphNode_t copy;
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy, graph_, nullptr, 0, device_, sources[0], bytes, cudaMemcpyDeviceToDevice),
              cudaSuccess);
    // A 1D copy reads back as one row of bytes.
    cudaMemcpy3DParms read{};
    ASSERT_EQ(cudaGraphMemcpyNodeGetParams(copy, &read), cudaSuccess);
    EXPECT_EQ(read.srcArray, nullptr);
    EXPECT_EQ(read.srcPtr.ptr, sources[0]);
    EXPECT_EQ(read.dstPtr.ptr, device_);
    EXPECT_EQ(read.extent.width, bytes);
    EXPECT_EQ(read.extent.height, 1u);
    EXPECT_EQ(read.extent.depth, 1u);
    EXPECT_EQ(read.kind, cudaMemcpyDeviceToDevice);

    ASSERT_EQ(cudaGraphMemcpyNodeSetParams1D(copy, device_, sources[1], bytes, cudaMemcpyDeviceToDevice), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph_, 0), cudaSuccess);
    launch(exec);
    expect_all(0x22222222);
    // The row read back at first, as a 3D copy, into the executable graph.
    ASSERT_EQ(cudaGraphExecMemcpyNodeSetParams(exec, copy, &read), cudaSuccess);
    launch(exec);
    expect_all(0x11111111);
    ASSERT_EQ(cudaGraphMemcpyNodeSetParams(copy, &read), cudaSuccess);
    ASSERT_EQ(cudaGraphMemcpyNodeGetParams(copy, &read), cudaSuccess);
    EXPECT_EQ(read.srcPtr.ptr, sources[0]);

    cudaMemcpy3DParms no_direction = read;
    no_direction.kind = static_cast<cudaMemcpyKind>(7);
    cudaGraphNode_t set_node;
    const cudaMemsetParams set = fill(1);
    ASSERT_EQ(cudaGraphAddMemsetNode(&set_node, graph_, &copy, 1, &set), cudaSuccess);
    struct Case {
        const char* what;
        cudaError_t got;
        cudaError_t expected;
    };
    const Case refused[] = {
        {"no direction", cudaGraphMemcpyNodeSetParams(copy, &no_direction), cudaErrorInvalidMemcpyDirection},
        {"no bytes", cudaGraphMemcpyNodeSetParams1D(copy, device_, sources[1], 0, cudaMemcpyDeviceToDevice),
         cudaErrorInvalidValue},
        {"no params", cudaGraphMemcpyNodeSetParams(copy, nullptr), cudaErrorInvalidValue},
        {"a memset node", cudaGraphMemcpyNodeGetParams(set_node, &read), cudaErrorInvalidValue},
        {"a memset node in the executable graph", cudaGraphExecMemcpyNodeSetParams(exec, set_node, &read),
         cudaErrorInvalidValue},
    };
    for (const Case& c : refused) EXPECT_EQ(c.got, c.expected) << c.what;
    cudaGetLastError();
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    for (int* source : sources) EXPECT_EQ(cudaFree(source), cudaSuccess);
}

TEST_F(GraphNodes, ExecutableGraphNodesChangedAndSwitchedOff) {
    int calls = 0;
    const cudaMemsetParams set = fill(5);
    const cudaHostNodeParams host{count_call, &calls};
    cudaGraphNode_t memset_node, host_node;
    ASSERT_EQ(cudaGraphAddMemsetNode(&memset_node, graph_, nullptr, 0, &set), cudaSuccess);
    ASSERT_EQ(cudaGraphAddHostNode(&host_node, graph_, &memset_node, 1, &host), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiateWithFlags(&exec, graph_, cudaGraphInstantiateFlagAutoFreeOnLaunch), cudaSuccess);
    unsigned long long flags = 0;
    ASSERT_EQ(cudaGraphExecGetFlags(exec, &flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned long long>(cudaGraphInstantiateFlagAutoFreeOnLaunch));

    cudaGraphNodeParams params = memset_node_params(6);
    ASSERT_EQ(cudaGraphExecNodeSetParams(exec, memset_node, &params), cudaSuccess);
    launch(exec);
    expect_all(6);
    EXPECT_EQ(calls, 1);

    unsigned int enabled = 0;
    ASSERT_EQ(cudaGraphNodeGetEnabled(exec, memset_node, &enabled), cudaSuccess);
    EXPECT_EQ(enabled, 1u);
    ASSERT_EQ(cudaGraphNodeSetEnabled(exec, memset_node, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphNodeGetEnabled(exec, memset_node, &enabled), cudaSuccess);
    EXPECT_EQ(enabled, 0u);
    ASSERT_EQ(cudaMemset(device_, 0, n * sizeof(int)), cudaSuccess);
    launch(exec);
    // The memset was skipped; what depends on it still ran.
    expect_all(0);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(cudaGraphNodeSetEnabled(exec, memset_node, 1), cudaSuccess);
    launch(exec);
    expect_all(6);

    cudaGraph_t other = nullptr;
    ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
    cudaGraphNode_t stranger;
    ASSERT_EQ(cudaGraphAddEmptyNode(&stranger, other, nullptr, 0), cudaSuccess);
    struct Case {
        const char* what;
        cudaError_t got;
    };
    const Case refused[] = {
        {"a host node switched off", cudaGraphNodeSetEnabled(exec, host_node, 0)},
        {"a node of another graph", cudaGraphNodeSetEnabled(exec, stranger, 0)},
        {"no place for the state", cudaGraphNodeGetEnabled(exec, memset_node, nullptr)},
        {"params of another kind", cudaGraphExecNodeSetParams(exec, host_node, &params)},
        {"no place for the flags", cudaGraphExecGetFlags(exec, nullptr)},
    };
    for (const Case& c : refused) EXPECT_EQ(c.got, cudaErrorInvalidValue) << c.what;
    cudaGetLastError();
    EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

TEST_F(GraphNodes, MemoryNodesReportTheirAllocation) {
    cudaMemAllocNodeParams alloc{};
    alloc.poolProps.allocType = cudaMemAllocationTypePinned;
    alloc.poolProps.location.type = cudaMemLocationTypeDevice;
    alloc.poolProps.location.id = 0;
    alloc.bytesize = 4096;
    cudaGraphNode_t allocate, release;
    ASSERT_EQ(cudaGraphAddMemAllocNode(&allocate, graph_, nullptr, 0, &alloc), cudaSuccess);
    ASSERT_EQ(cudaGraphAddMemFreeNode(&release, graph_, &allocate, 1, alloc.dptr), cudaSuccess);
    cudaMemAllocNodeParams read{};
    ASSERT_EQ(cudaGraphMemAllocNodeGetParams(allocate, &read), cudaSuccess);
    EXPECT_EQ(read.bytesize, 4096u);
    EXPECT_EQ(read.dptr, alloc.dptr);
    EXPECT_EQ(read.poolProps.allocType, cudaMemAllocationTypePinned);
    EXPECT_EQ(read.poolProps.location.type, cudaMemLocationTypeDevice);
    EXPECT_EQ(read.poolProps.location.id, 0);
    void* freed = nullptr;
    ASSERT_EQ(cudaGraphMemFreeNodeGetParams(release, &freed), cudaSuccess);
    EXPECT_EQ(freed, alloc.dptr);
    EXPECT_EQ(cudaGraphMemFreeNodeGetParams(allocate, &freed), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphMemAllocNodeGetParams(allocate, nullptr), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(GraphNodes, GraphAllocationFreedByCudaFree) {
    cudaMemAllocNodeParams alloc{};
    alloc.poolProps.allocType = cudaMemAllocationTypePinned;
    alloc.poolProps.location.type = cudaMemLocationTypeDevice;
    alloc.poolProps.location.id = 0;
    alloc.bytesize = n * sizeof(int);
    cudaGraphNode_t allocate, set_node, copy_node;
    ASSERT_EQ(cudaGraphAddMemAllocNode(&allocate, graph_, nullptr, 0, &alloc), cudaSuccess);
    cudaMemsetParams set = fill(0x01010101);
    set.dst = alloc.dptr;
    ASSERT_EQ(cudaGraphAddMemsetNode(&set_node, graph_, &allocate, 1, &set), cudaSuccess);
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&copy_node, graph_, &set_node, 1, device_, alloc.dptr, n * sizeof(int),
                                       cudaMemcpyDeviceToDevice),
              cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph_, 0), cudaSuccess);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(cudaMemset(device_, 0, n * sizeof(int)), cudaSuccess);
        launch(exec);
        expect_all(0x01010101);
        // Unfreed, the allocation is still the graph's; cudaFree gives it back.
        ASSERT_EQ(cudaFree(alloc.dptr), cudaSuccess);
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
}

TEST_F(GraphNodes, NodesFoundInClones) {
    cudaGraphNode_t first, second;
    ASSERT_EQ(cudaGraphAddEmptyNode(&first, graph_, nullptr, 0), cudaSuccess);
    const cudaMemsetParams set = fill(4);
    ASSERT_EQ(cudaGraphAddMemsetNode(&second, graph_, &first, 1, &set), cudaSuccess);
    cudaGraph_t clone = nullptr;
    ASSERT_EQ(cudaGraphClone(&clone, graph_), cudaSuccess);
    cudaGraphNode_t found_first = nullptr, found_second = nullptr;
    ASSERT_EQ(cudaGraphNodeFindInClone(&found_first, first, clone), cudaSuccess);
    ASSERT_EQ(cudaGraphNodeFindInClone(&found_second, second, clone), cudaSuccess);
    EXPECT_NE(found_first, first);
    EXPECT_NE(found_first, found_second);
    cudaGraphNodeType type;
    ASSERT_EQ(cudaGraphNodeGetType(found_second, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeMemset);
    cudaGraphNode_t dependency = nullptr;
    size_t count = 1;
    ASSERT_EQ(cudaGraphNodeGetDependencies(found_second, &dependency, nullptr, &count), cudaSuccess);
    EXPECT_EQ(dependency, found_first);
    // Nodes inside a child graph node are found too.
    cudaGraph_t child = nullptr;
    ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
    cudaGraphNode_t child_first;
    ASSERT_EQ(cudaGraphAddEmptyNode(&child_first, child, nullptr, 0), cudaSuccess);
    cudaGraphNode_t child_node, inner;
    ASSERT_EQ(cudaGraphAddChildGraphNode(&child_node, graph_, nullptr, 0, child), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(child), cudaSuccess);
    cudaGraph_t inside = nullptr;
    ASSERT_EQ(cudaGraphChildGraphNodeGetGraph(child_node, &inside), cudaSuccess);
    count = 1;
    ASSERT_EQ(cudaGraphGetNodes(inside, &inner, &count), cudaSuccess);
    cudaGraph_t second_clone = nullptr;
    ASSERT_EQ(cudaGraphClone(&second_clone, graph_), cudaSuccess);
    cudaGraphNode_t found_inner = nullptr;
    ASSERT_EQ(cudaGraphNodeFindInClone(&found_inner, inner, second_clone), cudaSuccess);
    EXPECT_NE(found_inner, inner);
    EXPECT_EQ(cudaGraphNodeGetType(found_inner, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeEmpty);
    EXPECT_EQ(cudaGraphDestroy(second_clone), cudaSuccess);
    // A node added to the original afterwards is in no clone.
    cudaGraphNode_t late;
    ASSERT_EQ(cudaGraphAddEmptyNode(&late, graph_, nullptr, 0), cudaSuccess);
    cudaGraphNode_t found = nullptr;
    EXPECT_EQ(cudaGraphNodeFindInClone(&found, late, clone), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphNodeFindInClone(nullptr, first, clone), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphDestroy(clone), cudaSuccess);
}

TEST_F(GraphNodes, ChildGraphReachedThroughItsNode) {
    cudaGraph_t child = nullptr;
    ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
    const cudaMemsetParams two = fill(2);
    cudaGraphNode_t set_node;
    ASSERT_EQ(cudaGraphAddMemsetNode(&set_node, child, nullptr, 0, &two), cudaSuccess);
    cudaGraphNode_t child_node;
    ASSERT_EQ(cudaGraphAddChildGraphNode(&child_node, graph_, nullptr, 0, child), cudaSuccess);
    cudaGraph_t inside = nullptr;
    ASSERT_EQ(cudaGraphChildGraphNodeGetGraph(child_node, &inside), cudaSuccess);
    EXPECT_NE(inside, child);
    // The node's own graph: what is added to it runs with the node.
    int calls = 0;
    const cudaHostNodeParams host{count_call, &calls};
    size_t count = 1;
    cudaGraphNode_t inner_set;
    ASSERT_EQ(cudaGraphGetNodes(inside, &inner_set, &count), cudaSuccess);
    cudaGraphNode_t host_node;
    ASSERT_EQ(cudaGraphAddHostNode(&host_node, inside, &inner_set, 1, &host), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(inside), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphChildGraphNodeGetGraph(inner_set, &inside), cudaErrorInvalidValue);
    cudaGetLastError();
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph_, 0), cudaSuccess);
    launch(exec);
    expect_all(2);
    EXPECT_EQ(calls, 1);

    // A graph of the same shape gives the executable graph's copy its parameters.
    cudaGraph_t same_shape = nullptr;
    ASSERT_EQ(cudaGraphCreate(&same_shape, 0), cudaSuccess);
    const cudaMemsetParams eight = fill(8);
    cudaGraphNode_t a, b;
    ASSERT_EQ(cudaGraphAddMemsetNode(&a, same_shape, nullptr, 0, &eight), cudaSuccess);
    ASSERT_EQ(cudaGraphAddHostNode(&b, same_shape, &a, 1, &host), cudaSuccess);
    ASSERT_EQ(cudaGraphExecChildGraphNodeSetParams(exec, child_node, same_shape), cudaSuccess);
    launch(exec);
    expect_all(8);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(cudaGraphExecChildGraphNodeSetParams(exec, child_node, child), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphExecChildGraphNodeSetParams(exec, host_node, same_shape), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(same_shape), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(child), cudaSuccess);
}

TEST_F(GraphNodes, GraphWrittenAsDot) {
    cudaGraphNode_t first, second;
    ASSERT_EQ(cudaGraphAddEmptyNode(&first, graph_, nullptr, 0), cudaSuccess);
    const cudaMemsetParams set = fill(1);
    ASSERT_EQ(cudaGraphAddMemsetNode(&second, graph_, &first, 1, &set), cudaSuccess);
    const std::string path = ::testing::TempDir() + "graph_nodes.dot";
    ASSERT_EQ(cudaGraphDebugDotPrint(graph_, path.c_str(), cudaGraphDebugDotFlagsVerbose), cudaSuccess);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("digraph", 0), 0u);
    std::remove(path.c_str());
    EXPECT_EQ(cudaGraphDebugDotPrint(graph_, nullptr, 0), cudaErrorInvalidValue);
    EXPECT_NE(cudaGraphDebugDotPrint(graph_, "/nonexistent-directory/graph.dot", 0), cudaSuccess);
    cudaGetLastError();
}

void CUDART_CB note_destroyed(void* counter) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

// True once *counter reaches `value`; the runtime may run destructors late.
bool reaches(const std::atomic<int>& counter, int value) {
    for (int i = 0; i < 5000 && counter.load() < value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return counter.load() == value;
}

TEST_F(GraphNodes, UserObjectLivesAsLongAsItsLastReference) {
    std::atomic<int> destroyed{0};
    cudaUserObject_t object = nullptr;
    ASSERT_EQ(cudaUserObjectCreate(&object, &destroyed, note_destroyed, 1, cudaUserObjectNoDestructorSync),
              cudaSuccess);
    ASSERT_EQ(cudaUserObjectRetain(object, 2), cudaSuccess);
    ASSERT_EQ(cudaUserObjectRelease(object, 2), cudaSuccess);
    EXPECT_EQ(destroyed.load(), 0);
    // The caller's reference moves to the graph, which takes one more.
    ASSERT_EQ(cudaGraphRetainUserObject(graph_, object, 1, cudaGraphUserObjectMove), cudaSuccess);
    ASSERT_EQ(cudaGraphRetainUserObject(graph_, object), cudaSuccess);
    cudaGraphNode_t node;
    ASSERT_EQ(cudaGraphAddEmptyNode(&node, graph_, nullptr, 0), cudaSuccess);
    cudaGraph_t clone = nullptr;
    ASSERT_EQ(cudaGraphClone(&clone, graph_), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, clone, 0), cudaSuccess);

    struct Case {
        const char* what;
        cudaError_t got;
    };
    cudaUserObject_t other = nullptr;
    const Case refused[] = {
        {"flags without cudaUserObjectNoDestructorSync", cudaUserObjectCreate(&other, nullptr, note_destroyed, 1, 0)},
        {"no references", cudaUserObjectCreate(&other, nullptr, note_destroyed, 0, cudaUserObjectNoDestructorSync)},
        {"no destructor", cudaUserObjectCreate(&other, nullptr, nullptr, 1, cudaUserObjectNoDestructorSync)},
        {"retaining none", cudaGraphRetainUserObject(graph_, object, 0, 0)},
        {"unknown retain flags", cudaGraphRetainUserObject(graph_, object, 1, 2)},
        {"releasing more than the graph holds", cudaGraphReleaseUserObject(graph_, object, 3)},
        {"releasing none", cudaUserObjectRelease(object, 0)},
        {"retaining none of the object", cudaUserObjectRetain(object, 0)},
    };
    for (const Case& c : refused) EXPECT_EQ(c.got, cudaErrorInvalidValue) << c.what;
    cudaGetLastError();

    ASSERT_EQ(cudaGraphReleaseUserObject(graph_, object, 2), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(clone), cudaSuccess);
    launch(exec);
    // The executable graph holds the last references.
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_TRUE(reaches(destroyed, 1));
}

}  // namespace
