// Graphs in the stand-in: executable graphs launched from several host
// threads at once, the accounting of graph memory, handles that are gone and
// what reset() releases.
#include "qircu_hostrt_control.hpp"
#include "qircu_platform.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" int c_program_graph_edges(void);

namespace {

constexpr int n = 512;

__global__ void add_one_kf(int* x, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] += 1;
}

// Never met by a template: a kernel node cannot launch it by address.
__global__ void unknown_kf(int* x) { *x = 1; }

std::uint64_t graph_memory(cudaGraphMemAttributeType attr) {
    std::uint64_t value = 0;
    EXPECT_EQ(cudaDeviceGetGraphMemAttribute(0, attr, &value), cudaSuccess);
    return value;
}

class GraphsHostrt : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }

    // A graph of one add_one_kf launch over x, captured.
    cudaGraph_t add_one_graph(int* x) {
        cudaStream_t stream = nullptr;
        EXPECT_EQ(cudaStreamCreate(&stream), cudaSuccess);
        EXPECT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeThreadLocal), cudaSuccess);
        QIRCU_LAUNCH_EX(add_one_kf, n / 128, 128, 0, stream, x, n);
        cudaGraph_t graph = nullptr;
        EXPECT_EQ(cudaStreamEndCapture(stream, &graph), cudaSuccess);
        EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
        return graph;
    }

    // A graph that allocates `bytes`, and frees them unless told not to.
    cudaGraph_t memory_graph(std::size_t bytes, bool with_free, void** dptr) {
        cudaGraph_t graph = nullptr;
        EXPECT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
        cudaMemAllocNodeParams alloc{};
        alloc.poolProps.allocType = cudaMemAllocationTypePinned;
        alloc.poolProps.location.type = cudaMemLocationTypeDevice;
        alloc.bytesize = bytes;
        cudaGraphNode_t allocate, release;
        EXPECT_EQ(cudaGraphAddMemAllocNode(&allocate, graph, nullptr, 0, &alloc), cudaSuccess);
        if (with_free) {
            EXPECT_EQ(cudaGraphAddMemFreeNode(&release, graph, &allocate, 1, alloc.dptr), cudaSuccess);
        }
        *dptr = alloc.dptr;
        return graph;
    }
};

TEST_F(GraphsHostrt, OneExecutableGraphFromManyThreads) {
    int* x = nullptr;
    ASSERT_EQ(cudaMalloc(&x, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMemset(x, 0, n * sizeof(int)), cudaSuccess);
    cudaGraph_t graph = add_one_graph(x);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    constexpr int threads = 6, launches = 40;
    std::vector<std::thread> workers;
    std::vector<cudaError_t> results(threads, cudaErrorUnknown);
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            cudaStream_t stream = nullptr;
            cudaError_t err = cudaStreamCreateWithFlags(&stream, cudaStreamNonBlocking);
            for (int k = 0; k < launches && err == cudaSuccess; ++k) err = cudaGraphLaunch(exec, stream);
            if (err == cudaSuccess) err = cudaStreamSynchronize(stream);
            if (err == cudaSuccess) err = cudaStreamDestroy(stream);
            results[t] = err;
        });
    for (std::thread& w : workers) w.join();
    for (cudaError_t err : results) EXPECT_EQ(err, cudaSuccess);
    std::vector<int> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), x, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], threads * launches) << i;
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(GraphsHostrt, MemoryNodesAreAccountedAndReleased) {
    const auto before = qircu_hostrt::live_allocations();
    void* dptr = nullptr;
    cudaGraph_t graph = memory_graph(4096, true, &dptr);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, before.count + 1);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrReservedMemCurrent), 4096u);
    cudaGraphExec_t exec = nullptr, second = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    // One executable graph at a time for a graph with memory nodes.
    EXPECT_EQ(cudaGraphInstantiate(&second, graph, 0), cudaErrorInvalidValue);
    cudaGetLastError();
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemCurrent), 0u);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemHigh), 4096u);
    std::uint64_t zero = 0;
    ASSERT_EQ(cudaDeviceSetGraphMemAttribute(0, cudaGraphMemAttrUsedMemHigh, &zero), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemHigh), 0u);
    std::uint64_t one = 1;
    EXPECT_EQ(cudaDeviceSetGraphMemAttribute(0, cudaGraphMemAttrUsedMemCurrent, &zero), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDeviceSetGraphMemAttribute(0, cudaGraphMemAttrReservedMemHigh, &one), cudaErrorInvalidValue);
    // The graph goes first; the executable graph keeps the memory until it goes too.
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, before.count + 1);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, before.count);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, before.bytes);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrReservedMemCurrent), 0u);
}

