// Devices: their properties, attributes, flags, peer access and cache
// configuration, the versions, and the per-thread error state.
#include "cuda_profiler_api.h"
#include "check_leak.hpp"
#include "graph.hpp"
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

namespace qircu_hostrt {

static_assert(QIRCU_HOSTRT_CUDA_ARCH == tuning::compute_capability_major * 100 + tuning::compute_capability_minor * 10,
              "device code's __CUDA_ARCH__ is the compute capability the device reports");

namespace {

// The device count, or -1 until the first call asks for it: constant
// initialisation, so that calls made while other units start see it.
std::atomic<int> emulated_devices{-1};
std::atomic<std::size_t> capacity_per_device{tuning::default_device_capacity};

thread_local cudaError_t last_error = cudaSuccess;
thread_local cudaError_t unsynchronised_launch_failure = cudaSuccess;
thread_local int current_device_ordinal = 0;

// What programs set on a device, process-wide as on a GPU.
struct device_settings {
    unsigned int flags = cudaDeviceScheduleAuto;
    cudaFuncCache cache = cudaFuncCachePreferNone;
};

struct device_registry {
    std::mutex mutex;
    std::map<int, device_settings> settings;
    std::set<std::pair<int, int>> peer_access;  // (device, peer it may access)
};

device_registry& devices() {
    static device_registry r;
    return r;
}

// Checks `device` for a query about it.
cudaError_t check_device(int device) {
    const int count = device_count();
    if (count == 0) return fail(cudaErrorNoDevice);
    if (device < 0 || device >= count) return fail(cudaErrorInvalidDevice);
    return cudaSuccess;
}

device_settings settings_of(int device) {
    device_registry& r = devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.settings.find(device);
    return found != r.settings.end() ? found->second : device_settings{};
}

template <typename Update>
void update_settings(int device, Update update) {
    device_registry& r = devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    update(r.settings[device]);
}

// The emulated device's PCI address: domain 0, bus = ordinal, device 0.
int pci_bus_of(int device) { return device; }

// The device count a process starts with, read once: QIRCU_DEVICE_COUNT, a
// number from 0 to the emulated maximum, or one device.
int configured_device_count() {
    static const int count = [] {
        const char* text = std::getenv("QIRCU_DEVICE_COUNT");
        if (text == nullptr || *text == '\0') return 1;
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || errno != 0 || n < 0 || n > tuning::max_emulated_devices) {
            std::fprintf(stderr, "qircu_hostrt: QIRCU_DEVICE_COUNT=%s is no device count from 0 to %d; 1 device\n",
                         text, tuning::max_emulated_devices);
            return 1;
        }
        return static_cast<int>(n);
    }();
    return count;
}

}  // namespace

cudaError_t fail(cudaError_t err) {
    last_error = err;
    return err;
}

void note_launch_failure(cudaError_t err) {
    last_error = err;
    unsynchronised_launch_failure = err;
}

cudaError_t take_launch_failure() {
    const cudaError_t err = unsynchronised_launch_failure;
    unsynchronised_launch_failure = cudaSuccess;
    return err;
}

int device_count() {
    int count = emulated_devices.load();
    // A failed exchange leaves the count another thread set in `count`.
    if (count < 0 && emulated_devices.compare_exchange_strong(count, configured_device_count()))
        count = configured_device_count();
    return count;
}

int current_device() {
    const int ordinal = current_device_ordinal;
    return ordinal < device_count() ? ordinal : 0;
}

std::size_t device_capacity() { return capacity_per_device.load(); }

void set_device_count(int count) { emulated_devices.store(count > 0 ? count : 0); }

void set_device_capacity(std::size_t bytes) { capacity_per_device.store(bytes); }

