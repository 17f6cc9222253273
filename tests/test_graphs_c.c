/* The graph calls as a C program calls them: the C forms that take no edge
 * data, capture into a graph and instantiation with params. */
#include <cuda_runtime_api.h>

int c_program_graph_edges(void);

/* Builds first -> second, captures nothing into the graph after second, and
 * instantiates it: the number of edges, or -1 where a call fails. */
int c_program_graph_edges(void) {
    cudaGraph_t graph = NULL;
    cudaGraphNode_t first, second, found;
    cudaStream_t stream = NULL;
    cudaGraphInstantiateParams params;
    cudaGraphExec_t exec = NULL;
    size_t edges = 0, dependencies = 1;
    int result = -1;
    if (cudaGraphCreate(&graph, 0) != cudaSuccess) return -1;
    if (cudaGraphAddEmptyNode(&first, graph, NULL, 0) == cudaSuccess &&
        cudaGraphAddEmptyNode(&second, graph, NULL, 0) == cudaSuccess &&
        cudaGraphAddDependencies(graph, &first, &second, 1) == cudaSuccess &&
        cudaGraphGetEdges(graph, NULL, NULL, &edges) == cudaSuccess &&
        cudaGraphNodeGetDependencies(second, &found, &dependencies) == cudaSuccess && found == first &&
        cudaStreamCreate(&stream) == cudaSuccess &&
        cudaStreamBeginCaptureToGraph(stream, graph, &second, NULL, 1, cudaStreamCaptureModeGlobal) == cudaSuccess &&
        cudaStreamUpdateCaptureDependencies(stream, &second, 1, cudaStreamSetCaptureDependencies) == cudaSuccess &&
        cudaStreamEndCapture(stream, &graph) == cudaSuccess) {
        params.flags = 0;
        params.uploadStream = stream;
        if (cudaGraphInstantiateWithParams(&exec, graph, &params) == cudaSuccess &&
            params.result_out == cudaGraphInstantiateSuccess && cudaGraphLaunch(exec, stream) == cudaSuccess &&
            cudaStreamSynchronize(stream) == cudaSuccess)
            result = (int)edges;
    }
    if (exec != NULL) cudaGraphExecDestroy(exec);
    if (stream != NULL) cudaStreamDestroy(stream);
    cudaGraphDestroy(graph);
    return result;
}
