// Devices, their properties, and the per-thread error state.
#include "pool.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace qircu_hostrt {
namespace {

std::atomic<int> emulated_devices{1};
std::atomic<std::size_t> capacity_per_device{tuning::default_device_capacity};

thread_local cudaError_t last_error = cudaSuccess;
thread_local cudaError_t unsynchronised_launch_failure = cudaSuccess;
thread_local int current_device_ordinal = 0;

// Checks `device` for a query about it.
cudaError_t check_device(int device) {
    const int count = device_count();
    if (count == 0) return fail(cudaErrorNoDevice);
    if (device < 0 || device >= count) return fail(cudaErrorInvalidDevice);
    return cudaSuccess;
}

}  // namespace

cudaError_t fail(cudaError_t err) {
    last_error = err;
    return err;
}

void note_launch_failure() {
    last_error = cudaErrorLaunchFailure;
    unsynchronised_launch_failure = cudaErrorLaunchFailure;
}

cudaError_t take_launch_failure() {
    const cudaError_t err = unsynchronised_launch_failure;
    unsynchronised_launch_failure = cudaSuccess;
    return err;
}

int device_count() { return emulated_devices.load(); }

int current_device() {
    const int ordinal = current_device_ordinal;
    return ordinal < device_count() ? ordinal : 0;
}

std::size_t device_capacity() { return capacity_per_device.load(); }

void set_device_count(int count) { emulated_devices.store(count > 0 ? count : 0); }

void set_device_capacity(std::size_t bytes) { capacity_per_device.store(bytes); }

void reset_devices() {
    emulated_devices.store(1);
    capacity_per_device.store(tuning::default_device_capacity);
    last_error = cudaSuccess;
    unsynchronised_launch_failure = cudaSuccess;
    current_device_ordinal = 0;
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaDeviceSynchronize() {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    // Kernels finish before their launch returns; a failure is reported here once.
    const cudaError_t failure = qircu_hostrt::take_launch_failure();
    return failure == cudaSuccess ? cudaSuccess : fail(failure);
}

cudaError_t cudaDeviceReset() {
    if (qircu_hostrt::device_count() == 0) return fail(cudaErrorNoDevice);
    qircu_hostrt::release_allocations(qircu_hostrt::current_device());
    qircu_hostrt::take_launch_failure();
    cudaGetLastError();
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    const cudaError_t err = qircu_hostrt::last_error;
    qircu_hostrt::last_error = cudaSuccess;
    return err;
}

cudaError_t cudaPeekAtLastError() { return qircu_hostrt::last_error; }

namespace {

struct error_text {
    cudaError_t code;
    const char* name;
    const char* text;
};

constexpr error_text error_texts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration", "invalid configuration argument"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection", "invalid copy direction for memcpy"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
};

const error_text* find_error(cudaError_t err) {
    for (const error_text& e : error_texts)
        if (e.code == err) return &e;
    return nullptr;
}

}  // namespace

const char* cudaGetErrorString(cudaError_t err) {
    const error_text* e = find_error(err);
    return e != nullptr ? e->text : "unrecognized error code";
}

const char* cudaGetErrorName(cudaError_t err) {
    const error_text* e = find_error(err);
    return e != nullptr ? e->name : "unrecognized error code";
}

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
    prop->totalGlobalMem = qircu_hostrt::device_capacity();
    prop->sharedMemPerBlock = tuning::shared_bytes_per_block;
    prop->sharedMemPerBlockOptin = tuning::shared_bytes_per_block;
    prop->sharedMemPerMultiprocessor = tuning::shared_bytes_per_block;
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
    prop->totalConstMem = 65536;
    prop->major = tuning::compute_capability_major;
    prop->minor = tuning::compute_capability_minor;
    prop->textureAlignment = 512;
    prop->multiProcessorCount = static_cast<int>(qircu_hostrt::worker_pool::default_threads());
    prop->integrated = 1;
    prop->canMapHostMemory = 1;
    prop->concurrentKernels = 1;
    prop->asyncEngineCount = 0;
    prop->unifiedAddressing = 1;
    prop->l2CacheSize = 4 << 20;
    prop->maxThreadsPerMultiProcessor = static_cast<int>(tuning::max_threads_per_block);
    prop->managedMemory = 1;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
    if (value == nullptr) return fail(cudaErrorInvalidValue);
    cudaDeviceProp prop;
    const cudaError_t got = cudaGetDeviceProperties(&prop, device);
    if (got != cudaSuccess) return got;
    switch (attr) {
        case cudaDevAttrMaxThreadsPerBlock: *value = prop.maxThreadsPerBlock; break;
        case cudaDevAttrMaxBlockDimX: *value = prop.maxThreadsDim[0]; break;
        case cudaDevAttrMaxBlockDimY: *value = prop.maxThreadsDim[1]; break;
        case cudaDevAttrMaxBlockDimZ: *value = prop.maxThreadsDim[2]; break;
        case cudaDevAttrMaxGridDimX: *value = prop.maxGridSize[0]; break;
        case cudaDevAttrMaxGridDimY: *value = prop.maxGridSize[1]; break;
        case cudaDevAttrMaxGridDimZ: *value = prop.maxGridSize[2]; break;
        case cudaDevAttrMaxSharedMemoryPerBlock: *value = static_cast<int>(prop.sharedMemPerBlock); break;
        case cudaDevAttrTotalConstantMemory: *value = static_cast<int>(prop.totalConstMem); break;
        case cudaDevAttrWarpSize: *value = prop.warpSize; break;
        case cudaDevAttrMaxRegistersPerBlock: *value = prop.regsPerBlock; break;
        case cudaDevAttrMultiProcessorCount: *value = prop.multiProcessorCount; break;
        case cudaDevAttrL2CacheSize: *value = prop.l2CacheSize; break;
        case cudaDevAttrMaxThreadsPerMultiProcessor: *value = prop.maxThreadsPerMultiProcessor; break;
        case cudaDevAttrComputeCapabilityMajor: *value = prop.major; break;
        case cudaDevAttrComputeCapabilityMinor: *value = prop.minor; break;
        case cudaDevAttrMaxSharedMemoryPerMultiprocessor: *value = static_cast<int>(prop.sharedMemPerMultiprocessor); break;
        case cudaDevAttrManagedMemory: *value = prop.managedMemory; break;
        case cudaDevAttrMaxSharedMemoryPerBlockOptin: *value = static_cast<int>(prop.sharedMemPerBlockOptin); break;
        default: return fail(cudaErrorInvalidValue);
    }
    return cudaSuccess;
}