void reset_devices() {
    emulated_devices.store(configured_device_count());
    capacity_per_device.store(tuning::default_device_capacity);
    last_error = cudaSuccess;
    unsynchronised_launch_failure = cudaSuccess;
    current_device_ordinal = 0;
    {
        device_registry& r = devices();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.settings.clear();
        r.peer_access.clear();
    }
    reset_limits();
    reset_functions();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaDeviceSynchronize() {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    if (const cudaError_t refused = qircu_hostrt::refuse_unsafe_call()) return refused;
    // Kernels finish before their launch returns; a failure is reported here once.
    const cudaError_t failure = qircu_hostrt::take_launch_failure();
    return failure == cudaSuccess ? cudaSuccess : fail(failure);
}

cudaError_t cudaDeviceReset() {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    const int device = qircu_hostrt::current_device();
    if (qircu_hostrt::check_on(qircu_hostrt::check::leak)) qircu_hostrt::report_leaks(device);
    qircu_hostrt::release_memory_pools();
    qircu_hostrt::release_allocations(device);
    {
        qircu_hostrt::device_registry& r = qircu_hostrt::devices();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.settings[device].cache = cudaFuncCachePreferNone;
        for (auto pair = r.peer_access.begin(); pair != r.peer_access.end();)
            pair = pair->first == device || pair->second == device ? r.peer_access.erase(pair) : std::next(pair);
    }
    qircu_hostrt::reset_limits();
    qircu_hostrt::take_launch_failure();
    cudaGetLastError();
    return cudaSuccess;
}

cudaError_t cudaThreadSynchronize() { return cudaDeviceSynchronize(); }

cudaError_t cudaThreadExit() { return cudaDeviceReset(); }

cudaError_t cudaGetLastError() {
    const cudaError_t err = qircu_hostrt::last_error;
    qircu_hostrt::last_error = cudaSuccess;
    return err;
}

cudaError_t cudaPeekAtLastError() { return qircu_hostrt::last_error; }

cudaError_t cudaGetDevice(int* device) {
    if (device == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    *device = qircu_hostrt::current_device();
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    qircu_hostrt::current_device_ordinal = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) {
    if (count == nullptr) return fail(cudaErrorInvalidValue);
    *count = qircu_hostrt::device_count();
    if (*count == 0) return fail(cudaErrorNoDevice);
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    if (prop == nullptr) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    namespace tuning = qircu_hostrt::tuning;
    *prop = cudaDeviceProp{};
    std::snprintf(prop->name, sizeof prop->name, "ZAROVEDO2 CPU stand-in %d", device);
    static constexpr char uuid_stem[] = "ZAROVEDO2 CPU\0\0";
    std::memcpy(prop->uuid.bytes, uuid_stem, sizeof prop->uuid.bytes);
    prop->uuid.bytes[15] = static_cast<char>(device);
    prop->totalGlobalMem = qircu_hostrt::device_capacity();
    prop->sharedMemPerBlock = tuning::shared_bytes_per_block;
    prop->sharedMemPerBlockOptin = tuning::shared_bytes_per_block_optin;
    prop->sharedMemPerMultiprocessor = tuning::shared_bytes_per_multiprocessor;
    prop->reservedSharedMemPerBlock = 0;
    prop->regsPerBlock = 65536;
    prop->regsPerMultiprocessor = 65536;
    prop->warpSize = warpSize;
    prop->memPitch = 2147483647;
    prop->maxThreadsPerBlock = static_cast<int>(tuning::max_threads_per_block);
    prop->maxThreadsDim[0] = static_cast<int>(tuning::max_threads_per_block);
    prop->maxThreadsDim[1] = static_cast<int>(tuning::max_threads_per_block);
    prop->maxThreadsDim[2] = static_cast<int>(tuning::max_block_z);
    prop->maxGridSize[0] = static_cast<int>(tuning::max_grid_x);
    prop->maxGridSize[1] = static_cast<int>(tuning::max_grid_yz);
    prop->maxGridSize[2] = static_cast<int>(tuning::max_grid_yz);
    prop->clockRate = tuning::clock_rate_khz;
    prop->totalConstMem = 65536;
    prop->major = tuning::compute_capability_major;
    prop->minor = tuning::compute_capability_minor;
    prop->textureAlignment = 512;
    prop->texturePitchAlignment = 32;
    prop->deviceOverlap = 0;
    prop->multiProcessorCount = static_cast<int>(qircu_hostrt::worker_pool::default_threads());
    prop->kernelExecTimeoutEnabled = 0;
    prop->integrated = 1;
    prop->canMapHostMemory = 1;
    prop->computeMode = cudaComputeModeDefault;
    // Texture and surface maxima of a compute capability 7.5 device.
    prop->maxTexture1D = 131072;
    prop->maxTexture1DMipmap = 32768;
    prop->maxTexture1DLinear = 268435456;
    prop->maxTexture2D[0] = 131072;
    prop->maxTexture2D[1] = 65536;
    prop->maxTexture2DMipmap[0] = 32768;
    prop->maxTexture2DMipmap[1] = 32768;
    prop->maxTexture2DLinear[0] = 131072;
    prop->maxTexture2DLinear[1] = 65000;
    prop->maxTexture2DLinear[2] = 2097120;
    prop->maxTexture2DGather[0] = 32768;
    prop->maxTexture2DGather[1] = 32768;
    prop->maxTexture3D[0] = prop->maxTexture3D[1] = prop->maxTexture3D[2] = 16384;
    prop->maxTexture3DAlt[0] = 8192;
    prop->maxTexture3DAlt[1] = 8192;
    prop->maxTexture3DAlt[2] = 32768;
    prop->maxTextureCubemap = 32768;
    prop->maxTexture1DLayered[0] = 32768;
    prop->maxTexture1DLayered[1] = 2048;
    prop->maxTexture2DLayered[0] = 32768;
    prop->maxTexture2DLayered[1] = 32768;
    prop->maxTexture2DLayered[2] = 2048;
    prop->maxTextureCubemapLayered[0] = 32768;
    prop->maxTextureCubemapLayered[1] = 2046;
    prop->maxSurface1D = 32768;
    prop->maxSurface2D[0] = 131072;
    prop->maxSurface2D[1] = 65536;
    prop->maxSurface3D[0] = prop->maxSurface3D[1] = prop->maxSurface3D[2] = 16384;
    prop->maxSurface1DLayered[0] = 32768;
    prop->maxSurface1DLayered[1] = 2048;
    prop->maxSurface2DLayered[0] = 32768;
    prop->maxSurface2DLayered[1] = 32768;
    prop->maxSurface2DLayered[2] = 2048;
    prop->maxSurfaceCubemap = 32768;
    prop->maxSurfaceCubemapLayered[0] = 32768;
    prop->maxSurfaceCubemapLayered[1] = 2046;
    prop->surfaceAlignment = 512;
    prop->concurrentKernels = 1;
    prop->ECCEnabled = 0;
    prop->pciBusID = qircu_hostrt::pci_bus_of(device);
    prop->pciDeviceID = 0;
    prop->pciDomainID = 0;
    prop->tccDriver = 0;
    prop->asyncEngineCount = 0;
    prop->unifiedAddressing = 1;
    // One dual-channel DDR4-3200 memory: 1.6 GHz, 128 bits.
    prop->memoryClockRate = 1600000;
    prop->memoryBusWidth = 128;
    prop->l2CacheSize = 4 << 20;
    prop->persistingL2CacheMaxSize = 0;
    prop->maxThreadsPerMultiProcessor = static_cast<int>(tuning::max_threads_per_multiprocessor);
    prop->streamPrioritiesSupported = 1;
    prop->globalL1CacheSupported = 1;
    prop->localL1CacheSupported = 1;
    prop->managedMemory = 1;
    prop->isMultiGpuBoard = 0;
    prop->multiGpuBoardGroupID = device;
    // Host and device are the same processor.
    prop->hostNativeAtomicSupported = 1;
    prop->singleToDoublePrecisionPerfRatio = 2;
    prop->pageableMemoryAccess = 1;
    prop->concurrentManagedAccess = 1;
    prop->computePreemptionSupported = 1;
    prop->canUseHostPointerForRegisteredMem = 1;
    prop->cooperativeLaunch = 1;
    prop->cooperativeMultiDeviceLaunch = 0;
    prop->pageableMemoryAccessUsesHostPageTables = 1;
    prop->directManagedMemAccessFromHost = 1;
    prop->maxBlocksPerMultiProcessor = static_cast<int>(tuning::max_blocks_per_multiprocessor);
    prop->accessPolicyMaxWindowSize = 0;
    prop->hostRegisterSupported = 1;
    prop->sparseCudaArraySupported = 0;
    prop->hostRegisterReadOnlySupported = 0;
    prop->timelineSemaphoreInteropSupported = 0;
    prop->memoryPoolsSupported = 1;
    prop->gpuDirectRDMASupported = 0;
    prop->gpuDirectRDMAFlushWritesOptions = 0;
    prop->gpuDirectRDMAWritesOrdering = 0;
    prop->memoryPoolSupportedHandleTypes = 0;
    prop->deferredMappingCudaArraySupported = 0;
    prop->ipcEventSupported = 0;
    prop->clusterLaunch = 0;
    prop->unifiedFunctionPointers = 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    cudaDeviceProp p;
    const cudaError_t got = cudaGetDeviceProperties(&p, device);
    if (got != cudaSuccess) return got;
    const auto as_int = [](std::size_t n) { return static_cast<int>(n); };
    int v;
    switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock: v = p.maxThreadsPerBlock; break;
        case cudaDevAttrMaxBlockDimX: v = p.maxThreadsDim[0]; break;
        case cudaDevAttrMaxBlockDimY: v = p.maxThreadsDim[1]; break;
        case cudaDevAttrMaxBlockDimZ: v = p.maxThreadsDim[2]; break;
        case cudaDevAttrMaxGridDimX: v = p.maxGridSize[0]; break;
        case cudaDevAttrMaxGridDimY: v = p.maxGridSize[1]; break;
        case cudaDevAttrMaxGridDimZ: v = p.maxGridSize[2]; break;
        case cudaDevAttrMaxSharedMemoryPerBlock: v = as_int(p.sharedMemPerBlock); break;
        case cudaDevAttrTotalConstantMemory: v = as_int(p.totalConstMem); break;
        case cudaDevAttrWarpSize: v = p.warpSize; break;
        case cudaDevAttrMaxPitch: v = as_int(p.memPitch); break;
        case cudaDevAttrMaxRegistersPerBlock: v = p.regsPerBlock; break;
        case cudaDevAttrClockRate: v = p.clockRate; break;
        case cudaDevAttrTextureAlignment: v = as_int(p.textureAlignment); break;
        case cudaDevAttrGpuOverlap: v = p.deviceOverlap; break;
        case cudaDevAttrMultiProcessorCount: v = p.multiProcessorCount; break;
        case cudaDevAttrKernelExecTimeout: v = p.kernelExecTimeoutEnabled; break;
        case cudaDevAttrIntegrated: v = p.integrated; break;
        case cudaDevAttrCanMapHostMemory: v = p.canMapHostMemory; break;
        case cudaDevAttrComputeMode: v = p.computeMode; break;
        case cudaDevAttrMaxTexture1DWidth: v = p.maxTexture1D; break;
        case cudaDevAttrMaxTexture2DWidth: v = p.maxTexture2D[0]; break;
        case cudaDevAttrMaxTexture2DHeight: v = p.maxTexture2D[1]; break;
        case cudaDevAttrMaxTexture3DWidth: v = p.maxTexture3D[0]; break;
        case cudaDevAttrMaxTexture3DHeight: v = p.maxTexture3D[1]; break;
        case cudaDevAttrMaxTexture3DDepth: v = p.maxTexture3D[2]; break;
        case cudaDevAttrMaxTexture2DLayeredWidth: v = p.maxTexture2DLayered[0]; break;
        case cudaDevAttrMaxTexture2DLayeredHeight: v = p.maxTexture2DLayered[1]; break;
        case cudaDevAttrMaxTexture2DLayeredLayers: v = p.maxTexture2DLayered[2]; break;
        case cudaDevAttrSurfaceAlignment: v = as_int(p.surfaceAlignment); break;
        case cudaDevAttrConcurrentKernels: v = p.concurrentKernels; break;
        case cudaDevAttrEccEnabled: v = p.ECCEnabled; break;
        case cudaDevAttrPciBusId: v = p.pciBusID; break;
        case cudaDevAttrPciDeviceId: v = p.pciDeviceID; break;
        case cudaDevAttrTccDriver: v = p.tccDriver; break;
        case cudaDevAttrMemoryClockRate: v = p.memoryClockRate; break;
        case cudaDevAttrGlobalMemoryBusWidth: v = p.memoryBusWidth; break;
        case cudaDevAttrL2CacheSize: v = p.l2CacheSize; break;
        case cudaDevAttrMaxThreadsPerMultiProcessor: v = p.maxThreadsPerMultiProcessor; break;
        case cudaDevAttrAsyncEngineCount: v = p.asyncEngineCount; break;
        case cudaDevAttrUnifiedAddressing: v = p.unifiedAddressing; break;
        case cudaDevAttrMaxTexture1DLayeredWidth: v = p.maxTexture1DLayered[0]; break;
        case cudaDevAttrMaxTexture1DLayeredLayers: v = p.maxTexture1DLayered[1]; break;
        case cudaDevAttrMaxTexture2DGatherWidth: v = p.maxTexture2DGather[0]; break;
        case cudaDevAttrMaxTexture2DGatherHeight: v = p.maxTexture2DGather[1]; break;
        case cudaDevAttrMaxTexture3DWidthAlt: v = p.maxTexture3DAlt[0]; break;
        case cudaDevAttrMaxTexture3DHeightAlt: v = p.maxTexture3DAlt[1]; break;
        case cudaDevAttrMaxTexture3DDepthAlt: v = p.maxTexture3DAlt[2]; break;
        case cudaDevAttrPciDomainId: v = p.pciDomainID; break;
        case cudaDevAttrTexturePitchAlignment: v = as_int(p.texturePitchAlignment); break;
        case cudaDevAttrMaxTextureCubemapWidth: v = p.maxTextureCubemap; break;
        case cudaDevAttrMaxTextureCubemapLayeredWidth: v = p.maxTextureCubemapLayered[0]; break;
        case cudaDevAttrMaxTextureCubemapLayeredLayers: v = p.maxTextureCubemapLayered[1]; break;
        case cudaDevAttrMaxSurface1DWidth: v = p.maxSurface1D; break;
        case cudaDevAttrMaxSurface2DWidth: v = p.maxSurface2D[0]; break;
        case cudaDevAttrMaxSurface2DHeight: v = p.maxSurface2D[1]; break;
        case cudaDevAttrMaxSurface3DWidth: v = p.maxSurface3D[0]; break;
        case cudaDevAttrMaxSurface3DHeight: v = p.maxSurface3D[1]; break;
        case cudaDevAttrMaxSurface3DDepth: v = p.maxSurface3D[2]; break;
        case cudaDevAttrMaxSurface1DLayeredWidth: v = p.maxSurface1DLayered[0]; break;
        case cudaDevAttrMaxSurface1DLayeredLayers: v = p.maxSurface1DLayered[1]; break;
        case cudaDevAttrMaxSurface2DLayeredWidth: v = p.maxSurface2DLayered[0]; break;
        case cudaDevAttrMaxSurface2DLayeredHeight: v = p.maxSurface2DLayered[1]; break;
        case cudaDevAttrMaxSurface2DLayeredLayers: v = p.maxSurface2DLayered[2]; break;
        case cudaDevAttrMaxSurfaceCubemapWidth: v = p.maxSurfaceCubemap; break;
        case cudaDevAttrMaxSurfaceCubemapLayeredWidth: v = p.maxSurfaceCubemapLayered[0]; break;
        case cudaDevAttrMaxSurfaceCubemapLayeredLayers: v = p.maxSurfaceCubemapLayered[1]; break;
        case cudaDevAttrMaxTexture1DLinearWidth: v = p.maxTexture1DLinear; break;
        case cudaDevAttrMaxTexture2DLinearWidth: v = p.maxTexture2DLinear[0]; break;
        case cudaDevAttrMaxTexture2DLinearHeight: v = p.maxTexture2DLinear[1]; break;
        case cudaDevAttrMaxTexture2DLinearPitch: v = p.maxTexture2DLinear[2]; break;
        case cudaDevAttrMaxTexture2DMipmappedWidth: v = p.maxTexture2DMipmap[0]; break;
        case cudaDevAttrMaxTexture2DMipmappedHeight: v = p.maxTexture2DMipmap[1]; break;
        case cudaDevAttrComputeCapabilityMajor: v = p.major; break;
        case cudaDevAttrComputeCapabilityMinor: v = p.minor; break;
        case cudaDevAttrMaxTexture1DMipmappedWidth: v = p.maxTexture1DMipmap; break;
        case cudaDevAttrStreamPrioritiesSupported: v = p.streamPrioritiesSupported; break;
        case cudaDevAttrGlobalL1CacheSupported: v = p.globalL1CacheSupported; break;
        case cudaDevAttrLocalL1CacheSupported: v = p.localL1CacheSupported; break;
        case cudaDevAttrMaxSharedMemoryPerMultiprocessor: v = as_int(p.sharedMemPerMultiprocessor); break;
        case cudaDevAttrMaxRegistersPerMultiprocessor: v = p.regsPerMultiprocessor; break;
        case cudaDevAttrManagedMemory: v = p.managedMemory; break;
        case cudaDevAttrIsMultiGpuBoard: v = p.isMultiGpuBoard; break;
        case cudaDevAttrMultiGpuBoardGroupID: v = p.multiGpuBoardGroupID; break;
        case cudaDevAttrHostNativeAtomicSupported: v = p.hostNativeAtomicSupported; break;
        case cudaDevAttrSingleToDoublePrecisionPerfRatio: v = p.singleToDoublePrecisionPerfRatio; break;
        case cudaDevAttrPageableMemoryAccess: v = p.pageableMemoryAccess; break;
        case cudaDevAttrConcurrentManagedAccess: v = p.concurrentManagedAccess; break;
        case cudaDevAttrComputePreemptionSupported: v = p.computePreemptionSupported; break;
        case cudaDevAttrCanUseHostPointerForRegisteredMem: v = p.canUseHostPointerForRegisteredMem; break;
        case cudaDevAttrCooperativeLaunch: v = p.cooperativeLaunch; break;
        case cudaDevAttrCooperativeMultiDeviceLaunch: v = p.cooperativeMultiDeviceLaunch; break;
        case cudaDevAttrMaxSharedMemoryPerBlockOptin: v = as_int(p.sharedMemPerBlockOptin); break;
        case cudaDevAttrCanFlushRemoteWrites: v = 0; break;
        case cudaDevAttrHostRegisterSupported: v = p.hostRegisterSupported; break;
        case cudaDevAttrPageableMemoryAccessUsesHostPageTables: v = p.pageableMemoryAccessUsesHostPageTables; break;
        case cudaDevAttrDirectManagedMemAccessFromHost: v = p.directManagedMemAccessFromHost; break;
        case cudaDevAttrMaxBlocksPerMultiprocessor: v = p.maxBlocksPerMultiProcessor; break;
        case cudaDevAttrMaxPersistingL2CacheSize: v = p.persistingL2CacheMaxSize; break;
        case cudaDevAttrMaxAccessPolicyWindowSize: v = p.accessPolicyMaxWindowSize; break;
        case cudaDevAttrReservedSharedMemoryPerBlock: v = as_int(p.reservedSharedMemPerBlock); break;
        case cudaDevAttrSparseCudaArraySupported: v = p.sparseCudaArraySupported; break;
        case cudaDevAttrHostRegisterReadOnlySupported: v = p.hostRegisterReadOnlySupported; break;
        case cudaDevAttrTimelineSemaphoreInteropSupported: v = p.timelineSemaphoreInteropSupported; break;
        case cudaDevAttrMemoryPoolsSupported: v = p.memoryPoolsSupported; break;
        case cudaDevAttrGPUDirectRDMASupported: v = p.gpuDirectRDMASupported; break;
        case cudaDevAttrGPUDirectRDMAFlushWritesOptions: v = static_cast<int>(p.gpuDirectRDMAFlushWritesOptions); break;
        case cudaDevAttrGPUDirectRDMAWritesOrdering: v = p.gpuDirectRDMAWritesOrdering; break;
        case cudaDevAttrMemoryPoolSupportedHandleTypes: v = static_cast<int>(p.memoryPoolSupportedHandleTypes); break;
        case cudaDevAttrClusterLaunch: v = p.clusterLaunch; break;
        case cudaDevAttrDeferredMappingCudaArraySupported: v = p.deferredMappingCudaArraySupported; break;
        case cudaDevAttrIpcEventSupport: v = p.ipcEventSupported; break;
        // Devices before compute capability 9.0 have one memory synchronisation domain.
        case cudaDevAttrMemSyncDomainCount: v = 1; break;
        case cudaDevAttrNumaConfig: v = 0; break;
        case cudaDevAttrNumaId: v = -1; break;
        case cudaDevAttrMpsEnabled: v = 0; break;
        case cudaDevAttrHostNumaId: v = -1; break;
        case cudaDevAttrD3D12CigSupported: v = 0; break;
        default: return fail(cudaErrorInvalidValue);
    }
    *value = v;
    return cudaSuccess;
}

cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop) {
    if (device == nullptr || prop == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    *device = 0;
    return cudaSuccess;
}

cudaError_t cudaSetDeviceFlags(unsigned int flags) {
    const unsigned int schedule = flags & cudaDeviceScheduleMask;
    if ((flags & ~static_cast<unsigned int>(cudaDeviceMask)) != 0 || (schedule & (schedule - 1)) != 0)
        return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    qircu_hostrt::update_settings(qircu_hostrt::current_device(),
                                  [flags](qircu_hostrt::device_settings& s) { s.flags = flags; });
    return cudaSuccess;
}

cudaError_t cudaGetDeviceFlags(unsigned int* flags) {
    if (flags == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    // Host memory is always mapped: device code reaches all of it.
    *flags = qircu_hostrt::settings_of(qircu_hostrt::current_device()).flags | cudaDeviceMapHost;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device) {
    if (pciBusId == nullptr || len <= 0) return fail(cudaErrorInvalidValue);
    const cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked != cudaSuccess) return checked;
    std::snprintf(pciBusId, static_cast<std::size_t>(len), "%04x:%02x:%02x.0", 0,
                  qircu_hostrt::pci_bus_of(device), 0);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId) {
    if (device == nullptr || pciBusId == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    // [domain:]bus:device[.function], in hexadecimal.
    unsigned long fields[3] = {0, 0, 0};
    int count = 0;
    const char* at = pciBusId;
    for (;;) {
        char* end = nullptr;
        if (std::strchr("0123456789abcdefABCDEF", *at) == nullptr || *at == '\0') return fail(cudaErrorInvalidValue);
        const unsigned long field = std::strtoul(at, &end, 16);
        if (count == 3) return fail(cudaErrorInvalidValue);
        fields[count++] = field;
        at = end;
        if (*at != ':') break;
        ++at;
    }
    if (*at == '.') {
        char* end = nullptr;
        std::strtoul(at + 1, &end, 16);
        if (end == at + 1) return fail(cudaErrorInvalidValue);
        at = end;
    }
    if (*at != '\0' || count < 2) return fail(cudaErrorInvalidValue);
    const unsigned long domain = count == 3 ? fields[0] : 0;
    const unsigned long bus = fields[count - 2];
    const unsigned long slot = fields[count - 1];
    for (int d = 0; d < qircu_hostrt::device_count(); ++d) {
        if (domain == 0 && bus == static_cast<unsigned long>(qircu_hostrt::pci_bus_of(d)) && slot == 0) {
            *device = d;
            return cudaSuccess;
        }
    }
    return fail(cudaErrorInvalidDevice);
}

cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice) {
    if (canAccessPeer == nullptr) return fail(cudaErrorInvalidValue);
    cudaError_t checked = qircu_hostrt::check_device(device);
    if (checked == cudaSuccess) checked = qircu_hostrt::check_device(peerDevice);
    if (checked != cudaSuccess) return checked;
    *canAccessPeer = device != peerDevice ? 1 : 0;
    return cudaSuccess;
}

cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags) {
    const cudaError_t checked = qircu_hostrt::check_device(peerDevice);
    if (checked != cudaSuccess) return checked;
    if (flags != 0) return fail(cudaErrorInvalidValue);
    const int device = qircu_hostrt::current_device();
    if (peerDevice == device) return fail(cudaErrorInvalidDevice);
    qircu_hostrt::device_registry& r = qircu_hostrt::devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.peer_access.emplace(device, peerDevice).second) return fail(cudaErrorPeerAccessAlreadyEnabled);
    return cudaSuccess;
}

