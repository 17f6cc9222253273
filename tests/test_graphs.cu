// CUDA graphs through the runtime API alone: stream capture, graphs built node
// by node, executable graphs and their updates, memory and conditional nodes.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr int n = 256;

__global__ void scale_kf(float* x, float a, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] *= a;
}

__global__ void add_one_kf(float* x, int count) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) x[i] += 1.0f;
}

void CUDART_CB note_done(void* flag) { *static_cast<int*>(flag) += 1; }

// Adds the edge from -> to, with the signature of the toolkit at hand.
cudaError_t add_edge(cudaGraph_t graph, cudaGraphNode_t from, cudaGraphNode_t to) {
#if CUDART_VERSION >= 13000
    return cudaGraphAddDependencies(graph, &from, &to, nullptr, 1);
#else
    return cudaGraphAddDependencies(graph, &from, &to, 1);
#endif
}

std::vector<float> ramp() {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

class Graphs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(cudaMalloc(&device_, n * sizeof(float)), cudaSuccess);
        ASSERT_EQ(cudaStreamCreate(&stream_), cudaSuccess);
    }
    void TearDown() override {
        EXPECT_EQ(cudaStreamDestroy(stream_), cudaSuccess);
        EXPECT_EQ(cudaFree(device_), cudaSuccess);
    }

    // Instantiates, launches `times` times and destroys both.
    void run(cudaGraph_t graph, int times = 1) {
        cudaGraphExec_t exec = nullptr;
        ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
        for (int k = 0; k < times; ++k) ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
        EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    }

    cudaKernelNodeParams scale_node(float* a) {
        cudaKernelNodeParams p{};
        p.func = reinterpret_cast<void*>(scale_kf);
        p.gridDim = dim3(n / 64);
        p.blockDim = dim3(64);
        args_[0] = &device_;
        args_[1] = a;
        args_[2] = &count_;
        p.kernelParams = args_;
        return p;
    }

    float* device_ = nullptr;
    cudaStream_t stream_ = nullptr;
    int count_ = n;
    void* args_[3] = {};
};

TEST_F(Graphs, CapturedAndExplicitPipelinesAgree) {
    const std::vector<float> in = ramp();
    std::vector<float> captured_out(n, -1.0f), explicit_out(n, -1.0f);
    int done = 0;

    cudaGraph_t captured = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    ASSERT_EQ(cudaStreamIsCapturing(stream_, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    ASSERT_EQ(cudaMemcpyAsync(device_, in.data(), n * sizeof(float), cudaMemcpyHostToDevice, stream_), cudaSuccess);
    QIRCU_LAUNCH_EX(scale_kf, n / 64, 64, 0, stream_, device_, 2.0f, n);
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    ASSERT_EQ(cudaMemcpyAsync(captured_out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost, stream_),
              cudaSuccess);
    ASSERT_EQ(cudaLaunchHostFunc(stream_, note_done, &done), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &captured), cudaSuccess);
    ASSERT_NE(captured, nullptr);
    // Nothing ran while capturing.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(captured_out[3], -1.0f);
    size_t nodes = 0;
    ASSERT_EQ(cudaGraphGetNodes(captured, nullptr, &nodes), cudaSuccess);
    EXPECT_EQ(nodes, 5u);
    run(captured);
    EXPECT_EQ(done, 1);

    // The same pipeline, node by node.
    cudaFuncAttributes attributes;
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, scale_kf), cudaSuccess);
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, add_one_kf), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t upload, scale, add, download, host;
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&upload, graph, nullptr, 0, device_, in.data(), n * sizeof(float),
                                       cudaMemcpyHostToDevice),
              cudaSuccess);
    float two = 2.0f;
    const cudaKernelNodeParams scale_params = scale_node(&two);
    ASSERT_EQ(cudaGraphAddKernelNode(&scale, graph, &upload, 1, &scale_params), cudaSuccess);
    void* add_args[] = {&device_, &count_};
    cudaKernelNodeParams add_params{};
    add_params.func = reinterpret_cast<void*>(add_one_kf);
    add_params.gridDim = dim3(n / 64);
    add_params.blockDim = dim3(64);
    add_params.kernelParams = add_args;
    ASSERT_EQ(cudaGraphAddKernelNode(&add, graph, &scale, 1, &add_params), cudaSuccess);
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&download, graph, &add, 1, explicit_out.data(), device_, n * sizeof(float),
                                       cudaMemcpyDeviceToHost),
              cudaSuccess);
    const cudaHostNodeParams host_params{note_done, &done};
    ASSERT_EQ(cudaGraphAddHostNode(&host, graph, &download, 1, &host_params), cudaSuccess);
    cudaGraphNodeType type;
    ASSERT_EQ(cudaGraphNodeGetType(scale, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeKernel);
    size_t roots = 0;
    ASSERT_EQ(cudaGraphGetRootNodes(graph, nullptr, &roots), cudaSuccess);
    EXPECT_EQ(roots, 1u);
    run(graph);
    EXPECT_EQ(done, 2);
    for (int i = 0; i < n; ++i) ASSERT_EQ(captured_out[i], 2.0f * i + 1.0f) << i;
    EXPECT_EQ(explicit_out, captured_out);
}