TEST_F(GraphsHostrt, UnfreedAllocationBlocksRelaunchUnlessAutoFreed) {
    void* dptr = nullptr;
    cudaGraph_t graph = memory_graph(1024, false, &dptr);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemCurrent), 1024u);
    EXPECT_EQ(cudaGraphLaunch(exec, nullptr), cudaErrorInvalidValue);
    // Freed outside the graph, the allocation is ready for the next launch.
    ASSERT_EQ(cudaFreeAsync(dptr, nullptr), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemCurrent), 0u);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);

    EXPECT_EQ(cudaGraphInstantiate(&exec, graph,
                                   cudaGraphInstantiateFlagAutoFreeOnLaunch | cudaGraphInstantiateFlagDeviceLaunch),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphInstantiate(&exec, graph, cudaGraphInstantiateFlagUpload), cudaErrorInvalidValue);
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, cudaGraphInstantiateFlagAutoFreeOnLaunch), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    EXPECT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemCurrent), 1024u);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrUsedMemCurrent), 0u);
}

TEST_F(GraphsHostrt, HandlesThatAreGone) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t node, later;
    ASSERT_EQ(cudaGraphAddEmptyNode(&node, graph, nullptr, 0), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphLaunch(exec, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaErrorInvalidValue);
    ASSERT_EQ(cudaGraphDestroyNode(node), cudaSuccess);
    cudaGraphNodeType type;
    EXPECT_EQ(cudaGraphNodeGetType(node, &type), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphAddEmptyNode(&later, graph, &node, 1), cudaErrorInvalidValue);
    ASSERT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphAddEmptyNode(&later, graph, nullptr, 0), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphCreate(&graph, 1), cudaErrorInvalidValue);
    cudaGetLastError();
}

