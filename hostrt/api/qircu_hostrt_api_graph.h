/// @file
/// CUDA graphs: stream capture, graphs built node by node, their executable
/// instances, conditional nodes and graph memory.
///
/// An executable graph runs on the host thread that launches it, its nodes one
/// after the other in an order that their dependencies allow; each kernel node
/// runs its grid on the worker threads. Launches of one executable graph are
/// ordered after each other, as CUDA orders them; different graphs run
/// independently.
///
/// A kernel node names its kernel by an untyped pointer: the stand-in can call
/// it with `kernelParams` only when a C++ form has met the kernel before
/// (cudaLaunchKernel, cudaFuncGetAttributes and the other calls that take the
/// kernel as itself); otherwise the node is refused with
/// cudaErrorInvalidDeviceFunction. Launches captured from a stream need no
/// such introduction.
#ifndef QIRCU_HOSTRT_API_GRAPH_H
#define QIRCU_HOSTRT_API_GRAPH_H

#include "qircu_hostrt_api_memory_pitched.h"
#include "qircu_hostrt_api_memory_pool.h"
#include "qircu_hostrt_api_stream.h"
#include "qircu_hostrt_vector_types.h"

struct CUgraph_st;
struct CUgraphNode_st;
struct CUgraphExec_st;
typedef struct CUgraph_st* cudaGraph_t;          ///< a graph
typedef struct CUgraphNode_st* cudaGraphNode_t;  ///< a node of a graph
typedef struct CUgraphExec_st* cudaGraphExec_t;  ///< an executable graph
typedef unsigned long long cudaGraphConditionalHandle;  ///< the condition of conditional nodes
struct CUuserObject_st;
typedef struct CUuserObject_st* cudaUserObject_t;  ///< a user object: a pointer and its destructor, counted

/// Whether a stream is capturing.
enum cudaStreamCaptureStatus {
    cudaStreamCaptureStatusNone = 0,         ///< not capturing
    cudaStreamCaptureStatusActive = 1,       ///< capturing
    cudaStreamCaptureStatusInvalidated = 2,  ///< capturing, but an error spoilt the capture
};
typedef enum cudaStreamCaptureStatus cudaStreamCaptureStatus;  ///< C callers name it without enum

/// Which calls a capture forbids, and to whom.
enum cudaStreamCaptureMode {
    cudaStreamCaptureModeGlobal = 0,       ///< unsafe calls fail on every thread
    cudaStreamCaptureModeThreadLocal = 1,  ///< unsafe calls fail on the capturing thread
    cudaStreamCaptureModeRelaxed = 2,      ///< unsafe calls are allowed
};
typedef enum cudaStreamCaptureMode cudaStreamCaptureMode;  ///< C callers name it without enum

/// The kinds of graph nodes, with the runtime's numbers.
enum cudaGraphNodeType {
    cudaGraphNodeTypeKernel = 0,
    cudaGraphNodeTypeMemcpy = 1,
    cudaGraphNodeTypeMemset = 2,
    cudaGraphNodeTypeHost = 3,
    cudaGraphNodeTypeGraph = 4,
    cudaGraphNodeTypeEmpty = 5,
    cudaGraphNodeTypeWaitEvent = 6,
    cudaGraphNodeTypeEventRecord = 7,
    cudaGraphNodeTypeExtSemaphoreSignal = 8,
    cudaGraphNodeTypeExtSemaphoreWait = 9,
    cudaGraphNodeTypeMemAlloc = 10,
    cudaGraphNodeTypeMemFree = 11,
    cudaGraphNodeTypeConditional = 13,
    cudaGraphNodeTypeCount = 14,
};
typedef enum cudaGraphNodeType cudaGraphNodeType;  ///< C callers name it without enum

/// Why cudaGraphExecUpdate could not update an executable graph.
enum cudaGraphExecUpdateResult {
    cudaGraphExecUpdateSuccess = 0x0,
    cudaGraphExecUpdateError = 0x1,
    cudaGraphExecUpdateErrorTopologyChanged = 0x2,
    cudaGraphExecUpdateErrorNodeTypeChanged = 0x3,
    cudaGraphExecUpdateErrorFunctionChanged = 0x4,
    cudaGraphExecUpdateErrorParametersChanged = 0x5,
    cudaGraphExecUpdateErrorNotSupported = 0x6,
    cudaGraphExecUpdateErrorUnsupportedFunctionChange = 0x7,
    cudaGraphExecUpdateErrorAttributesChanged = 0x8,
};
typedef enum cudaGraphExecUpdateResult cudaGraphExecUpdateResult;  ///< C callers name it without enum

/// The outcome of cudaGraphExecUpdate and the node it failed at.
struct cudaGraphExecUpdateResultInfo {
    enum cudaGraphExecUpdateResult result;  ///< success or why not
    cudaGraphNode_t errorNode;              ///< the node of the new graph that could not be updated
    cudaGraphNode_t errorFromNode;          ///< when an edge into it differs, the node of the new graph it comes from
};
typedef struct cudaGraphExecUpdateResultInfo cudaGraphExecUpdateResultInfo;  ///< C callers name it without struct

