// Conditional nodes built through cudaGraphAddNode, their conditions set
// from device code and their bodies captured into with
// cudaStreamBeginCaptureToGraph: if/else, a while loop added to a graph while
// it is being captured, and a switch.
#include "graph_fixture.hpp"

namespace {

using graph_testing::add_one_kf;
using graph_testing::n;
using graph_testing::scale_kf;
using GraphConditionals = graph_testing::GraphFixture;

#if CUDART_VERSION >= 12080
// Sets the condition from the data: non-zero when x[0] is positive.
__global__ void decide_kf(const float* x, cudaGraphConditionalHandle handle) {
    cudaGraphSetConditional(handle, x[0] > 0.0f ? 1u : 0u);
}

TEST_F(GraphConditionals, IfElseConditionalNodeWithCapturedBodies) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphConditionalHandle handle = 0;
    ASSERT_EQ(cudaGraphConditionalHandleCreate(&handle, graph, 0, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, graph, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    QIRCU_LAUNCH_EX(decide_kf, 1, 1, 0, stream_, device_, handle);
    const cudaGraphNode_t* dependencies = nullptr;
    size_t count = 0;
    cudaStreamCaptureStatus status;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, nullptr, &dependencies, nullptr, &count),
              cudaSuccess);
    ASSERT_EQ(count, 1u);
    cudaGraphNodeParams params{};
    params.type = cudaGraphNodeTypeConditional;
    params.conditional.handle = handle;
    params.conditional.type = cudaGraphCondTypeIf;
    params.conditional.size = 2;
    cudaGraphNode_t choice;
    // A handle serves the graph it was made for alone.
    cudaGraph_t stranger = nullptr;
    ASSERT_EQ(cudaGraphCreate(&stranger, 0), cudaSuccess);
    EXPECT_EQ(cudaGraphAddNode(&choice, stranger, nullptr, nullptr, 0, &params), cudaErrorInvalidValue);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphDestroy(stranger), cudaSuccess);
    ASSERT_EQ(cudaGraphAddNode(&choice, graph, dependencies, nullptr, count, &params), cudaSuccess);
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream_, &choice, nullptr, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    cudaGraph_t ended = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    EXPECT_EQ(ended, graph);

    // Then: scale by 2; else: add one. Each body captured into its graph.
    cudaGraph_t then_body = params.conditional.phGraph_out[0];
    cudaGraph_t else_body = params.conditional.phGraph_out[1];
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, then_body, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    QIRCU_LAUNCH_EX(scale_kf, n / 64, 64, 0, stream_, device_, 2.0f, n);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    EXPECT_EQ(ended, then_body);
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, else_body, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);

    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    upload(3.0f);
    launch(exec);
    expect_all(6.0f);
    upload(-3.0f);
    launch(exec);
    expect_all(-2.0f);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}
// One step of a loop: counts *left down and sets the condition while any remain.
__global__ void loop_step_kf(int* left, int* steps, cudaGraphConditionalHandle handle) {
    const int now = --*left;
    ++*steps;
    cudaGraphSetConditional(handle, now > 0 ? 1u : 0u);
}

__global__ void set_kf(int* x, int value) { *x = value; }

