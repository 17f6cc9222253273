// Kernels known by their address, with their attributes, the launches and
// calls that name a kernel by its address, and the occupancy of the emulated
// device's multiprocessors.
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qircu_hostrt {
namespace {

struct kernel_settings {
    std::size_t max_dynamic_shared = tuning::shared_bytes_per_block;
    int carveout = cudaSharedmemCarveoutDefault;
    cudaFuncCache cache = cudaFuncCachePreferNone;
    cudaSharedMemConfig banks = cudaSharedMemBankSizeDefault;
    int non_portable_cluster_size = 0;
    int cluster_scheduling_policy = 0;
};

struct kernel_registry {
    std::mutex mutex;
    std::unordered_map<const void*, kernel_settings> kernels;
    // The largest max_dynamic_shared among the kernels, read by every launch.
    std::atomic<std::size_t> launch_shared_limit{tuning::shared_bytes_per_block};
};

kernel_registry& registry() {
    static kernel_registry r;
    return r;
}

// The registered kernels. Registration is what the program's code is, not
// state it made: the test controls' reset keeps it.
struct kernel_addresses {
    std::shared_mutex mutex;
    std::unordered_map<const void*, kernel_entry> entries;
};

// Never destroyed: launches may come from threads that outlive static destruction.
kernel_addresses& addresses() {
    static kernel_addresses& a = *new kernel_addresses;
    return a;
}

// The launch of a registered kernel, or null.
auto launcher_of(const void* func) -> decltype(kernel_entry::launch) {
    kernel_addresses& a = addresses();
    std::shared_lock<std::shared_mutex> lock(a.mutex);
    const auto it = a.entries.find(func);
    return it != a.entries.end() ? it->second.launch : nullptr;
}

cudaError_t launch_registered(const void* func, dim3 grid, dim3 block, void** args, std::size_t shared_bytes,
                              cudaStream_t stream, grid_kind kind) {
    const auto launch = func != nullptr ? launcher_of(func) : nullptr;
    if (launch == nullptr) return refuse_launch(cudaErrorInvalidDeviceFunction);
    return launch(func, launch_config{grid, block, shared_bytes, stream}, args, kind);
}

// The error of a kernel call for `func`: a null or unregistered address names no kernel.
cudaError_t check_kernel(const void* func) {
    return func != nullptr && launcher_of(func) != nullptr ? cudaSuccess : cudaErrorInvalidDeviceFunction;
}

kernel_settings settings_of(const void* func) {
    kernel_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.kernels.find(func);
    return found != r.kernels.end() ? found->second : kernel_settings{};
}

template <typename Update>
void update_settings(const void* func, Update update) {
    kernel_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    update(r.kernels[func]);
    std::size_t largest = tuning::shared_bytes_per_block;
    for (const auto& kernel : r.kernels) largest = std::max(largest, kernel.second.max_dynamic_shared);
    r.launch_shared_limit.store(largest);
}

std::size_t round_up(std::size_t n, std::size_t granularity) {
    return (n + granularity - 1) / granularity * granularity;
}

// Blocks that one multiprocessor holds, with kernels that declare no static
// shared memory and need no more registers than the device has.
int resident_blocks(unsigned int block_threads, std::size_t dynamic_shared, std::size_t dynamic_limit) {
    if (block_threads == 0 || block_threads > tuning::max_threads_per_block || dynamic_shared > dynamic_limit) return 0;
    const unsigned int block_warps =
        (block_threads + tuning::warp_allocation_granularity - 1) / tuning::warp_allocation_granularity;
    const unsigned int multiprocessor_warps =
        tuning::max_threads_per_multiprocessor / tuning::warp_allocation_granularity;
    std::size_t blocks = std::min(tuning::max_blocks_per_multiprocessor, multiprocessor_warps / block_warps);
    if (dynamic_shared > 0)
        blocks = std::min(blocks, tuning::shared_bytes_per_multiprocessor /
                                      round_up(dynamic_shared, tuning::shared_allocation_granularity));
    return static_cast<int>(blocks);
}

int multiprocessors() { return static_cast<int>(worker_pool::default_threads()); }

bool occupancy_flags_valid(unsigned int flags) {
    return (flags & ~static_cast<unsigned int>(cudaOccupancyDisableCachingOverride)) == 0;
}

}  // namespace

void register_kernel_address(const void* func, const kernel_entry& entry) {
    kernel_addresses& a = addresses();
    {
        std::shared_lock<std::shared_mutex> lock(a.mutex);
        if (a.entries.count(func) != 0) return;
    }
    {
        std::unique_lock<std::shared_mutex> lock(a.mutex);
        if (!a.entries.emplace(func, entry).second) return;
    }
    remember_kernel_binder(func, entry.bind);
}

std::size_t dynamic_shared_limit() { return registry().launch_shared_limit.load(std::memory_order_relaxed); }

int max_active_blocks_per_multiprocessor(unsigned int block_threads, std::size_t dynamic_shared_bytes) {
    return resident_blocks(block_threads, dynamic_shared_bytes, dynamic_shared_limit());
}

void reset_functions() {
    kernel_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.kernels.clear();
    r.launch_shared_limit.store(tuning::shared_bytes_per_block);
}

cudaError_t detail::potential_block_size(int* minGridSize, int* blockSize, const void* func,
                                         size_t (*shared_bytes)(const void*, int), const void* context,
                                         int block_size_limit, unsigned int flags) {
    if (minGridSize == nullptr || blockSize == nullptr) return fail(cudaErrorInvalidValue);
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    if (!occupancy_flags_valid(flags) || block_size_limit < 0) return fail(cudaErrorInvalidValue);
    const std::size_t dynamic_limit = settings_of(func).max_dynamic_shared;
    int largest = static_cast<int>(tuning::max_threads_per_block);
    if (block_size_limit > 0) largest = std::min(largest, block_size_limit);
    const int granularity = static_cast<int>(tuning::warp_allocation_granularity);
    int best_size = 0, best_blocks = 0;
    // From the largest block down, as a GPU's runtime searches; a limit that is
    // not a whole number of warps is tried as itself first.
    for (int size = largest; size > 0; size = (size - 1) / granularity * granularity) {
        const int blocks = resident_blocks(static_cast<unsigned int>(size), shared_bytes(context, size), dynamic_limit);
        if (blocks * size > best_blocks * best_size) {
            best_size = size;
            best_blocks = blocks;
        }
    }
    *blockSize = best_size;
    *minGridSize = best_blocks * multiprocessors();
    return cudaSuccess;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaFuncGetAttributes(cudaFuncAttributes* attr, const void* func) {
    if (attr == nullptr) return fail(cudaErrorInvalidValue);
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    const qircu_hostrt::kernel_settings s = qircu_hostrt::settings_of(func);
    namespace tuning = qircu_hostrt::tuning;
    *attr = cudaFuncAttributes{};
    attr->maxThreadsPerBlock = static_cast<int>(tuning::max_threads_per_block);
    attr->ptxVersion = tuning::compute_capability_major * 10 + tuning::compute_capability_minor;
    attr->binaryVersion = attr->ptxVersion;
    attr->maxDynamicSharedSizeBytes = static_cast<int>(s.max_dynamic_shared);
    attr->preferredShmemCarveout = s.carveout;
    attr->nonPortableClusterSizeAllowed = s.non_portable_cluster_size;
    attr->clusterSchedulingPolicyPreference = s.cluster_scheduling_policy;
    return cudaSuccess;
}

cudaError_t cudaFuncSetAttribute(const void* func, cudaFuncAttribute attr, int value) {
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    switch (attr) {
        case cudaFuncAttributeMaxDynamicSharedMemorySize:
            if (value < 0 || static_cast<std::size_t>(value) > qircu_hostrt::tuning::shared_bytes_per_block_optin)
                return fail(cudaErrorInvalidValue);
            qircu_hostrt::update_settings(func, [value](qircu_hostrt::kernel_settings& s) {
                s.max_dynamic_shared = static_cast<std::size_t>(value);
            });
            return cudaSuccess;
        case cudaFuncAttributePreferredSharedMemoryCarveout:
            if (value < cudaSharedmemCarveoutDefault || value > cudaSharedmemCarveoutMaxShared)
                return fail(cudaErrorInvalidValue);
            qircu_hostrt::update_settings(func, [value](qircu_hostrt::kernel_settings& s) { s.carveout = value; });
            return cudaSuccess;
        case cudaFuncAttributeNonPortableClusterSizeAllowed:
        case cudaFuncAttributeClusterSchedulingPolicyPreference:
            if (value < 0) return fail(cudaErrorInvalidValue);
            qircu_hostrt::update_settings(func, [attr, value](qircu_hostrt::kernel_settings& s) {
                (attr == cudaFuncAttributeNonPortableClusterSizeAllowed ? s.non_portable_cluster_size
                                                                        : s.cluster_scheduling_policy) = value;
            });
            return cudaSuccess;
        case cudaFuncAttributeRequiredClusterWidth:
        case cudaFuncAttributeRequiredClusterHeight:
        case cudaFuncAttributeRequiredClusterDepth:
            // Thread block clusters need compute capability 9.0.
            return fail(cudaErrorNotSupported);
        default:
            // cudaFuncAttributeClusterDimMustBeSet is read-only.
            return fail(cudaErrorInvalidValue);
    }
}

cudaError_t cudaFuncSetCacheConfig(const void* func, cudaFuncCache cacheConfig) {
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
        return fail(cudaErrorInvalidValue);
    qircu_hostrt::update_settings(func, [cacheConfig](qircu_hostrt::kernel_settings& s) { s.cache = cacheConfig; });
    return cudaSuccess;
}

cudaError_t cudaFuncSetSharedMemConfig(const void* func, cudaSharedMemConfig config) {
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
        return fail(cudaErrorInvalidValue);
    qircu_hostrt::update_settings(func, [config](qircu_hostrt::kernel_settings& s) { s.banks = config; });
    return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(int* numBlocks, const void* func, int blockSize,
                                                                   size_t dynamicSMemSize, unsigned int flags) {
    if (numBlocks == nullptr) return fail(cudaErrorInvalidValue);
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    if (blockSize <= 0 || !qircu_hostrt::occupancy_flags_valid(flags)) return fail(cudaErrorInvalidValue);
    *numBlocks = qircu_hostrt::resident_blocks(static_cast<unsigned int>(blockSize), dynamicSMemSize,
                                               qircu_hostrt::settings_of(func).max_dynamic_shared);
    return cudaSuccess;
}

cudaError_t cudaOccupancyMaxActiveBlocksPerMultiprocessor(int* numBlocks, const void* func, int blockSize,
                                                          size_t dynamicSMemSize) {
    return cudaOccupancyMaxActiveBlocksPerMultiprocessorWithFlags(numBlocks, func, blockSize, dynamicSMemSize,
                                                                  cudaOccupancyDefault);
}

cudaError_t cudaOccupancyAvailableDynamicSMemPerBlock(size_t* dynamicSmemSize, const void* func, int numBlocks,
                                                      int blockSize) {
    if (dynamicSmemSize == nullptr) return fail(cudaErrorInvalidValue);
    if (const cudaError_t unknown = qircu_hostrt::check_kernel(func)) return fail(unknown);
    if (numBlocks <= 0 || blockSize <= 0) return fail(cudaErrorInvalidValue);
    namespace tuning = qircu_hostrt::tuning;
    const std::size_t kernel_limit = qircu_hostrt::settings_of(func).max_dynamic_shared;
    if (qircu_hostrt::resident_blocks(static_cast<unsigned int>(blockSize), 0, kernel_limit) < numBlocks) {
        *dynamicSmemSize = 0;
        return cudaSuccess;
    }
    const std::size_t share = tuning::shared_bytes_per_multiprocessor / static_cast<std::size_t>(numBlocks) /
                              tuning::shared_allocation_granularity * tuning::shared_allocation_granularity;
    *dynamicSmemSize = std::min(share, kernel_limit);
    return cudaSuccess;
}

cudaError_t cudaLaunchKernel(const void* func, dim3 grid, dim3 block, void** args, size_t sharedMem,
                             cudaStream_t stream) {
    return qircu_hostrt::launch_registered(func, grid, block, args, sharedMem, stream, qircu_hostrt::grid_kind::plain);
}

cudaError_t cudaLaunchCooperativeKernel(const void* func, dim3 grid, dim3 block, void** args, size_t sharedMem,
                                        cudaStream_t stream) {
    return qircu_hostrt::launch_registered(func, grid, block, args, sharedMem, stream,
                                           qircu_hostrt::grid_kind::cooperative);
}