///@{
/// Flags of cudaGraphInstantiate, with the runtime's values.
#define cudaGraphInstantiateFlagAutoFreeOnLaunch 1
#define cudaGraphInstantiateFlagUpload 2
#define cudaGraphInstantiateFlagDeviceLaunch 4
#define cudaGraphInstantiateFlagUseNodePriority 8
///@}

/// What cudaGraphDebugDotPrint is asked to add; the stand-in writes the same
/// picture (kinds, edges, bodies) whatever the flags.
enum cudaGraphDebugDotFlags {
    cudaGraphDebugDotFlagsVerbose = 1 << 0,
    cudaGraphDebugDotFlagsKernelNodeParams = 1 << 2,
    cudaGraphDebugDotFlagsMemcpyNodeParams = 1 << 3,
    cudaGraphDebugDotFlagsMemsetNodeParams = 1 << 4,
    cudaGraphDebugDotFlagsHostNodeParams = 1 << 5,
    cudaGraphDebugDotFlagsEventNodeParams = 1 << 6,
    cudaGraphDebugDotFlagsExtSemasSignalNodeParams = 1 << 7,
    cudaGraphDebugDotFlagsExtSemasWaitNodeParams = 1 << 8,
    cudaGraphDebugDotFlagsKernelNodeAttributes = 1 << 9,
    cudaGraphDebugDotFlagsHandles = 1 << 10,
    cudaGraphDebugDotFlagsConditionalNodeParams = 1 << 15,
};
typedef enum cudaGraphDebugDotFlags cudaGraphDebugDotFlags;  ///< C callers name it without enum

/// Flags of cudaUserObjectCreate: the one there is must be given.
enum cudaUserObjectFlags {
    cudaUserObjectNoDestructorSync = 0x1,  ///< no CUDA call waits for the destructor
};
typedef enum cudaUserObjectFlags cudaUserObjectFlags;  ///< C callers name it without enum

/// Flags of cudaGraphRetainUserObject.
enum cudaUserObjectRetainFlags {
    cudaGraphUserObjectMove = 0x1,  ///< the graph takes the caller's references instead of new ones
};
typedef enum cudaUserObjectRetainFlags cudaUserObjectRetainFlags;  ///< C callers name it without enum

/// Flag of cudaGraphConditionalHandleCreate: the condition takes its default
/// value at the start of every launch.
#define cudaGraphCondAssignDefault 1

/// The kinds of conditional nodes.
enum cudaGraphConditionalNodeType {
    cudaGraphCondTypeIf = 0,     ///< the body runs once when the condition is non-zero
    cudaGraphCondTypeWhile = 1,  ///< the body runs again and again while the condition is non-zero
    cudaGraphCondTypeSwitch = 2, ///< body n runs when the condition is n
};
typedef enum cudaGraphConditionalNodeType cudaGraphConditionalNodeType;  ///< C callers name it without enum

/// What the memory of graphs amounts to, per device.
enum cudaGraphMemAttributeType {
    cudaGraphMemAttrUsedMemCurrent = 0x0,      ///< bytes allocated by alloc nodes and not yet freed
    cudaGraphMemAttrUsedMemHigh = 0x1,         ///< its high watermark; set only to 0, which resets it
    cudaGraphMemAttrReservedMemCurrent = 0x2,  ///< bytes reserved for the alloc nodes of live graphs
    cudaGraphMemAttrReservedMemHigh = 0x3,     ///< its high watermark; set only to 0, which resets it
};
typedef enum cudaGraphMemAttributeType cudaGraphMemAttributeType;  ///< C callers name it without enum

/// Who may access an allocation.
enum cudaMemAccessFlags {
    cudaMemAccessFlagsProtNone = 0,
    cudaMemAccessFlagsProtRead = 1,
    cudaMemAccessFlagsProtReadWrite = 3,
};
typedef enum cudaMemAccessFlags cudaMemAccessFlags;  ///< C callers name it without enum

/// Access of one place to an allocation.
struct cudaMemAccessDesc {
    struct cudaMemLocation location;  ///< the place
    enum cudaMemAccessFlags flags;    ///< its access
};
typedef struct cudaMemAccessDesc cudaMemAccessDesc;  ///< C callers name it without struct

/// A kernel node: the kernel, its grid and its arguments (`extra` must be null).
struct cudaKernelNodeParams {
    void* func;                   ///< the kernel
    dim3 gridDim;                 ///< blocks
    dim3 blockDim;                ///< threads per block
    unsigned int sharedMemBytes;  ///< dynamic shared memory per block
    void** kernelParams;          ///< pointers to the arguments, one per parameter
    void** extra;                 ///< must be null
};
typedef struct cudaKernelNodeParams cudaKernelNodeParams;  ///< C callers name it without struct