TEST_F(GraphsHostrt, KernelNodeNeedsAKernelMetByATemplate) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    int* x = nullptr;
    ASSERT_EQ(cudaMalloc(&x, sizeof(int)), cudaSuccess);
    void* args[] = {&x};
    cudaKernelNodeParams params{};
    params.func = reinterpret_cast<void*>(unknown_kf);
    params.gridDim = dim3(1);
    params.blockDim = dim3(1);
    params.kernelParams = args;
    cudaGraphNode_t node = nullptr;
    EXPECT_EQ(cudaGraphAddKernelNode(&node, graph, nullptr, 0, &params), cudaErrorInvalidDeviceFunction);
    size_t count = 7;
    ASSERT_EQ(cudaGraphGetNodes(graph, nullptr, &count), cudaSuccess);
    EXPECT_EQ(count, 0u);
    // Captured launches need no introduction; their nodes tell no address.
    cudaGraph_t captured = add_one_graph(x);
    cudaGraphNode_t captured_node = nullptr;
    count = 1;
    ASSERT_EQ(cudaGraphGetNodes(captured, &captured_node, &count), cudaSuccess);
    cudaKernelNodeParams got{};
    ASSERT_EQ(cudaGraphKernelNodeGetParams(captured_node, &got), cudaSuccess);
    EXPECT_EQ(got.func, nullptr);
    EXPECT_EQ(*static_cast<int**>(got.kernelParams[0]), x);
    EXPECT_EQ(got.gridDim.x, static_cast<unsigned int>(n / 128));
    EXPECT_EQ(cudaGraphDestroy(captured), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(GraphsHostrt, ResetReleasesGraphsAndCaptures) {
    void* dptr = nullptr;
    cudaGraph_t graph = memory_graph(2048, true, &dptr);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
    qircu_hostrt::reset();
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(graph_memory(cudaGraphMemAttrReservedMemCurrent), 0u);
    EXPECT_EQ(cudaGraphLaunch(exec, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaErrorInvalidValue);
    // No capture is left to refuse unsafe calls.
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaSuccess);
    EXPECT_EQ(cudaFree(p), cudaSuccess);
    cudaGetLastError();
}

// Two add_one_kf kernel nodes over x, through the older cudaGraphAddNode, and
// an edge first -> second with `data`.
cudaGraph_t two_kernels(void** args, const cudaGraphEdgeData& data, cudaGraphNode_t* first, cudaGraphNode_t* second) {
    cudaFuncAttributes attributes;
    EXPECT_EQ(cudaFuncGetAttributes(&attributes, add_one_kf), cudaSuccess);
    cudaGraph_t graph = nullptr;
    EXPECT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNodeParams p{};
    p.type = cudaGraphNodeTypeKernel;
    p.kernel.func = reinterpret_cast<void*>(add_one_kf);
    p.kernel.gridDim = dim3(n / 128);
    p.kernel.blockDim = dim3(128);
    p.kernel.kernelParams = args;
    EXPECT_EQ(cudaGraphAddNode(first, graph, nullptr, 0, &p), cudaSuccess);
    EXPECT_EQ(cudaGraphAddNode(second, graph, nullptr, 0, &p), cudaSuccess);
    EXPECT_EQ(cudaGraphAddDependencies(graph, first, second, &data, 1), cudaSuccess);
    return graph;
}

TEST_F(GraphsHostrt, EdgeDataIsNotDroppedByTheFormsWithoutIt) {
    int* x = nullptr;
    ASSERT_EQ(cudaMalloc(&x, n * sizeof(int)), cudaSuccess);
    int count = n;
    void* args[] = {&x, &count};
    cudaGraphEdgeData programmatic{};
    programmatic.from_port = cudaGraphKernelNodePortProgrammatic;
    programmatic.type = cudaGraphDependencyTypeProgrammatic;
    cudaGraphNode_t first, second;
    cudaGraph_t graph = two_kernels(args, programmatic, &first, &second);
    cudaGraphNode_t from[1], to[1];
    size_t edges = 1;
    EXPECT_EQ(cudaGraphGetEdges(graph, from, to, &edges), cudaErrorLossyQuery);
    EXPECT_EQ(cudaGraphNodeGetDependencies(second, from, &edges), cudaErrorLossyQuery);
    EXPECT_EQ(cudaGraphNodeGetDependentNodes(first, to, &edges), cudaErrorLossyQuery);
    cudaGetLastError();
    // Counting alone loses nothing.
    edges = 0;
    ASSERT_EQ(cudaGraphGetEdges(graph, nullptr, nullptr, &edges), cudaSuccess);
    EXPECT_EQ(edges, 1u);
    // The same nodes joined by an ordinary edge are another topology.
    cudaGraphNode_t a, b;
    cudaGraph_t ordinary = two_kernels(args, cudaGraphEdgeData{}, &a, &b);
    size_t listed = 1;
    ASSERT_EQ(cudaGraphNodeGetDependencies(b, from, &listed), cudaSuccess);
    EXPECT_EQ(from[0], a);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    cudaGraphExecUpdateResultInfo info{};
    EXPECT_EQ(cudaGraphExecUpdate(exec, ordinary, &info), cudaErrorGraphExecUpdateFailure);
    EXPECT_EQ(info.result, cudaGraphExecUpdateErrorTopologyChanged);
    EXPECT_EQ(info.errorNode, b);
    EXPECT_EQ(info.errorFromNode, a);
    cudaGetLastError();
    ASSERT_EQ(cudaMemset(x, 0, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, nullptr), cudaSuccess);
    std::vector<int> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), x, n * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 2) << i;

    // A capture's dependencies, likewise.
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal), cudaSuccess);
    QIRCU_LAUNCH_EX(add_one_kf, n / 128, 128, 0, stream, x, n);
    cudaStreamCaptureStatus status;
    const cudaGraphNode_t* dependencies = nullptr;
    size_t number = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream, &status, nullptr, nullptr, &dependencies, &number), cudaSuccess);
    ASSERT_EQ(number, 1u);
    cudaGraphNode_t launched = dependencies[0];
    cudaGraphEdgeData completion{};
    completion.from_port = cudaGraphKernelNodePortLaunchCompletion;
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream, &launched, &completion, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    EXPECT_EQ(cudaStreamGetCaptureInfo(stream, &status, nullptr, nullptr, &dependencies, &number),
              cudaErrorLossyQuery);
    cudaGetLastError();
    ASSERT_EQ(cudaStreamIsCapturing(stream, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream, &launched, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream, &status, nullptr, nullptr, &dependencies, &number), cudaSuccess);
    EXPECT_EQ(number, 1u);
    cudaGraph_t captured = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream, &captured), cudaSuccess);

    EXPECT_EQ(cudaGraphDestroy(captured), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(ordinary), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaFree(x), cudaSuccess);
}

TEST_F(GraphsHostrt, CCallersGetTheFormsWithoutEdgeData) { EXPECT_EQ(c_program_graph_edges(), 1); }

TEST_F(GraphsHostrt, DotOfAGraphWithAChildGraph) {
    cudaGraph_t child = nullptr, graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&child, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t inner, first, nested;
    ASSERT_EQ(cudaGraphAddEmptyNode(&inner, child, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&first, graph, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphAddChildGraphNode(&nested, graph, &first, 1, child), cudaSuccess);
    const std::string path = ::testing::TempDir() + "graphs_hostrt.dot";
    ASSERT_EQ(cudaGraphDebugDotPrint(graph, path.c_str(), 0), cudaSuccess);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    EXPECT_EQ(text, "digraph cuda_graph {\n"
                    "    node_0 [label=\"0: empty\"];\n"
                    "    node_1 [label=\"1: child graph\"];\n"
                    "    subgraph cluster_node_1_0 {\n"
                    "        label=\"node_1 body 0\";\n"
                    "        node_1_0_0 [label=\"0: empty\"];\n"
                    "    }\n"
                    "    node_0 -> node_1;\n"
                    "}\n");
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(child), cudaSuccess);
}

}  // namespace
