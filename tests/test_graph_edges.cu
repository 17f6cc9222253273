// CUDA graphs in the forms of CUDA 12's current calls: edges with their data,
// nodes added through cudaGraphAddNode, capture into an existing graph,
// capture dependencies changed during a capture, instantiation with params
// and the C++ overloads of instantiation and update, and stream-ordered
// allocation captured as memory nodes.
#include "graph_fixture.hpp"

#include <cstring>

namespace {

using graph_testing::add_one_kf;
using graph_testing::n;
using graph_testing::scale_kf;
using GraphEdges = graph_testing::GraphFixture;

cudaGraphEdgeData edge_data(unsigned char from_port, unsigned char to_port, unsigned char type,
                            unsigned char reserved = 0) {
    cudaGraphEdgeData e{};
    e.from_port = from_port;
    e.to_port = to_port;
    e.type = type;
    e.reserved[4] = reserved;
    return e;
}

bool same(const cudaGraphEdgeData& a, const cudaGraphEdgeData& b) { return std::memcmp(&a, &b, sizeof a) == 0; }


TEST_F(GraphEdges, EdgeDataIsCheckedAndKept) {
    enum From { kernel, empty };
    enum To { to_kernel, to_empty };
    struct Case {
        const char* what;
        From from;
        To to;
        cudaGraphEdgeData data;
        cudaError_t expected;
    };
    const Case cases[] = {
        {"ordinary", kernel, to_kernel, edge_data(0, 0, 0), cudaSuccess},
        {"ordinary between empty nodes", empty, to_empty, edge_data(0, 0, 0), cudaSuccess},
        {"programmatic", kernel, to_kernel,
         edge_data(cudaGraphKernelNodePortProgrammatic, 0, cudaGraphDependencyTypeProgrammatic), cudaSuccess},
        {"programmatic from launch completion", kernel, to_kernel,
         edge_data(cudaGraphKernelNodePortLaunchCompletion, 0, cudaGraphDependencyTypeProgrammatic), cudaSuccess},
        {"launch completion, ordinary type", kernel, to_empty,
         edge_data(cudaGraphKernelNodePortLaunchCompletion, 0, cudaGraphDependencyTypeDefault), cudaSuccess},
        {"programmatic port, ordinary type", kernel, to_kernel,
         edge_data(cudaGraphKernelNodePortProgrammatic, 0, cudaGraphDependencyTypeDefault), cudaErrorInvalidValue},
        {"programmatic type, default port", kernel, to_kernel,
         edge_data(cudaGraphKernelNodePortDefault, 0, cudaGraphDependencyTypeProgrammatic), cudaErrorInvalidValue},
        {"port of an empty node", empty, to_empty,
         edge_data(cudaGraphKernelNodePortLaunchCompletion, 0, cudaGraphDependencyTypeDefault), cudaErrorInvalidValue},
        {"programmatic into an empty node", kernel, to_empty,
         edge_data(cudaGraphKernelNodePortProgrammatic, 0, cudaGraphDependencyTypeProgrammatic),
         cudaErrorInvalidValue},
        {"to_port", kernel, to_kernel, edge_data(0, 1, 0), cudaErrorInvalidValue},
        {"unknown port", kernel, to_kernel, edge_data(3, 0, 0), cudaErrorInvalidValue},
        {"unknown type", kernel, to_kernel, edge_data(0, 0, 2), cudaErrorInvalidValue},
        {"reserved byte", kernel, to_kernel, edge_data(0, 0, 0, 1), cudaErrorInvalidValue},
    };
    float two = 2.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cudaGraph_t graph = nullptr;
        ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
        cudaGraphNodeParams scale = scale_node(&two), add = add_one_node();
        cudaGraphNode_t k1, k2, e1, e2;
        ASSERT_EQ(cudaGraphAddNode(&k1, graph, nullptr, nullptr, 0, &scale), cudaSuccess);
        ASSERT_EQ(cudaGraphAddNode(&k2, graph, nullptr, nullptr, 0, &add), cudaSuccess);
        ASSERT_EQ(cudaGraphAddEmptyNode(&e1, graph, nullptr, 0), cudaSuccess);
        ASSERT_EQ(cudaGraphAddEmptyNode(&e2, graph, nullptr, 0), cudaSuccess);
        const cudaGraphNode_t from = c.from == kernel ? k1 : e1;
        const cudaGraphNode_t to = c.to == to_kernel ? k2 : e2;
        EXPECT_EQ(cudaGraphAddDependencies(graph, &from, &to, &c.data, 1), c.expected);
        cudaGetLastError();
        cudaGraphNode_t froms[2] = {}, tos[2] = {};
        cudaGraphEdgeData data[2] = {edge_data(9, 9, 9), edge_data(9, 9, 9)};
        size_t edges = 2;
        ASSERT_EQ(cudaGraphGetEdges(graph, froms, tos, data, &edges), cudaSuccess);
        if (c.expected != cudaSuccess) {
            EXPECT_EQ(edges, 0u);
        } else {
            ASSERT_EQ(edges, 1u);
            EXPECT_EQ(froms[0], from);
            EXPECT_EQ(tos[0], to);
            EXPECT_TRUE(same(data[0], c.data));
            EXPECT_EQ(tos[1], nullptr);
            cudaGraphNode_t dependency = nullptr;
            cudaGraphEdgeData kept = edge_data(9, 9, 9);
            size_t count = 1;
            ASSERT_EQ(cudaGraphNodeGetDependencies(to, &dependency, &kept, &count), cudaSuccess);
            EXPECT_EQ(dependency, from);
            EXPECT_TRUE(same(kept, c.data));
            // The edge is removed only with the data it has.
            const cudaGraphEdgeData other = edge_data(0, 0, 1);
            if (!same(c.data, edge_data(0, 0, 0)))
                EXPECT_EQ(cudaGraphRemoveDependencies(graph, &from, &to, nullptr, 1), cudaErrorInvalidValue);
            else
                EXPECT_NE(cudaGraphRemoveDependencies(graph, &from, &to, &other, 1), cudaSuccess);
            cudaGetLastError();
            EXPECT_EQ(cudaGraphRemoveDependencies(graph, &from, &to, &c.data, 1), cudaSuccess);
            ASSERT_EQ(cudaGraphGetEdges(graph, nullptr, nullptr, nullptr, &edges), cudaSuccess);
            EXPECT_EQ(edges, 0u);
        }
        EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    }
}