/// A kernel node as cudaGraphNodeParams holds it.
struct cudaKernelNodeParamsV2 {
    void* func;                   ///< the kernel
    dim3 gridDim;                 ///< blocks
    dim3 blockDim;                ///< threads per block
    unsigned int sharedMemBytes;  ///< dynamic shared memory per block
    void** kernelParams;          ///< pointers to the arguments, one per parameter
    void** extra;                 ///< must be null
};
typedef struct cudaKernelNodeParamsV2 cudaKernelNodeParamsV2;  ///< C callers name it without struct

/// A memset node: `height` rows of `width` elements of elementSize (1, 2 or
/// 4) bytes, `pitch` bytes apart, set to `value`.
struct cudaMemsetParams {
    void* dst;                 ///< first element
    size_t pitch;              ///< bytes from one row to the next; unused for one row
    unsigned int value;        ///< the value, of elementSize bytes
    unsigned int elementSize;  ///< 1, 2 or 4
    size_t width;              ///< elements in a row
    size_t height;             ///< rows
};
typedef struct cudaMemsetParams cudaMemsetParams;      ///< C callers name it without struct
typedef struct cudaMemsetParams cudaMemsetParamsV2;    ///< a memset node as cudaGraphNodeParams holds it

/// A host node: fn(userData).
struct cudaHostNodeParams {
    cudaHostFn_t fn;  ///< the function
    void* userData;   ///< what it receives
};
typedef struct cudaHostNodeParams cudaHostNodeParams;    ///< C callers name it without struct
typedef struct cudaHostNodeParams cudaHostNodeParamsV2;  ///< a host node as cudaGraphNodeParams holds it

/// A memory allocation node: `bytesize` bytes of device memory; dptr is its
/// address, set by the call that adds the node.
struct cudaMemAllocNodeParams {
    struct cudaMemPoolProps poolProps;           ///< a pinned allocation on a device
    const struct cudaMemAccessDesc* accessDescs; ///< access of other devices
    size_t accessDescCount;                      ///< entries of accessDescs
    size_t bytesize;                             ///< bytes, more than 0
    void* dptr;                                  ///< out: the address
};
typedef struct cudaMemAllocNodeParams cudaMemAllocNodeParams;  ///< C callers name it without struct

/// A memcpy node as cudaGraphNodeParams holds it.
struct cudaMemcpyNodeParams {
    int flags;                            ///< must be 0
    int reserved[3];                      ///< must be 0
    struct cudaMemcpy3DParms copyParams;  ///< the copy
};
typedef struct cudaMemcpyNodeParams cudaMemcpyNodeParams;  ///< C callers name it without struct

/// A child graph node: the graph is copied into the node.
struct cudaChildGraphNodeParams {
    cudaGraph_t graph;  ///< the graph
};
typedef struct cudaChildGraphNodeParams cudaChildGraphNodeParams;  ///< C callers name it without struct

/// An event record node.
struct cudaEventRecordNodeParams {
    cudaEvent_t event;  ///< the event
};
typedef struct cudaEventRecordNodeParams cudaEventRecordNodeParams;  ///< C callers name it without struct

/// An event wait node.
struct cudaEventWaitNodeParams {
    cudaEvent_t event;  ///< the event
};
typedef struct cudaEventWaitNodeParams cudaEventWaitNodeParams;  ///< C callers name it without struct

/// A memory free node.
struct cudaMemFreeNodeParams {
    void* dptr;  ///< an address that an alloc node returned
};
typedef struct cudaMemFreeNodeParams cudaMemFreeNodeParams;  ///< C callers name it without struct

/// A conditional node; the call that adds it creates its body graphs.
struct cudaConditionalNodeParams {
    cudaGraphConditionalHandle handle;       ///< from cudaGraphConditionalHandleCreate on the same graph
    enum cudaGraphConditionalNodeType type;  ///< if, while or switch
    unsigned int size;                       ///< bodies: 1 for while, 1 or 2 for if, at least 1 for switch
    cudaGraph_t* phGraph_out;                ///< out: the bodies, owned by the node
};
typedef struct cudaConditionalNodeParams cudaConditionalNodeParams;  ///< C callers name it without struct

/// Any node, for cudaGraphAddNode: `type` tells which member holds it.
struct cudaGraphNodeParams {
    enum cudaGraphNodeType type;  ///< the kind of node
    int reserved0[3];             ///< must be 0
    /// The parameters of the kind.
    union {
        long long reserved1[29];                      ///< the union's size
        struct cudaKernelNodeParamsV2 kernel;         ///< cudaGraphNodeTypeKernel
        struct cudaMemcpyNodeParams memcpy;           ///< cudaGraphNodeTypeMemcpy
        struct cudaMemsetParams memset;               ///< cudaGraphNodeTypeMemset
        struct cudaHostNodeParams host;               ///< cudaGraphNodeTypeHost
        struct cudaChildGraphNodeParams graph;        ///< cudaGraphNodeTypeGraph
        struct cudaEventWaitNodeParams eventWait;     ///< cudaGraphNodeTypeWaitEvent
        struct cudaEventRecordNodeParams eventRecord; ///< cudaGraphNodeTypeEventRecord
        struct cudaMemAllocNodeParams alloc;          ///< cudaGraphNodeTypeMemAlloc
        struct cudaMemFreeNodeParams free;            ///< cudaGraphNodeTypeMemFree
        struct cudaConditionalNodeParams conditional; ///< cudaGraphNodeTypeConditional
    };
    long long reserved2;  ///< must be 0
};
typedef struct cudaGraphNodeParams cudaGraphNodeParams;  ///< C callers name it without struct