cudaError_t cudaDeviceDisablePeerAccess(int peerDevice) {
    const cudaError_t checked = qircu_hostrt::check_device(peerDevice);
    if (checked != cudaSuccess) return checked;
    qircu_hostrt::device_registry& r = qircu_hostrt::devices();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.peer_access.erase({qircu_hostrt::current_device(), peerDevice}) == 0)
        return fail(cudaErrorPeerAccessNotEnabled);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice, int dstDevice) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    cudaError_t checked = qircu_hostrt::check_device(srcDevice);
    if (checked == cudaSuccess) checked = qircu_hostrt::check_device(dstDevice);
    if (checked != cudaSuccess) return checked;
    if (srcDevice == dstDevice) return fail(cudaErrorInvalidDevice);
    // Every emulated device is the same memory: the best link there is.
    switch (attr) {
        case cudaDevP2PAttrPerformanceRank: *value = 0; return cudaSuccess;
        case cudaDevP2PAttrAccessSupported:
        case cudaDevP2PAttrNativeAtomicSupported:
        case cudaDevP2PAttrCudaArrayAccessSupported: *value = 1; return cudaSuccess;
        case cudaDevP2PAttrOnlyPartialNativeAtomicSupported: *value = 0; return cudaSuccess;
    }
    return fail(cudaErrorInvalidValue);
}