TEST_F(Graphs, StreamsForkAndJoinThroughEvents) {
    cudaStream_t side = nullptr;
    cudaEvent_t fork = nullptr, join = nullptr;
    ASSERT_EQ(cudaStreamCreate(&side), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&fork), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&join), cudaSuccess);
    const std::vector<float> in = ramp();
    ASSERT_EQ(cudaMemcpy(device_, in.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);

    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(fork, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(side, fork, 0), cudaSuccess);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusNone;
    ASSERT_EQ(cudaStreamIsCapturing(side, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusActive);
    unsigned long long origin_id = 0, side_id = 0;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status, &origin_id), cudaSuccess);
    ASSERT_EQ(cudaStreamGetCaptureInfo(side, &status, &side_id), cudaSuccess);
    EXPECT_EQ(origin_id, side_id);
    QIRCU_LAUNCH_EX(scale_kf, 2, 64, 0, stream_, device_, 3.0f, n / 2);
    QIRCU_LAUNCH_EX(add_one_kf, 2, 64, 0, side, device_ + n / 2, n / 2);
    ASSERT_EQ(cudaEventRecord(join, side), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(stream_, join, 0), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    ASSERT_EQ(cudaStreamIsCapturing(side, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
    size_t roots = 0;
    ASSERT_EQ(cudaGraphGetRootNodes(graph, nullptr, &roots), cudaSuccess);
    EXPECT_EQ(roots, 2u);
    run(graph);

    std::vector<float> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], i < n / 2 ? 3.0f * i : i + 1.0f) << i;
    EXPECT_EQ(cudaEventDestroy(join), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(fork), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
}

TEST_F(Graphs, CapturesThatCannotEnd) {
    // The legacy default stream cannot capture.
    EXPECT_EQ(cudaStreamBeginCapture(cudaStreamLegacy, cudaStreamCaptureModeGlobal),
              cudaErrorStreamCaptureUnsupported);
    EXPECT_EQ(cudaGetLastError(), cudaErrorStreamCaptureUnsupported);

    // A stream forked off and never joined back.
    cudaStream_t side = nullptr;
    cudaEvent_t fork = nullptr;
    ASSERT_EQ(cudaStreamCreate(&side), cudaSuccess);
    ASSERT_EQ(cudaEventCreate(&fork), cudaSuccess);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    ASSERT_EQ(cudaEventRecord(fork, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamWaitEvent(side, fork, 0), cudaSuccess);
    QIRCU_LAUNCH_EX(add_one_kf, 1, 64, 0, side, device_, 64);
    cudaGraph_t graph = reinterpret_cast<cudaGraph_t>(&fork);
    EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorStreamCaptureUnjoined);
    EXPECT_EQ(graph, nullptr);
    cudaStreamCaptureStatus status = cudaStreamCaptureStatusActive;
    ASSERT_EQ(cudaStreamIsCapturing(side, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusNone);
    cudaGetLastError();

    // A synchronous copy spoils a global-mode capture.
    std::vector<float> host(n);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    const cudaError_t copied = cudaMemcpy(host.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_TRUE(copied == cudaErrorStreamCaptureUnsupported || copied == cudaErrorStreamCaptureImplicit) << copied;
    ASSERT_EQ(cudaStreamIsCapturing(stream_, &status), cudaSuccess);
    EXPECT_EQ(status, cudaStreamCaptureStatusInvalidated);
    EXPECT_EQ(cudaStreamEndCapture(stream_, &graph), cudaErrorStreamCaptureInvalidated);
    EXPECT_EQ(graph, nullptr);
    cudaGetLastError();
    // The stream captures again afterwards.
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeRelaxed), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(fork), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(side), cudaSuccess);
}

TEST_F(Graphs, CycleIsRefusedAtInstantiation) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphNode_t first, second;
    ASSERT_EQ(cudaGraphAddEmptyNode(&first, graph, nullptr, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphAddEmptyNode(&second, graph, &first, 1), cudaSuccess);
    ASSERT_EQ(add_edge(graph, second, first), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    EXPECT_NE(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(Graphs, ExecutableKernelNodeTakesNewParameters) {
    const std::vector<float> in = ramp();
    ASSERT_EQ(cudaMemcpy(device_, in.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    cudaFuncAttributes attributes;
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, scale_kf), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    float two = 2.0f, three = 3.0f;
    cudaKernelNodeParams params = scale_node(&two);
    cudaGraphNode_t node;
    ASSERT_EQ(cudaGraphAddKernelNode(&node, graph, nullptr, 0, &params), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    // The arguments were copied when the node was added.
    two = 5.0f;
    ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
    params = scale_node(&three);
    ASSERT_EQ(cudaGraphExecKernelNodeSetParams(exec, node, &params), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    std::vector<float> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 6.0f * i) << i;

    // The same topology updates the whole executable graph; another does not.
    cudaGraph_t other = nullptr;
    ASSERT_EQ(cudaGraphCreate(&other, 0), cudaSuccess);
    float half = 0.5f;
    params = scale_node(&half);
    cudaGraphNode_t replacement, extra;
    ASSERT_EQ(cudaGraphAddKernelNode(&replacement, other, nullptr, 0, &params), cudaSuccess);
    cudaGraphExecUpdateResultInfo info{};
    ASSERT_EQ(cudaGraphExecUpdate(exec, other, &info), cudaSuccess);
    EXPECT_EQ(info.result, cudaGraphExecUpdateSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 3.0f * i) << i;
    ASSERT_EQ(cudaGraphAddEmptyNode(&extra, other, &replacement, 1), cudaSuccess);
    EXPECT_EQ(cudaGraphExecUpdate(exec, other, &info), cudaErrorGraphExecUpdateFailure);
    EXPECT_EQ(info.result, cudaGraphExecUpdateErrorTopologyChanged);
    cudaGetLastError();
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(other), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
}

TEST_F(Graphs, GraphLaunchedManyTimes) {
    ASSERT_EQ(cudaMemset(device_, 0, n * sizeof(float)), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    QIRCU_LAUNCH_EX(add_one_kf, n / 64, 64, 0, stream_, device_, n);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    run(graph, 100);
    std::vector<float> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 100.0f) << i;
}

// Captures a launch through a function-pointer variable that is gone when the
// graph runs.
cudaGraph_t capture_through_a_pointer(cudaStream_t stream, float* x, int count) {
    void (*kernel)(float*, int) = add_one_kf;
    cudaGraph_t graph = nullptr;
    if (cudaStreamBeginCapture(stream, cudaStreamCaptureModeGlobal) != cudaSuccess) return nullptr;
    kernel<<<count / 64, 64, 0, stream>>>(x, count);
    if (cudaStreamEndCapture(stream, &graph) != cudaSuccess) return nullptr;
    return graph;
}

TEST_F(Graphs, CapturedLaunchOutlivesTheVariableThatNamedItsKernel) {
    ASSERT_EQ(cudaMemset(device_, 0, n * sizeof(float)), cudaSuccess);
    cudaGraph_t graph = capture_through_a_pointer(stream_, device_, n);
    ASSERT_NE(graph, nullptr);
    run(graph, 3);
    std::vector<float> out(n);
    ASSERT_EQ(cudaMemcpy(out.data(), device_, n * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 3.0f) << i;
}

TEST_F(Graphs, MemoryNodesAllocateAndFree) {
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaMemAllocNodeParams alloc{};
    alloc.poolProps.allocType = cudaMemAllocationTypePinned;
    alloc.poolProps.location.type = cudaMemLocationTypeDevice;
    alloc.poolProps.location.id = 0;
    alloc.bytesize = n * sizeof(float);
    cudaGraphNode_t allocate, clear, add, download, release;
    ASSERT_EQ(cudaGraphAddMemAllocNode(&allocate, graph, nullptr, 0, &alloc), cudaSuccess);
    ASSERT_NE(alloc.dptr, nullptr);
    cudaMemsetParams set{};
    set.dst = alloc.dptr;
    set.value = 0;
    set.elementSize = 4;
    set.width = n;
    set.height = 1;
    ASSERT_EQ(cudaGraphAddMemsetNode(&clear, graph, &allocate, 1, &set), cudaSuccess);
    cudaFuncAttributes attributes;
    ASSERT_EQ(cudaFuncGetAttributes(&attributes, add_one_kf), cudaSuccess);
    float* memory = static_cast<float*>(alloc.dptr);
    void* args[] = {&memory, &count_};
    cudaKernelNodeParams params{};
    params.func = reinterpret_cast<void*>(add_one_kf);
    params.gridDim = dim3(n / 64);
    params.blockDim = dim3(64);
    params.kernelParams = args;
    ASSERT_EQ(cudaGraphAddKernelNode(&add, graph, &clear, 1, &params), cudaSuccess);
    std::vector<float> out(n, -1.0f);
    ASSERT_EQ(cudaGraphAddMemcpyNode1D(&download, graph, &add, 1, out.data(), alloc.dptr, n * sizeof(float),
                                       cudaMemcpyDeviceToHost),
              cudaSuccess);
    ASSERT_EQ(cudaGraphAddMemFreeNode(&release, graph, &download, 1, alloc.dptr), cudaSuccess);
    cudaGraphNodeType type;
    ASSERT_EQ(cudaGraphNodeGetType(release, &type), cudaSuccess);
    EXPECT_EQ(type, cudaGraphNodeTypeMemFree);
    run(graph, 2);
    for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], 1.0f) << i;
    ASSERT_EQ(cudaDeviceGraphMemTrim(0), cudaSuccess);
}

#if CUDART_VERSION >= 12040
// Counts *counter down to zero, one step per run of the while body.
__global__ void count_down_kf(int* counter, int* steps, cudaGraphConditionalHandle handle) {
    const int left = --*counter;
    ++*steps;
    cudaGraphSetConditional(handle, left > 0 ? 1u : 0u);
}

TEST_F(Graphs, WhileLoopOfConditionalNode) {
    int* counters = nullptr;
    ASSERT_EQ(cudaMalloc(&counters, 2 * sizeof(int)), cudaSuccess);
    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaGraphCreate(&graph, 0), cudaSuccess);
    cudaGraphConditionalHandle handle = 0;
    ASSERT_EQ(cudaGraphConditionalHandleCreate(&handle, graph, 1, cudaGraphCondAssignDefault), cudaSuccess);
    cudaGraphNodeParams params{};
    params.type = cudaGraphNodeTypeConditional;
    params.conditional.handle = handle;
    params.conditional.type = cudaGraphCondTypeWhile;
    params.conditional.size = 1;
    cudaGraphNode_t loop;
#if CUDART_VERSION >= 13000
    ASSERT_EQ(cudaGraphAddNode(&loop, graph, nullptr, nullptr, 0, &params), cudaSuccess);
#else
    ASSERT_EQ(cudaGraphAddNode(&loop, graph, nullptr, 0, &params), cudaSuccess);
#endif
    cudaGraph_t body = params.conditional.phGraph_out[0];
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    cudaStreamCaptureStatus status;
    QIRCU_LAUNCH_EX(count_down_kf, 1, 1, 0, stream_, counters, counters + 1, handle);
    cudaGraph_t captured = nullptr;
    ASSERT_EQ(cudaStreamGetCaptureInfo(stream_, &status), cudaSuccess);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &captured), cudaSuccess);
    cudaGraphNode_t step;
    ASSERT_EQ(cudaGraphAddChildGraphNode(&step, body, nullptr, 0, captured), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(captured), cudaSuccess);

    const int start[2] = {7, 0};
    ASSERT_EQ(cudaMemcpy(counters, start, sizeof start, cudaMemcpyHostToDevice), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);
    ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
    int result[2] = {};
    ASSERT_EQ(cudaMemcpy(result, counters, sizeof result, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(result[0], 0);
    EXPECT_EQ(result[1], 7);
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaFree(counters), cudaSuccess);
}
#endif

// One Jacobi sweep of -u'' = 1 on `points` interior points, u = 0 outside.
__global__ void jacobi_kf(const float* u, float* next, float h2, int points) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i >= points) return;
    const float left = i > 0 ? u[i - 1] : 0.0f;
    const float right = i + 1 < points ? u[i + 1] : 0.0f;
    next[i] = 0.5f * (left + right + h2);
}

// The largest |(-u'' - 1)| h^2 over the points, by one thread.
__global__ void residual_kf(const float* u, float* residual, float h2, int points) {
    float largest = 0.0f;
    for (int i = 0; i < points; ++i) {
        const float left = i > 0 ? u[i - 1] : 0.0f;
        const float right = i + 1 < points ? u[i + 1] : 0.0f;
        largest = fmaxf(largest, fabsf(2.0f * u[i] - left - right - h2));
    }
    *residual = largest;
}

TEST_F(Graphs, JacobiIterationReplayedUntilConverged) {
    constexpr int points = 16;
    constexpr int sweeps_per_graph = 50;
    const float h = 1.0f / (points + 1);
    const float h2 = h * h;
    float* other = nullptr;
    float* residual = nullptr;
    ASSERT_EQ(cudaMalloc(&other, points * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&residual, sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemset(device_, 0, points * sizeof(float)), cudaSuccess);

    cudaGraph_t graph = nullptr;
    ASSERT_EQ(cudaStreamBeginCapture(stream_, cudaStreamCaptureModeGlobal), cudaSuccess);
    for (int k = 0; k < sweeps_per_graph; k += 2) {
        QIRCU_LAUNCH_EX(jacobi_kf, 1, points, 0, stream_, device_, other, h2, points);
        QIRCU_LAUNCH_EX(jacobi_kf, 1, points, 0, stream_, other, device_, h2, points);
    }
    QIRCU_LAUNCH_EX(residual_kf, 1, 1, 0, stream_, device_, residual, h2, points);
    ASSERT_EQ(cudaStreamEndCapture(stream_, &graph), cudaSuccess);
    cudaGraphExec_t exec = nullptr;
    ASSERT_EQ(cudaGraphInstantiate(&exec, graph, 0), cudaSuccess);

    float last = 1.0f;
    int replays = 0;
    while (last > 1e-6f && replays < 100) {
        ASSERT_EQ(cudaGraphLaunch(exec, stream_), cudaSuccess);
        ASSERT_EQ(cudaStreamSynchronize(stream_), cudaSuccess);
        float current = 0.0f;
        ASSERT_EQ(cudaMemcpy(&current, residual, sizeof current, cudaMemcpyDeviceToHost), cudaSuccess);
        ASSERT_LT(current, last) << "replay " << replays;
        last = current;
        ++replays;
    }
    EXPECT_LE(last, 1e-6f);
    std::vector<float> u(points);
    ASSERT_EQ(cudaMemcpy(u.data(), device_, points * sizeof(float), cudaMemcpyDeviceToHost), cudaSuccess);
    // The discrete solution: u_i = h^2 i (points + 1 - i) / 2, for i = 1..points.
    for (int i = 0; i < points; ++i) EXPECT_NEAR(u[i], 0.5f * h2 * (i + 1) * (points - i), 1e-4f) << i;
    EXPECT_EQ(cudaGraphExecDestroy(exec), cudaSuccess);
    EXPECT_EQ(cudaGraphDestroy(graph), cudaSuccess);
    EXPECT_EQ(cudaFree(residual), cudaSuccess);
    EXPECT_EQ(cudaFree(other), cudaSuccess);
}

}  // namespace