/// Which part of the upstream node an edge waits for (from_port), as kernel
/// nodes define them; other nodes have the default port alone.
#define cudaGraphKernelNodePortDefault 0          ///< the kernel has finished
#define cudaGraphKernelNodePortProgrammatic 1     ///< every block triggered or finished; programmatic edges only
#define cudaGraphKernelNodePortLaunchCompletion 2 ///< every block has begun

/// The kinds of edges.
enum cudaGraphDependencyType_enum {
    cudaGraphDependencyTypeDefault = 0,      ///< full completion of the upstream node
    cudaGraphDependencyTypeProgrammatic = 1, ///< between kernel nodes, from a programmatic or launch completion port
};
typedef enum cudaGraphDependencyType_enum cudaGraphDependencyType;  ///< as CUDA names it

/// What an edge means; all zero is an ordinary edge. The stand-in runs the
/// downstream node after the upstream one has finished whatever the port: a
/// programmatic edge allows overlap, it never requires it.
struct cudaGraphEdgeData_st {
    unsigned char from_port;    ///< cudaGraphKernelNodePort* of a kernel node, 0 for others
    unsigned char to_port;      ///< must be 0
    unsigned char type;         ///< a cudaGraphDependencyType
    unsigned char reserved[5];  ///< must be 0
};
typedef struct cudaGraphEdgeData_st cudaGraphEdgeData;  ///< as CUDA names it

/// How cudaStreamUpdateCaptureDependencies treats the nodes it is given.
enum cudaStreamUpdateCaptureDependenciesFlags {
    cudaStreamAddCaptureDependencies = 0x0,  ///< added to the stream's dependencies
    cudaStreamSetCaptureDependencies = 0x1,  ///< replace them
};
typedef enum cudaStreamUpdateCaptureDependenciesFlags cudaStreamUpdateCaptureDependenciesFlags;  ///< C callers name it without enum

/// Why cudaGraphInstantiateWithParams could not instantiate a graph.
enum cudaGraphInstantiateResult {
    cudaGraphInstantiateSuccess = 0,
    cudaGraphInstantiateError = 1,                        ///< see the returned error
    cudaGraphInstantiateInvalidStructure = 2,             ///< a cycle; errNode_out is on it
    cudaGraphInstantiateNodeOperationNotSupported = 3,
    cudaGraphInstantiateMultipleDevicesNotSupported = 4,
    cudaGraphInstantiateConditionalHandleUnused = 5,
};
typedef enum cudaGraphInstantiateResult cudaGraphInstantiateResult;  ///< C callers name it without enum

/// Parameters and outcome of cudaGraphInstantiateWithParams.
struct cudaGraphInstantiateParams_st {
    unsigned long long flags;               ///< cudaGraphInstantiateFlag*
    cudaStream_t uploadStream;              ///< with cudaGraphInstantiateFlagUpload: where to upload
    cudaGraphNode_t errNode_out;            ///< out: the node at fault, or null
    cudaGraphInstantiateResult result_out;  ///< out: success or why not
};
typedef struct cudaGraphInstantiateParams_st cudaGraphInstantiateParams;  ///< as CUDA names it

QIRCU_HOSTRT_BEGIN_C

///@{
/// Stream capture. Work issued to a capturing stream becomes nodes of the
/// capture's graph instead of running. The legacy default stream cannot
/// capture (cudaErrorStreamCaptureUnsupported); a stream that captures already
/// is an illegal state. An event recorded in a capturing stream and waited on
/// by another stream pulls that stream into the capture; cudaStreamEndCapture
/// on the stream that began it returns the graph, or
/// cudaErrorStreamCaptureUnjoined (no graph) when a stream drawn in has work
/// that the origin stream does not wait for, and cudaErrorStreamCaptureInvalidated
/// when a call spoilt the capture. Every stream of the capture then leaves it.
cudaError_t cudaStreamBeginCapture(cudaStream_t stream, enum cudaStreamCaptureMode mode);
cudaError_t cudaStreamEndCapture(cudaStream_t stream, cudaGraph_t* pGraph);
cudaError_t cudaStreamIsCapturing(cudaStream_t stream, enum cudaStreamCaptureStatus* pCaptureStatus);
///@}
/// Capture into an existing graph (a conditional node's body, say): the
/// stream's first node depends on `dependencies` (nodes of `graph`, no
/// repeats, edges as `dependencyData` says, or ordinary ones when it is null),
/// and cudaStreamEndCapture returns `graph` itself. The graph stays the
/// caller's when the capture fails.
cudaError_t cudaStreamBeginCaptureToGraph(cudaStream_t stream, cudaGraph_t graph, const cudaGraphNode_t* dependencies,
                                          const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                                          enum cudaStreamCaptureMode mode);
