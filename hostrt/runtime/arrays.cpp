// CUDA arrays: dense device memory of texels of one channel format, tracked
// so that a freed handle is refused, and the copies into and out of them.
#include "arrays.hpp"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qircu_hostrt {
namespace {

// The device's texture limits (device.cpp reports the same).
constexpr std::size_t max_width_1d = 131072;
constexpr std::size_t max_width_2d = 131072;
constexpr std::size_t max_height_2d = 65536;
constexpr std::size_t max_size_3d = 16384;
constexpr std::size_t max_layered_size = 32768;
constexpr std::size_t max_layers = 2048;
constexpr std::size_t max_gather_size = 32768;
constexpr std::size_t max_cubemap_width = 32768;
constexpr std::size_t max_cubemap_layers = 2046;

constexpr unsigned int array_flags = cudaArrayLayered | cudaArraySurfaceLoadStore | cudaArrayCubemap |
                                     cudaArrayTextureGather | cudaArrayColorAttachment;

struct array_registry {
    std::mutex mutex;
    // The handle is the address of its record.
    std::map<const cudaArray*, std::unique_ptr<array_info>> arrays;
};

array_registry& registry() {
    static array_registry r;
    return r;
}

// True when extent and flags describe an array this device can make.
bool valid_shape(const cudaExtent& e, unsigned int flags) {
    const bool layered = (flags & cudaArrayLayered) != 0;
    if (e.width == 0) return false;
    if ((flags & cudaArrayCubemap) != 0) {
        if (e.width != e.height || e.width > max_cubemap_width) return false;
        return layered ? e.depth > 0 && e.depth % 6 == 0 && e.depth / 6 <= max_cubemap_layers : e.depth == 6;
    }
    if ((flags & cudaArrayTextureGather) != 0)
        return !layered && e.height > 0 && e.depth == 0 && e.width <= max_gather_size && e.height <= max_gather_size;
    if (layered)
        return e.depth > 0 && e.depth <= max_layers && e.width <= max_layered_size && e.height <= max_layered_size;
    if (e.depth > 0) return e.height > 0 && e.width <= max_size_3d && e.height <= max_size_3d && e.depth <= max_size_3d;
    if (e.height > 0) return e.width <= max_width_2d && e.height <= max_height_2d;
    return e.width <= max_width_1d;
}

cudaError_t make_array(cudaArray_t* array, const cudaChannelFormatDesc* desc, const cudaExtent& extent,
                       unsigned int flags) {
    if (array == nullptr || desc == nullptr) return fail(cudaErrorInvalidValue);
    if ((flags & (cudaArraySparse | cudaArrayDeferredMapping)) != 0) return fail(cudaErrorNotSupported);
    if ((flags & ~array_flags) != 0) return fail(cudaErrorInvalidValue);
    const std::size_t texel_bytes = texel_bytes_of(*desc);
    if (texel_bytes == 0) return fail(cudaErrorInvalidChannelDescriptor);
    if (!valid_shape(extent, flags)) return fail(cudaErrorInvalidValue);
    auto info = std::make_unique<array_info>();
    info->desc = *desc;
    info->extent = extent;
    info->flags = flags;
    info->texel_bytes = texel_bytes;
    info->width = extent.width;
    info->height = extent.height == 0 ? 1 : extent.height;
    info->depth = extent.depth == 0 ? 1 : extent.depth;
    // Every size is within the texture limits, so this does not overflow.
    void* storage = nullptr;
    const cudaError_t err = cudaMalloc(&storage, info->slice_bytes() * info->depth);
    if (err != cudaSuccess) return err;
    info->storage = static_cast<unsigned char*>(storage);
    const cudaArray* handle = reinterpret_cast<const cudaArray*>(info.get());
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().arrays.emplace(handle, std::move(info));
    }
    *array = const_cast<cudaArray*>(handle);
    return cudaSuccess;
}