TEST_F(GraphConditionals, WhileNodeAddedToAGraphBeingCaptured) {
    int* counters = nullptr;
    ASSERT_EQ(cudaMalloc(&counters, 2 * sizeof(int)), cudaSuccess);
    cudaStream_t body_stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&body_stream), cudaSuccess);

    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    QIRCU_LAUNCH_EX(set_kf, 1, 1, 0, stream_, counters, 5);
    QIRCU_LAUNCH_EX(set_kf, 1, 1, 0, stream_, counters + 1, 0);
    cudaStreamCaptureStatus status;
    cudaGraph_t graph = nullptr;
    const cudaGraphNode_t* dependencies = nullptr;
    size_t count = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, &graph, &dependencies, nullptr, &count),
              cudaSuccess);
    cudaGraphConditionalHandle handle = 0;
    ASSERT_EQ(cudaGraphConditionalHandleCreate(&handle, graph, 1, cudaGraphCondAssignDefault), cudaSuccess);
    cudaGraphNodeParams params{};
    params.type = cudaGraphNodeTypeConditional;
    params.conditional.handle = handle;
    params.conditional.type = cudaGraphCondTypeWhile;
    params.conditional.size = 1;
    cudaGraphNode_t loop;
    ASSERT_EQ(cudaGraphAddNode(&loop, graph, dependencies, nullptr, count, &params), cudaSuccess);
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream_, &loop, nullptr, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    // The body, captured on another stream while the outer capture goes on.
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(body_stream, params.conditional.phGraph_out[0], nullptr, nullptr, 0,
                                            cudaStreamCaptureModeRelaxed),
              cudaSuccess);
    QIRCU_LAUNCH_EX(loop_step_kf, 1, 1, 0, body_stream, counters, counters + 1, handle);
    cudaGraph_t body = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(body_stream, &body), cudaSuccess);
    EXPECT_EQ(body, params.conditional.phGraph_out[0]);
    // After the loop, on the outer stream.
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    cudaGraph_t ended = nullptr;
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    EXPECT_EQ(ended, graph);

    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    for (int round = 0; round < 2; ++round) {
        upload(1.0f);
        launch(exec);
        int result[2] = {};
        ASSERT_EQ(cudaMemcpy(result, counters, sizeof result, cudaMemcpyDeviceToHost), cudaSuccess);
        EXPECT_EQ(result[0], 0);
        EXPECT_EQ(result[1], 5);
        expect_all(2.0f);
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(body_stream), cudaSuccess);
    EXPECT_EQ(cudaFree(counters), cudaSuccess);
}

// Picks body x[0] of a switch.
__global__ void pick_kf(const float* x, cudaGraphConditionalHandle handle) {
    cudaGraphSetConditional(handle, static_cast<unsigned int>(x[0]));
}

TEST_F(GraphConditionals, SwitchNodeRunsTheBodyItsConditionNames) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphConditionalHandle handle = 0;
    ASSERT_EQ(cudaGraphConditionalHandleCreate(&handle, graph, 0, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, graph, nullptr, nullptr, 0, cudaStreamCaptureModeGlobal),
              cudaSuccess);
    QIRCU_LAUNCH_EX(pick_kf, 1, 1, 0, stream_, device_, handle);
    cudaStreamCaptureStatus status;
    const cudaGraphNode_t* dependencies = nullptr;
    size_t count = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, nullptr, nullptr, &dependencies, nullptr, &count),
              cudaSuccess);
    cudaGraphNodeParams params{};
    params.type = cudaGraphNodeTypeConditional;
    params.conditional.handle = handle;
    params.conditional.type = cudaGraphCondTypeSwitch;
    params.conditional.size = 3;
    cudaGraphNode_t choice;
    ASSERT_EQ(cudaGraphAddNode(&choice, graph, dependencies, nullptr, count, &params), cudaSuccess);
    cudaGraph_t ended = nullptr;
    ASSERT_EQ(cudaStreamUpdateCaptureDependencies(stream_, &choice, nullptr, 1, cudaStreamSetCaptureDependencies),
              cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    // Body k adds k + 1 to every element.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(cudaStreamBeginCaptureToGraph(stream_, params.conditional.phGraph_out[k], nullptr, nullptr, 0,
                                                cudaStreamCaptureModeGlobal),
                  cudaSuccess);
        for (int j = 0; j <= k; ++j) QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
        ASSERT_EQ(cudaStreamEndCapture(stream_, &ended), cudaSuccess);
    }
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, NULL, NULL, 0), cudaSuccess);
    // Condition 0, 1 and 2 pick a body; 3 picks none.
    const float expected[] = {1.0f, 3.0f, 5.0f, 3.0f};
    for (int pick = 0; pick < 4; ++pick) {
        SCOPED_TRACE(pick);
        upload(static_cast<float>(pick));
        launch(exec);
        expect_all(expected[pick]);
    }
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}
#endif

}  // namespace