/// Adds nodes of the capture's graph to the dependencies of a capturing
/// stream's next node, or replaces them (flags cudaStreamSetCaptureDependencies);
/// cudaErrorIllegalState when the stream does not capture. A node dropped here
/// need not be joined at the end of the capture.
cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                size_t numDependencies, unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
///@{
/// The stream's capture status and, while it captures, the capture's unique
/// id, its graph and the nodes that the stream's next work will depend on
/// (valid until the next call on the stream). Every out pointer but the
/// status may be null; asking for the nodes without their edge data (the
/// C++ overload below gives it) while an edge is not an ordinary one is
/// cudaErrorLossyQuery.
cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, enum cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out QIRCU_HOSTRT_DEFAULT(0),
                                     cudaGraph_t* graph_out QIRCU_HOSTRT_DEFAULT(0),
                                     const cudaGraphNode_t** dependencies_out QIRCU_HOSTRT_DEFAULT(0),
                                     size_t* numDependencies_out QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaStreamGetCaptureInfo_v2(cudaStream_t stream, enum cudaStreamCaptureStatus* captureStatus_out,
                                        unsigned long long* id_out QIRCU_HOSTRT_DEFAULT(0),
                                        cudaGraph_t* graph_out QIRCU_HOSTRT_DEFAULT(0),
                                        const cudaGraphNode_t** dependencies_out QIRCU_HOSTRT_DEFAULT(0),
                                        size_t* numDependencies_out QIRCU_HOSTRT_DEFAULT(0));
///@}
/// Swaps the calling thread's capture mode with *mode; the thread's mode
/// decides whether its unsafe calls (cudaMalloc, synchronous copies, device
/// and stream synchronisation) are refused while captures run.
cudaError_t cudaThreadExchangeStreamCaptureMode(enum cudaStreamCaptureMode* mode);

///@{
/// Graphs and their nodes. Flags must be 0. Nodes depend on the nodes
/// `pDependencies` lists (numDependencies of them, of the same graph, no
/// repeats). A child graph node copies its graph. Destroying a graph destroys
/// its nodes; executable graphs made from it live on.
cudaError_t cudaGraphCreate(cudaGraph_t* pGraph, unsigned int flags);
cudaError_t cudaGraphDestroy(cudaGraph_t graph);
cudaError_t cudaGraphClone(cudaGraph_t* pGraphClone, cudaGraph_t originalGraph);
cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const struct cudaKernelNodeParams* pNodeParams);
cudaError_t cudaGraphAddMemcpyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const struct cudaMemcpy3DParms* pCopyParams);
cudaError_t cudaGraphAddMemcpyNode1D(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, size_t numDependencies, void* dst,
                                     const void* src, size_t count, enum cudaMemcpyKind kind);
cudaError_t cudaGraphAddMemsetNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const struct cudaMemsetParams* pMemsetParams);
cudaError_t cudaGraphAddHostNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                 size_t numDependencies, const struct cudaHostNodeParams* pNodeParams);
cudaError_t cudaGraphAddEmptyNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                  size_t numDependencies);
cudaError_t cudaGraphAddChildGraphNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                       const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                       cudaGraph_t childGraph);
cudaError_t cudaGraphAddEventRecordNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                        const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                        cudaEvent_t event);
cudaError_t cudaGraphAddEventWaitNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                      const cudaGraphNode_t* pDependencies, size_t numDependencies, cudaEvent_t event);
cudaError_t cudaGraphAddMemAllocNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                     const cudaGraphNode_t* pDependencies, size_t numDependencies,
                                     struct cudaMemAllocNodeParams* nodeParams);
cudaError_t cudaGraphAddMemFreeNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph,
                                    const cudaGraphNode_t* pDependencies, size_t numDependencies, void* dptr);
cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                             size_t numDependencies, struct cudaGraphNodeParams* nodeParams);
cudaError_t cudaGraphDestroyNode(cudaGraphNode_t node);
///@}
///@{
/// Edges from[i] -> to[i]: adding an edge that exists, or removing one that
/// does not, is an invalid value.
cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     size_t numDependencies);
cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                        size_t numDependencies);
///@}
///@{
/// The nodes, root nodes and edges of a graph: with a null array, the count
/// alone; otherwise up to *count entries, the rest of the array nulled, and
/// *count set to the number there are.
cudaError_t cudaGraphGetNodes(cudaGraph_t graph, cudaGraphNode_t* nodes, size_t* numNodes);
cudaError_t cudaGraphGetRootNodes(cudaGraph_t graph, cudaGraphNode_t* pRootNodes, size_t* pNumRootNodes);
cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to, size_t* numEdges);
cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         size_t* pNumDependencies);
cudaError_t cudaGraphNodeGetDependentNodes(cudaGraphNode_t node, cudaGraphNode_t* pDependentNodes,
                                           size_t* pNumDependentNodes);