// A 2-D copy with byte offsets and width, as the 3-D copy in texels.
cudaError_t copy_2d_array(cudaArray_t dst, std::size_t dst_x, std::size_t dst_y, void* dst_ptr, std::size_t dpitch,
                          cudaArray_const_t src, std::size_t src_x, std::size_t src_y, const void* src_ptr,
                          std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    array_info info;
    const cudaArray_const_t array = dst != nullptr ? dst : src;
    if (!find_array(array, &info) || dst_x % info.texel_bytes != 0 || src_x % info.texel_bytes != 0 ||
        width % info.texel_bytes != 0)
        return fail(cudaErrorInvalidValue);
    cudaMemcpy3DParms p = {};
    p.dstArray = dst;
    p.srcArray = const_cast<cudaArray_t>(src);
    p.dstPos = make_cudaPos(dst != nullptr ? dst_x / info.texel_bytes : dst_x, dst_y, 0);
    p.srcPos = make_cudaPos(src != nullptr ? src_x / info.texel_bytes : src_x, src_y, 0);
    if (dst == nullptr) p.dstPtr = make_cudaPitchedPtr(dst_ptr, dpitch, width, height);
    if (src == nullptr) p.srcPtr = make_cudaPitchedPtr(const_cast<void*>(src_ptr), spitch, width, height);
    p.extent = make_cudaExtent(width / info.texel_bytes, height, 1);
    p.kind = kind;
    return copy_3d(&p);
}

// Where `count` bytes from byte wOffset of row hOffset on lie in the array.
bool array_bytes(cudaArray_const_t array, std::size_t w_offset, std::size_t h_offset, std::size_t count,
                 unsigned char** first) {
    array_info info;
    if (!find_array(array, &info) || w_offset >= info.row_bytes() || h_offset >= info.height * info.depth)
        return false;
    const std::size_t offset = h_offset * info.row_bytes() + w_offset;
    if (count > info.slice_bytes() * info.depth - offset) return false;
    *first = info.storage + offset;
    return true;
}

cudaError_t copy_to_array(cudaArray_t dst, std::size_t w_offset, std::size_t h_offset, const void* src,
                          std::size_t count, cudaMemcpyKind kind) {
    const cudaError_t direction = check_array_kind(kind, true);
    if (direction != cudaSuccess) return direction;
    unsigned char* first = nullptr;
    if (!array_bytes(dst, w_offset, h_offset, count, &first)) return fail(cudaErrorInvalidValue);
    return copy(first, src, count, kind);
}

cudaError_t copy_from_array(void* dst, cudaArray_const_t src, std::size_t w_offset, std::size_t h_offset,
                            std::size_t count, cudaMemcpyKind kind) {
    const cudaError_t direction = check_array_kind(kind, false);
    if (direction != cudaSuccess) return direction;
    unsigned char* first = nullptr;
    if (!array_bytes(src, w_offset, h_offset, count, &first)) return fail(cudaErrorInvalidValue);
    return copy(dst, first, count, kind);
}

}  // namespace

std::size_t texel_bytes_of(const cudaChannelFormatDesc& desc) {
    const int bits[4] = {desc.x, desc.y, desc.z, desc.w};
    int channels = 0;
    while (channels < 4 && bits[channels] != 0) ++channels;
    for (int c = channels; c < 4; ++c)
        if (bits[c] != 0) return 0;  // channels must come first
    if (channels == 0 || channels == 3) return 0;
    for (int c = 1; c < channels; ++c)
        if (bits[c] != bits[0]) return 0;
    int kind;
    std::memcpy(&kind, &desc.f, sizeof kind);  // callers may store any number there
    switch (kind) {
    case cudaChannelFormatKindSigned:
    case cudaChannelFormatKindUnsigned:
        if (bits[0] != 8 && bits[0] != 16 && bits[0] != 32) return 0;
        break;
    case cudaChannelFormatKindFloat:
        if (bits[0] != 16 && bits[0] != 32) return 0;
        break;
    default:
        return 0;
    }
    return static_cast<std::size_t>(channels * bits[0] / 8);
}

cudaError_t check_array_kind(cudaMemcpyKind kind, bool array_is_destination) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault || kind == cudaMemcpyHostToHost ||
        kind == (array_is_destination ? cudaMemcpyDeviceToHost : cudaMemcpyHostToDevice))
        return fail(cudaErrorInvalidMemcpyDirection);
    return cudaSuccess;
}

bool find_array(cudaArray_const_t array, array_info* info) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().arrays.find(array);
    if (it == registry().arrays.end()) return false;
    *info = *it->second;
    return true;
}

void release_arrays() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (const auto& entry : registry().arrays) release_device_allocation(entry.second->storage);
    registry().arrays.clear();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    cudaChannelFormatDesc desc;
    desc.x = x;
    desc.y = y;
    desc.z = z;
    desc.w = w;
    desc.f = f;
    return desc;
}

