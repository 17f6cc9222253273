// Kernel nodes: how a node keeps a kernel named by its address and the
// arguments read through kernelParams, and the calls on kernel nodes.
#include "graph_state.hpp"
#include "tuning.hpp"

#include <shared_mutex>

namespace qircu_hostrt {
namespace {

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

}  // namespace

cudaError_t check_launch_geometry(dim3 grid, dim3 block, std::size_t shared_bytes) {
    if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0 ||
        grid.x > tuning::max_grid_x || grid.y > tuning::max_grid_yz || grid.z > tuning::max_grid_yz ||
        block.x > tuning::max_threads_per_block || block.y > tuning::max_threads_per_block ||
        block.z > tuning::max_block_z || std::uint64_t(block.x) * block.y * block.z > tuning::max_threads_per_block)
        return cudaErrorInvalidConfiguration;
    return shared_bytes > dynamic_shared_limit() ? cudaErrorInvalidValue : cudaSuccess;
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

}  // namespace qircu_hostrt

using qircu_hostrt::fail;
namespace hr = qircu_hostrt;

cudaError_t cudaGraphAddKernelNode(cudaGraphNode_t* pGraphNode, cudaGraph_t graph, const cudaGraphNode_t* pDependencies,
                                   size_t numDependencies, const cudaKernelNodeParams* pNodeParams) {
    if (pNodeParams == nullptr) return fail(cudaErrorInvalidValue);
    hr::node_work work;
    const cudaError_t err = hr::kernel_work(*pNodeParams, work);
    if (err != cudaSuccess) return fail(err);
    return hr::add_node(pGraphNode, graph, pDependencies, numDependencies, std::move(work));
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

cudaError_t cudaGraphExecKernelNodeSetParams(cudaGraphExec_t hGraphExec, cudaGraphNode_t node,
                                             const cudaKernelNodeParams* pNodeParams) {
    if (pNodeParams == nullptr) return fail(cudaErrorInvalidValue);
    return hr::set_exec_work(hGraphExec, node, cudaGraphNodeTypeKernel, [&](hr::node_work& work) {
        const void* kernel = work.kernel->function();
        if (kernel != nullptr && kernel != pNodeParams->func) return cudaErrorInvalidValue;
        return hr::kernel_work(*pNodeParams, work);
    });
}