///@}
/// Writes `graph` to the file at `path` as Graphviz DOT: nodes by kind, edges
/// (with their data when not ordinary) and the graphs inside nodes as
/// clusters. cudaErrorOperatingSystem when the file cannot be written.
cudaError_t cudaGraphDebugDotPrint(cudaGraph_t graph, const char* path, unsigned int flags);
/// The kind of a node.
cudaError_t cudaGraphNodeGetType(cudaGraphNode_t node, enum cudaGraphNodeType* pType);
///@{
/// A kernel node's parameters. A captured launch's node reports a null func
/// when its kernel was named at a `<<<...>>>` site, which tells no address.
cudaError_t cudaGraphKernelNodeGetParams(cudaGraphNode_t node, struct cudaKernelNodeParams* pNodeParams);
cudaError_t cudaGraphKernelNodeSetParams(cudaGraphNode_t node, const struct cudaKernelNodeParams* pNodeParams);
///@}
///@{
/// The parameters of the other kinds of nodes. An alloc node reports its
/// pool properties, size and address, not the access descriptors it was
/// given; a free node writes its address to *(void**)dptr_out.
cudaError_t cudaGraphMemcpyNodeGetParams(cudaGraphNode_t node, struct cudaMemcpy3DParms* pNodeParams);
cudaError_t cudaGraphMemcpyNodeSetParams(cudaGraphNode_t node, const struct cudaMemcpy3DParms* pNodeParams);
cudaError_t cudaGraphMemcpyNodeSetParams1D(cudaGraphNode_t node, void* dst, const void* src, size_t count,
                                           enum cudaMemcpyKind kind);
cudaError_t cudaGraphMemsetNodeGetParams(cudaGraphNode_t node, struct cudaMemsetParams* pNodeParams);
cudaError_t cudaGraphMemsetNodeSetParams(cudaGraphNode_t node, const struct cudaMemsetParams* pNodeParams);
cudaError_t cudaGraphHostNodeGetParams(cudaGraphNode_t node, struct cudaHostNodeParams* pNodeParams);
cudaError_t cudaGraphHostNodeSetParams(cudaGraphNode_t node, const struct cudaHostNodeParams* pNodeParams);
cudaError_t cudaGraphEventRecordNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out);
cudaError_t cudaGraphEventRecordNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event);
cudaError_t cudaGraphEventWaitNodeGetEvent(cudaGraphNode_t node, cudaEvent_t* event_out);
cudaError_t cudaGraphEventWaitNodeSetEvent(cudaGraphNode_t node, cudaEvent_t event);
cudaError_t cudaGraphMemAllocNodeGetParams(cudaGraphNode_t node, struct cudaMemAllocNodeParams* params_out);
/// The graph inside a child graph node, not a copy: nodes added to it belong
/// to the node; cudaGraphDestroy refuses it.
cudaError_t cudaGraphChildGraphNodeGetGraph(cudaGraphNode_t node, cudaGraph_t* pGraph);
cudaError_t cudaGraphMemFreeNodeGetParams(cudaGraphNode_t node, void* dptr_out);
///@}
/// New parameters for a kernel, memcpy, memset, host, event or empty node;
/// `type` must be the node's kind. Other kinds are an invalid value.
cudaError_t cudaGraphNodeSetParams(cudaGraphNode_t node, struct cudaGraphNodeParams* nodeParams);
/// The node of a clone of its graph (the graphs inside its nodes included)
/// that was copied from `originalNode`.
cudaError_t cudaGraphNodeFindInClone(cudaGraphNode_t* pNode, cudaGraphNode_t originalNode, cudaGraph_t clonedGraph);

///@{
/// Executable graphs. Instantiation refuses a graph with a cycle
/// (cudaErrorInvalidValue), unknown flags and cudaGraphInstantiateFlagUpload
/// (which needs cudaGraphInstantiateWithParams) and, for a graph with memory
/// nodes, a second executable graph while the first lives. A launch on a
/// capturing stream becomes a child graph node of the capture.
cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                 unsigned long long flags QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaGraphInstantiateWithFlags(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                          unsigned long long flags QIRCU_HOSTRT_DEFAULT(0));
/// Instantiation with cudaGraphInstantiateFlagUpload allowed (uploadStream
/// must then be a valid stream); the outcome, and the node on a cycle, in
/// *instantiateParams.
cudaError_t cudaGraphInstantiateWithParams(cudaGraphExec_t* pGraphExec, cudaGraph_t graph,
                                           cudaGraphInstantiateParams* instantiateParams);