cudaError_t cudaMallocArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, std::size_t width,
                            std::size_t height, unsigned int flags) {
    if ((flags & (cudaArrayLayered | cudaArrayCubemap)) != 0) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::make_array(array, desc, make_cudaExtent(width, height, 0), flags);
}

cudaError_t cudaMalloc3DArray(cudaArray_t* array, const cudaChannelFormatDesc* desc, cudaExtent extent,
                              unsigned int flags) {
    return qircu_hostrt::make_array(array, desc, extent, flags);
}

cudaError_t cudaMallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray, const cudaChannelFormatDesc* desc,
                                     cudaExtent, unsigned int, unsigned int) {
    if (mipmappedArray == nullptr || desc == nullptr) return fail(cudaErrorInvalidValue);
    *mipmappedArray = nullptr;
    return fail(cudaErrorNotSupported);
}

cudaError_t cudaFreeArray(cudaArray_t array) {
    using namespace qircu_hostrt;
    if (array == nullptr) return cudaSuccess;
    std::unique_ptr<array_info> info;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        const auto it = registry().arrays.find(array);
        if (it == registry().arrays.end()) return fail(cudaErrorInvalidValue);
        info = std::move(it->second);
        registry().arrays.erase(it);
    }
    return cudaFree(info->storage);
}

cudaError_t cudaArrayGetInfo(cudaChannelFormatDesc* desc, cudaExtent* extent, unsigned int* flags,
                             cudaArray_t array) {
    qircu_hostrt::array_info info;
    if (!qircu_hostrt::find_array(array, &info)) return fail(cudaErrorInvalidValue);
    if (desc != nullptr) *desc = info.desc;
    if (extent != nullptr) *extent = info.extent;
    if (flags != nullptr) *flags = info.flags;
    return cudaSuccess;
}

cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    return qircu_hostrt::copy_2d_array(dst, wOffset, hOffset, nullptr, 0, nullptr, 0, 0, src, spitch, width, height,
                                       kind);
}

cudaError_t cudaMemcpy2DFromArray(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                  std::size_t hOffset, std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    return qircu_hostrt::copy_2d_array(nullptr, 0, 0, dst, dpitch, src, wOffset, hOffset, nullptr, 0, width, height,
                                       kind);
}

cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                     std::size_t spitch, std::size_t width, std::size_t height, cudaMemcpyKind kind,
                                     cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked
                                  : cudaMemcpy2DToArray(dst, wOffset, hOffset, src, spitch, width, height, kind);
}

cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, std::size_t dpitch, cudaArray_const_t src, std::size_t wOffset,
                                       std::size_t hOffset, std::size_t width, std::size_t height,
                                       cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked
                                  : cudaMemcpy2DFromArray(dst, dpitch, src, wOffset, hOffset, width, height, kind);
}

cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, std::size_t wOffsetDst, std::size_t hOffsetDst,
                                     cudaArray_const_t src, std::size_t wOffsetSrc, std::size_t hOffsetSrc,
                                     std::size_t width, std::size_t height, cudaMemcpyKind kind) {
    if (dst == nullptr || src == nullptr) return fail(cudaErrorInvalidValue);
    return qircu_hostrt::copy_2d_array(dst, wOffsetDst, hOffsetDst, nullptr, 0, src, wOffsetSrc, hOffsetSrc, nullptr,
                                       0, width, height, kind);
}

cudaError_t cudaMemcpyToArray(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                              std::size_t count, cudaMemcpyKind kind) {
    return qircu_hostrt::copy_to_array(dst, wOffset, hOffset, src, count, kind);
}

cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                std::size_t count, cudaMemcpyKind kind) {
    return qircu_hostrt::copy_from_array(dst, src, wOffset, hOffset, count, kind);
}

cudaError_t cudaMemcpyToArrayAsync(cudaArray_t dst, std::size_t wOffset, std::size_t hOffset, const void* src,
                                   std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : qircu_hostrt::copy_to_array(dst, wOffset, hOffset, src, count, kind);
}

cudaError_t cudaMemcpyFromArrayAsync(void* dst, cudaArray_const_t src, std::size_t wOffset, std::size_t hOffset,
                                     std::size_t count, cudaMemcpyKind kind, cudaStream_t stream) {
    const cudaError_t checked = qircu_hostrt::check_stream(stream);
    return checked != cudaSuccess ? checked : qircu_hostrt::copy_from_array(dst, src, wOffset, hOffset, count, kind);
}