cudaError_t cudaCtxResetPersistingL2Cache() {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    return cudaSuccess;
}

cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig) {
    if (pCacheConfig == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    *pCacheConfig = qircu_hostrt::settings_of(qircu_hostrt::current_device()).cache;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig) {
    if (cacheConfig < cudaFuncCachePreferNone || cacheConfig > cudaFuncCachePreferEqual)
        return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    qircu_hostrt::update_settings(qircu_hostrt::current_device(),
                                  [cacheConfig](qircu_hostrt::device_settings& s) { s.cache = cacheConfig; });
    return cudaSuccess;
}

cudaError_t cudaThreadGetCacheConfig(cudaFuncCache* pCacheConfig) { return cudaDeviceGetCacheConfig(pCacheConfig); }

cudaError_t cudaThreadSetCacheConfig(cudaFuncCache cacheConfig) { return cudaDeviceSetCacheConfig(cacheConfig); }

cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig) {
    if (pConfig == nullptr) return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    // Only devices of compute capability 3.x could widen their banks.
    *pConfig = cudaSharedMemBankSizeFourByte;
    return cudaSuccess;
}

cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config) {
    if (config < cudaSharedMemBankSizeDefault || config > cudaSharedMemBankSizeEightByte)
        return fail(cudaErrorInvalidValue);
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* runtimeVersion) {
    if (runtimeVersion == nullptr) return fail(cudaErrorInvalidValue);
    *runtimeVersion = qircu_hostrt::tuning::runtime_version;
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* driverVersion) {
    if (driverVersion == nullptr) return fail(cudaErrorInvalidValue);
    *driverVersion = qircu_hostrt::tuning::runtime_version;
    return cudaSuccess;
}

cudaError_t cudaProfilerStart() { return cudaSuccess; }

cudaError_t cudaProfilerStop() { return cudaSuccess; }