cudaError_t cudaGraphLaunch(cudaGraphExec_t graphExec, cudaStream_t stream);
cudaError_t cudaGraphUpload(cudaGraphExec_t graphExec, cudaStream_t stream);
cudaError_t cudaGraphExecDestroy(cudaGraphExec_t graphExec);
///@}
/// Takes the parameters of `graph` into `hGraphExec` when both have the same
/// topology and node kinds, kernels the same functions and memory nodes the
/// same allocations; otherwise cudaErrorGraphExecUpdateFailure, with the
/// reason and the nodes in *resultInfo and the executable graph unchanged.
cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph,
                                struct cudaGraphExecUpdateResultInfo* resultInfo);
///@{
/// New parameters for one node of an executable graph (`node` is the node of
/// the graph it was instantiated from); the kernel must stay the same.
cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const struct cudaKernelNodeParams* pNodeParams);
cudaError_t cudaGraphExecMemcpyNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const struct cudaMemcpy3DParms* pNodeParams);
cudaError_t cudaGraphExecMemcpyNodeSetParams1D(cudaGraphExec_t hGraphExec, cudaGraphNode_t node, void* dst,
                                               const void* src, size_t count, enum cudaMemcpyKind kind);
cudaError_t cudaGraphExecMemsetNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const struct cudaMemsetParams* pNodeParams);
cudaError_t cudaGraphExecHostNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                           const struct cudaHostNodeParams* pNodeParams);
cudaError_t cudaGraphExecEventRecordNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, cudaEvent_t event);
cudaError_t cudaGraphExecEventWaitNodeSetEvent(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, cudaEvent_t event);
cudaError_t cudaGraphExecNodeSetParams(cudaGraphExec_t graphExec, cudaGraphNode_t node,
                                       struct cudaGraphNodeParams* nodeParams);
/// The parameters of `childGraph`, which must have the shape of the graph in
/// the child graph node, for the node's copy in the executable graph.
cudaError_t cudaGraphExecChildGraphNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                                 cudaGraph_t childGraph);
///@}
///@{
/// Switches a kernel, memcpy or memset node of an executable graph off (it
/// then does nothing, as an empty node) and on again.
cudaError_t cudaGraphNodeSetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, unsigned int isEnabled);
cudaError_t cudaGraphNodeGetEnabled(cudaGraphExec_t hGraphExec, cudaGraphNode_t hNode, unsigned int* isEnabled);
///@}
/// The flags an executable graph was instantiated with.
cudaError_t cudaGraphExecGetFlags(cudaGraphExec_t graphExec, unsigned long long* flags);

///@{
/// User objects: `destroy(ptr)` runs when the last reference goes, whether
/// the caller's, a graph's or an executable graph's (a copy of a graph, an
/// executable graph among them, holds the graph's references too). Counts
/// must be at least 1; releasing more references than a graph holds is an
/// invalid value. The destructor runs on the thread that drops the last
/// reference and must not call the runtime.
cudaError_t cudaUserObjectCreate(cudaUserObject_t* object_out, void* ptr, cudaHostFn_t destroy,
                                 unsigned int initialRefcount, unsigned int flags);
cudaError_t cudaUserObjectRetain(cudaUserObject_t object, unsigned int count QIRCU_HOSTRT_DEFAULT(1));
cudaError_t cudaUserObjectRelease(cudaUserObject_t object, unsigned int count QIRCU_HOSTRT_DEFAULT(1));
cudaError_t cudaGraphRetainUserObject(cudaGraph_t graph, cudaUserObject_t object,
                                      unsigned int count QIRCU_HOSTRT_DEFAULT(1),
                                      unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaGraphReleaseUserObject(cudaGraph_t graph, cudaUserObject_t object,
                                       unsigned int count QIRCU_HOSTRT_DEFAULT(1));
///@}

/// A condition for the conditional nodes of `graph`; flags 0 or
/// cudaGraphCondAssignDefault.
cudaError_t cudaGraphConditionalHandleCreate(cudaGraphConditionalHandle* pHandle_out, cudaGraph_t graph,
                                             unsigned int defaultLaunchValue QIRCU_HOSTRT_DEFAULT(0),
                                             unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
/// Sets a condition from device code; the conditional node reads it when it
/// runs (a while node after each run of its body).
void cudaGraphSetConditional(cudaGraphConditionalHandle handle, unsigned int value);

///@{
/// Graph memory of a device: the attributes are 64-bit counts of bytes.
/// Memory that alloc nodes reserve is held until their graphs and executable
/// graphs are gone, so trimming has nothing to give back.
cudaError_t cudaDeviceGetGraphMemAttribute(int device, enum cudaGraphMemAttributeType attr, void* value);
cudaError_t cudaDeviceSetGraphMemAttribute(int device, enum cudaGraphMemAttributeType attr, void* value);
cudaError_t cudaDeviceGraphMemTrim(int device);
///@}

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)

///@{
/// The forms that CUDA's headers give C++ callers beside the C ones: edges
/// with their data (null data: ordinary edges; asking for edges without their
/// data while one is not ordinary is cudaErrorLossyQuery), instantiation with
/// an error node and log (which CUDA leaves untouched) and the update that
/// reports through two pointers (either may be null).
cudaError_t cudaGraphAddNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                             const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                             cudaGraphNodeParams* nodeParams);
cudaError_t cudaGraphAddDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                     const cudaGraphEdgeData* edgeData, size_t numDependencies);
cudaError_t cudaGraphRemoveDependencies(cudaGraph_t graph, const cudaGraphNode_t* from, const cudaGraphNode_t* to,
                                        const cudaGraphEdgeData* edgeData, size_t numDependencies);