TEST_F(GraphEdges, GraphBuiltWithAddNodeInstantiatedAndUpdated) {
    upload(1.0f);
    float two = 2.0f;
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNodeParams scale = scale_node(&two), add = add_one_node();
    cudaGraphNode_t first, second;
    ASSERT_EQ(cudaGraphAddNode(&first, graph, nullptr, nullptr, 0, &scale), cudaSuccess);
    const cudaGraphEdgeData ordinary = edge_data(cudaGraphKernelNodePortDefault, 0, cudaGraphDependencyTypeDefault);
    ASSERT_EQ(cudaGraphAddNode(&second, graph, &first, &ordinary, 1, &add), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    launch(exec);
    expect_all(3.0f);

    // A graph of the same shape with another factor updates the executable graph.
    float five = 5.0f;
    cudaGraph_t same_shape = nullptr;
    ASSERT_EQ(cudaGraphCreate(&same_shape, 0), cudaSuccess);
    scale = scale_node(&five);
    add = add_one_node();
    cudaGraphNode_t a, b;
    ASSERT_EQ(cudaGraphAddNode(&a, same_shape, nullptr, nullptr, 0, &scale), cudaSuccess);
    ASSERT_EQ(cudaGraphAddNode(&b, same_shape, &a, nullptr, 1, &add), cudaSuccess);
    cudaGraphNode_t error_node = first;
    cudaGraphExecUpdateResult result = cudaGraphExecUpdateError;
    ASSERT_EQ(cudaGraphExecUpdate(exec, same_shape, &error_node, &result), cudaSuccess);
    EXPECT_EQ(result, cudaGraphExecUpdateSuccess);
    EXPECT_EQ(error_node, nullptr);
    launch(exec);
    expect_all(16.0f);

    // Another kernel in the first node is refused, with the node named.
    cudaGraph_t swapped = nullptr;
    ASSERT_EQ(cudaGraphCreate(&swapped, 0), cudaSuccess);
    add = add_one_node();
    cudaGraphNode_t c, d;
    ASSERT_EQ(cudaGraphAddNode(&c, swapped, nullptr, nullptr, 0, &add), cudaSuccess);
    ASSERT_EQ(cudaGraphAddNode(&d, swapped, &c, nullptr, 1, &add), cudaSuccess);
    cudaGraphExecUpdateResultInfo info{};
    EXPECT_EQ(cudaGraphExecUpdate(exec, swapped, &info), cudaErrorGraphExecUpdateFailure);
    EXPECT_EQ(info.result, cudaGraphExecUpdateErrorFunctionChanged);
    EXPECT_EQ(info.errorNode, c);
    EXPECT_EQ(cudaGraphExecUpdate(exec, swapped, nullptr, nullptr), cudaErrorGraphExecUpdateFailure);
    cudaGetLastError();
    // The executable graph kept the update that succeeded.
    launch(exec);
    expect_all(81.0f);

    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    for (cudaGraph_t g : {graph, same_shape, swapped}) EXPECT_EQ(cudaGraphDestroy(g), cudaSuccess);
}

TEST_F(GraphEdges, InstantiateWithParams) {
    cudaGraph_t graph = nullptr, cyclic = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphCreate(&cyclic, 0), cudaSuccess);
    float two = 2.0f;
    cudaGraphNodeParams scale = scale_node(&two);
    cudaGraphNode_t node, loop_a, loop_b;
    ASSERT_EQ(cudaGraphAddNode(&node, graph, nullptr, nullptr, 0, &scale), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&loop_a, cyclic, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&loop_b, cyclic, &loop_a, 1), cudaSuccess);
    ASSERT_EQ(cudaGraphAddDependencies(cyclic, &loop_b, &loop_a, nullptr, 1), cudaSuccess);
    struct Case {
        const char* what;
        cudaGraph_t graph;
        unsigned long long flags;
        cudaStream_t upload;
        cudaError_t expected;
        cudaGraphInstantiateResult result;
    };
    const Case cases[] = {
        {"plain", graph, 0, nullptr, cudaSuccess, cudaGraphInstantiateSuccess},
        {"uploaded", graph, cudaGraphInstantiateFlagUpload, stream_, cudaSuccess, cudaGraphInstantiateSuccess},
        {"auto free", graph, cudaGraphInstantiateFlagAutoFreeOnLaunch, nullptr, cudaSuccess,
         cudaGraphInstantiateSuccess},
        {"unknown flag", graph, 1ull << 20, nullptr, cudaErrorInvalidValue, cudaGraphInstantiateError},
        {"auto free for device launch", graph,
         cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagDeviceLaunch, nullptr,
         cudaErrorInvalidValue, cudaGraphInstantiateError},
        {"cycle", cyclic, 0, nullptr, cudaErrorInvalidValue, cudaGraphInstantiateInvalidStructure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cudaGraphInstantiateParams params{};
        params.flags = c.flags;
        params.uploadStream = c.upload;
        params.errNode_out = node;
        cudaGraphExec_t exec = nullptr;
        EXPECT_EQ(cudaGraphInstantiateWithParams(&exec, c.graph, &params), c.expected);
        cudaGetLastError();
        EXPECT_EQ(params.result_out, c.result);
        if (c.result == cudaGraphInstantiateInvalidStructure)
            EXPECT_TRUE(params.errNode_out == loop_a || params.errNode_out == loop_b);
        else
            EXPECT_EQ(params.errNode_out, nullptr);
        if (c.expected != cudaSuccess) continue;
        upload(1.0f);
        launch(exec);
        expect_all(2.0f);
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    }
    cudaGraphExec_t exec = nullptr;
    EXPECT_EQ(cudaGraphInstantiateWithParams(&exec, graph, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphInstantiateWithFlags(&exec, graph, cudaGraphInstantiateFlagUpload), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphDestroy(cyclic), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(GraphEdges, CaptureIntoAnExistingGraph) {
    upload(1.0f);
    float three = 3.0f;
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNodeParams scale = scale_node(&three);
    cudaGraphNode_t root;
    ASSERT_EQ(cudaGraphAddNode(&root, graph, nullptr, nullptr, 0, &scale), cudaSuccess);

    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, graph, &root, nullptr, 1, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    cudaGraph_t capturing = nullptr;
    const cudaGraphNode_t* dependencies = nullptr;
    const cudaGraphEdgeData* data = nullptr;
    size_t count = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, &capturing, &dependencies, &data, &count),
              cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    EXPECT_EQ(capturing, graph);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(dependencies[0], root);
    EXPECT_TRUE(same(data[0], edge_data(0, 0, 0)));
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    cudaGraph_t ended = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    EXPECT_EQ(ended, graph);

    cudaGraphNode_t from = nullptr, to = nullptr;
    size_t edges = 1;
    ASSERT_EQ(cudaGraphGetEdges(graph, &from, &to, nullptr, &edges), cudaSuccess);
    ASSERT_EQ(edges, 1u);
    EXPECT_EQ(from, root);
    cudaGraphNodeType type;
    ASSERT_EQ(cudaGraphNodeGetType(to, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeKernel);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    launch(exec);
    expect_all(4.0f);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);

    // What the call refuses.
    cudaGraph_t other = nullptr;
    ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
    const cudaGraphEdgeData bad = edge_data(0, 1, 0);
    struct Case {
        const char* what;
        cudaStream_t stream;
        cudaGraph_t graph;
        const cudaGraphNode_t* dependencies;
        const cudaGraphEdgeData* data;
        size_t count;
        cudaError_t expected;
    };
    const Case cases[] = {
        {"no graph", stream_, nullptr, nullptr, nullptr, 0, cudaErrorInvalidValue},
        {"a node of another graph", stream_, other, &root, nullptr, 1, cudaErrorInvalidValue},
        {"dependencies missing", stream_, graph, nullptr, nullptr, 1, cudaErrorInvalidValue},
        {"bad edge data", stream_, graph, &root, &bad, 1, cudaErrorInvalidValue},
        {"the legacy stream", cudaStreamLegacy, graph, nullptr, nullptr, 0, cudaErrorStreamCaptureUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cudaStreamBeginCaptureToGraph(c.stream, c.graph, c.dependencies, c.data, c.count,
                                                cudaStreamCaptureModeGlobal),
                  c.expected);
        cudaGetLastError();
        ASSERT_EQ(cudaStreamIsCapturing(stream_, &status), cudaSuccess);
        EXPECT_EQ(status, cudaStreamCaptureStatusNone);
    }
    // A stream captures one graph at a time; a failed capture leaves the graph to its owner.
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, other, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    EXPECT_EQ(cudaStreamBeginCaptureToGraph(stream_, graph, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaErrorIllegalState);
    EXPECT_EQ(cudaStreamSynchronize(stream_), cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaStreamEndCapture(stream_, &ended), cudaErrorStreamCaptureInvalidated);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphGetNodes(other, nullptr, &count), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(GraphEdges, CaptureDependenciesSetAndAdded) {
    upload(1.0f);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    QIRCU_LAUNCH_EX(scale_kf, n / 64, 64, 0, stream_, device_, 2.0f, n);
    cudaStreamCaptureStatus status;
    cudaGraph_t graph = nullptr;
    const cudaGraphNode_t* dependencies = nullptr;
    const cudaGraphEdgeData* data = nullptr;
    size_t count = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, &graph, &dependencies, &data, &count),
              cudaSuccess);
    ASSERT_EQ(count, 1u);
    const cudaGraphNode_t scaled = dependencies[0];
    // A node added to the capture's graph by hand, after the captured launch.
    cudaGraphNode_t marker, side;
    ASSERT_EQ(cudaGraphAddEmptyNode(&marker, graph, &scaled, 1), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&side, graph, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream_, &marker, nullptr, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    const cudaGraphEdgeData completion = edge_data(cudaGraphKernelNodePortLaunchCompletion, 0, 0);
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream_, const_cast<cudaGraphNode_t*>(&scaled), &completion, 1,
                                                  cudaStreamAddCaptureDependencies),
              cudaSuccess);
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, nullptr, &dependencies, &data, &count),
              cudaSuccess);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(dependencies[0], marker);
    EXPECT_EQ(dependencies[1], scaled);
    EXPECT_TRUE(same(data[0], edge_data(0, 0, 0)));
    EXPECT_TRUE(same(data[1], completion));

    // What the call refuses; the capture goes on.
    cudaGraph_t foreign = nullptr;
    ASSERT_EQ(cudaGraphCreate(&foreign, 0), cudaSuccess);
    cudaGraphNode_t stranger;
    ASSERT_EQ(cudaGraphAddEmptyNode(&stranger, foreign, nullptr, 0), cudaSuccess);
    cudaStream_t idle = nullptr;
    ASSERT_EQ(cudaStreamCreate(&idle), cudaSuccess);
    const cudaGraphEdgeData to_port = edge_data(0, 1, 0);
    struct Case {
        const char* what;
        cudaStream_t stream;
        cudaGraphNode_t node;
        const cudaGraphEdgeData* data;
        unsigned int flags;
        cudaError_t expected;
    };
    const Case cases[] = {
        {"a stream that does not capture", idle, marker, nullptr, 0, cudaErrorIllegalState},
        {"unknown flags", stream_, marker, nullptr, 2, cudaErrorInvalidValue},
        {"a node of another graph", stream_, stranger, nullptr, 0, cudaErrorInvalidValue},
        {"bad edge data", stream_, marker, &to_port, 0, cudaErrorInvalidValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cudaGraphNode_t node = c.node;
        EXPECT_EQ(cudaStreamUpdateCaptureDependencies(c.stream, &node, c.data, 1, c.flags), c.expected);
        cudaGetLastError();
    }
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    // `side` was never a dependency of the stream: it need not be joined.
    cudaGraph_t ended = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    EXPECT_EQ(ended, graph);

    cudaGraphNode_t last = nullptr;
    cudaGraphNode_t last_deps[2] = {};
    cudaGraphEdgeData last_data[2] = {};
    count = 1;
    ASSERT_EQ(cudaGraphNodeGetDependentNodes(marker, &last, nullptr, &count), cudaSuccess);
    ASSERT_EQ(count, 1u);
    count = 2;
    ASSERT_EQ(cudaGraphNodeGetDependencies(last, last_deps, last_data, &count), cudaSuccess);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(last_deps[0], marker);
    EXPECT_EQ(last_deps[1], scaled);
    EXPECT_TRUE(same(last_data[1], completion));
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    launch(exec);
    expect_all(3.0f);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(idle), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(foreign), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

// A captured program that allocates, fills, copies out and frees its scratch
// memory on the stream: the allocation and the free become memory nodes.
__global__ void fill_kf(float* x, float value, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] = value;
}

