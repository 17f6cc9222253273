// The driver calls that runtime programs make for information, answered from
// the runtime's own state without touching its last error.
#include "qircu_hostrt_driver.h"
#include "state.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The runtime's answer as the driver words it; the runtime's last error is
// left as the call found it.
template <typename Call>
CUresult as_driver(Call call) {
    const cudaError_t before = cudaPeekAtLastError();
    const cudaError_t err = call();
    qircu_hostrt::fail(before);
    switch (err) {
        case cudaSuccess: return CUDA_SUCCESS;
        case cudaErrorInvalidValue: return CUDA_ERROR_INVALID_VALUE;
        case cudaErrorNoDevice:
        case cudaErrorInvalidDevice: return CUDA_ERROR_INVALID_DEVICE;
        default: return CUDA_ERROR_UNKNOWN;
    }
}

bool valid_device(CUdevice dev) { return dev >= 0 && dev < qircu_hostrt::device_count(); }

}  // namespace

CUresult cuInit(unsigned int Flags) {
    if (Flags != 0) return CUDA_ERROR_INVALID_VALUE;
    return qircu_hostrt::device_count() > 0 ? CUDA_SUCCESS : CUDA_ERROR_NO_DEVICE;
}

CUresult cuDriverGetVersion(int* driverVersion) {
    return as_driver([&] { return cudaDriverGetVersion(driverVersion); });
}

CUresult cuDeviceGet(CUdevice* device, int ordinal) {
    if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!valid_device(ordinal)) return CUDA_ERROR_INVALID_DEVICE;
    *device = ordinal;
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetCount(int* count) {
    if (count == nullptr) return CUDA_ERROR_INVALID_VALUE;
    *count = qircu_hostrt::device_count();
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int len, CUdevice dev) {
    if (name == nullptr || len <= 0) return CUDA_ERROR_INVALID_VALUE;
    if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
    cudaDeviceProp prop;
    const CUresult got = as_driver([&] { return cudaGetDeviceProperties(&prop, dev); });
    if (got != CUDA_SUCCESS) return got;
    const std::size_t kept = std::min(std::strlen(prop.name), static_cast<std::size_t>(len) - 1);
    std::memcpy(name, prop.name, kept);
    name[kept] = '\0';
    return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* pi, CUdevice_attribute attrib, CUdevice dev) {
    if (pi == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
    return as_driver([&] { return cudaDeviceGetAttribute(pi, static_cast<cudaDeviceAttr>(attrib), dev); });
}

CUresult cuDeviceTotalMem(size_t* bytes, CUdevice dev) {
    if (bytes == nullptr) return CUDA_ERROR_INVALID_VALUE;
    if (!valid_device(dev)) return CUDA_ERROR_INVALID_DEVICE;
    *bytes = qircu_hostrt::device_capacity();
    return CUDA_SUCCESS;
}

CUresult cuMemGetInfo(size_t* free, size_t* total) {
    if (free == nullptr || total == nullptr) return CUDA_ERROR_INVALID_VALUE;
    // Without a device there is no context to ask.
    if (qircu_hostrt::device_count() == 0) return CUDA_ERROR_INVALID_CONTEXT;
    return as_driver([&] { return cudaMemGetInfo(free, total); });
}