cudaError_t cudaGraphGetEdges(cudaGraph_t graph, cudaGraphNode_t* from, cudaGraphNode_t* to,
                              cudaGraphEdgeData* edgeData, size_t* numEdges);
cudaError_t cudaGraphNodeGetDependencies(cudaGraphNode_t node, cudaGraphNode_t* pDependencies,
                                         cudaGraphEdgeData* edgeData, size_t* pNumDependencies);
cudaError_t cudaGraphNodeGetDependentNodes(cudaGraphNode_t node, cudaGraphNode_t* pDependentNodes,
                                           cudaGraphEdgeData* edgeData, size_t* pNumDependentNodes);
cudaError_t cudaStreamGetCaptureInfo(cudaStream_t stream, cudaStreamCaptureStatus* captureStatus_out,
                                     unsigned long long* id_out, cudaGraph_t* graph_out,
                                     const cudaGraphNode_t** dependencies_out, const cudaGraphEdgeData** edgeData_out,
                                     size_t* numDependencies_out);
cudaError_t cudaStreamUpdateCaptureDependencies(cudaStream_t stream, cudaGraphNode_t* dependencies,
                                                const cudaGraphEdgeData* dependencyData, size_t numDependencies,
                                                unsigned int flags = 0);
cudaError_t cudaGraphInstantiate(cudaGraphExec_t* pGraphExec, cudaGraph_t graph, cudaGraphNode_t* pErrorNode,
                                 char* pLogBuffer, size_t bufferSize);
cudaError_t cudaGraphExecUpdate(cudaGraphExec_t hGraphExec, cudaGraph_t hGraph, cudaGraphNode_t* hErrorNode_out,
                                cudaGraphExecUpdateResult* updateResult_out);
///@}

#include <array>
#include <memory>
#include <tuple>
#include <utility>

namespace qircu_hostrt {

struct launch_config;

template <typename Call, typename... Args>
void launch_call(const Call& call, const launch_config& config, Args&&... args);

/// A launch kept for a graph: the kernel and its arguments, launched with a
/// configuration each time the graph runs.
class kernel_closure {
public:
    virtual ~kernel_closure() = default;
    /// Launches the kernel with the kept arguments; cooperative: all blocks at once.
    virtual void launch(const launch_config& config, bool cooperative) const = 0;
    /// The kernel's address, null when the launch named it at a `<<<...>>>` site.
    virtual const void* function() const = 0;
    /// Pointers to the kept arguments, one per parameter.
    virtual void** arguments() const = 0;
};

/// The launch of a kernel named at a launch site, kept with copies of its arguments.
template <typename Call, typename... Stored>
class captured_call final : public kernel_closure {
public:
    /// Keeps a copy of the call and of the arguments.
    template <typename... Args>
    explicit captured_call(const Call& call, Args&&... args) : call_(call), arguments_(std::forward<Args>(args)...) {
        pointers_ = std::apply([](auto&... a) { return std::array<void*, sizeof...(Stored) + 1>{&a..., nullptr}; },
                               arguments_);
    }
    /// Launches through launch_call, as the site would have.
    void launch(const launch_config& config, bool) const override {
        std::apply([&](const Stored&... a) { launch_call(call_, config, a...); }, arguments_);
    }
    /// Unknown: the site named the kernel, not its address.
    const void* function() const override { return nullptr; }
    /// The kept arguments.
    void** arguments() const override { return const_cast<void**>(pointers_.data()); }

private:
    Call call_;
    std::tuple<Stored...> arguments_;
    std::array<void*, sizeof...(Stored) + 1> pointers_;
};

/// Keeps a kernel's arguments, read through `args` as its parameter types, for
/// later launches; null when an argument pointer is null.
using kernel_binder = std::shared_ptr<const kernel_closure> (*)(const void* func, void** args);

/// Teaches kernel nodes how to keep the arguments of `func`.
void remember_kernel_binder(const void* func, kernel_binder binder);

/// True while `stream` captures (invalidated captures included).
bool stream_capturing(cudaStream_t stream);

/// Records a launch on a capturing stream as a kernel node; an invalid
/// configuration becomes the last error instead.
void capture_launch(const launch_config& config, std::shared_ptr<const kernel_closure> closure,
                    bool cooperative = false);

/// Keeps a launch on a capturing stream for the capture (see launch_call).
template <typename Call, typename... Args>
void capture_call(const Call& call, const launch_config& config, Args&&... args) {
    capture_launch(config, std::make_shared<const captured_call<Call, std::decay_t<Args>...>>(
                               call, std::forward<Args>(args)...));
}

}  // namespace qircu_hostrt

#endif

#endif