TEST_F(GraphEdges, StreamOrderedAllocationCapturedAsMemoryNodes) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    float* scratch = nullptr;
    ASSERT_EQ(cudaMallocAsync(reinterpret_cast<void**>(&scratch), n * sizeof(float), stream_), cudaSuccess);
    ASSERT_NE(scratch, nullptr);
    QIRCU_LAUNCH_EX(fill_kf, n / 64, 64, 0, stream_, scratch, 7.0f, n);
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, scratch, n);
    ASSERT_EQ(cudaMemcpyAsync(device_, scratch, n * sizeof(float), cudaMemcpyDeviceToDevice, stream_), cudaSuccess);
    ASSERT_EQ(cudaFreeAsync(scratch, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);

    size_t count = 0;
    ASSERT_EQ(cudaGraphGetNodes(graph, nullptr, &count), cudaSuccess);
    ASSERT_EQ(count, 5u);
    std::vector<cudaGraphNode_t> nodes(count);
    ASSERT_EQ(cudaGraphGetNodes(graph, nodes.data(), &count), cudaSuccess);
    int allocs = 0, frees = 0;
    for (cudaGraphNode_t node : nodes) {
        cudaGraphNodeType type;
        ASSERT_EQ(cudaGraphNodeGetType(node, &type), cudaSuccess);
        allocs += type == cudaGraphNodeTypeMemAlloc;
        frees += type == cudaGraphNodeTypeMemFree;
    }
    EXPECT_EQ(allocs, 1);
    EXPECT_EQ(frees, 1);

    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    for (int round = 0; round < 3; ++round) {
        upload(0.0f);
        launch(exec);
        expect_all(8.0f);
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaDeviceGraphMemTrim(0), cudaSuccess);
}

}  // namespace
