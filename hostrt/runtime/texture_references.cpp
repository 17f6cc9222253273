// Legacy texture references: a bind makes a texture object over the memory or
// the array, sampling by point and clamping, and leaves its handle in the
// reference's reserved words; device code finds it there at each fetch and
// samples as the reference's fields say at that moment.
#include "arrays.hpp"

#include <cstdint>
#include <cstring>

namespace qircu_hostrt {
namespace {

// The device's texture alignment (cudaDevAttrTextureAlignment, textures.cpp).
constexpr std::uintptr_t texture_alignment = 512;

void set_binding(const textureReference* ref, const texture_binding& b) {
    // The reference is the program's own object, never const; CUDA's API takes it as const too.
    std::memcpy(const_cast<textureReference*>(ref)->__cudaReserved, &b, sizeof b);
}

void unbind(const textureReference* ref) {
    const texture_binding b = binding_of(*ref);
    if (b.handle != 0) destroy_texture_quietly(b.handle);
    set_binding(ref, texture_binding{0, 0});
}

// Binds `ref` to what `res` describes, remembering `offset`.
cudaError_t bind(const textureReference* ref, const cudaResourceDesc& res, std::size_t offset) {
    unbind(ref);
    cudaTextureDesc tex = {};
    tex.addressMode[0] = tex.addressMode[1] = tex.addressMode[2] = cudaAddressModeClamp;
    tex.filterMode = cudaFilterModePoint;
    tex.readMode = cudaReadModeElementType;
    cudaTextureObject_t handle = 0;
    const cudaError_t err = cudaCreateTextureObject(&handle, &res, &tex, nullptr);
    if (err != cudaSuccess) return err;
    set_binding(ref, texture_binding{handle, offset});
    return cudaSuccess;
}

// The bytes from p on, up to `wanted`, that lie in p's live device allocation (0 for none).
std::size_t bytes_within(const void* p, std::size_t wanted) {
    device_memory_hold probe;
    if (probe.hold(p, wanted)) return wanted;
    std::size_t inside = 0, outside = wanted;  // hold(p, inside) holds, hold(p, outside) does not
    while (outside - inside > 1) {
        const std::size_t middle = inside + (outside - inside) / 2;
        device_memory_hold h;
        (h.hold(p, middle) ? inside : outside) = middle;
    }
    return inside;
}

// Where a bind to devPtr starts: devPtr rounded down to the texture alignment,
// and by how many bytes (which the caller must be able to receive).
bool aligned_start(size_t* offset, const void* devPtr, unsigned char** start, std::size_t* rounded) {
    const auto p = reinterpret_cast<std::uintptr_t>(devPtr);
    *rounded = p % texture_alignment;
    *start = reinterpret_cast<unsigned char*>(p - *rounded);
    if (*rounded != 0 && offset == nullptr) return false;
    if (offset != nullptr) *offset = *rounded;
    return true;
}

}  // namespace
}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaBindTexture(size_t* offset, const textureReference* texref, const void* devPtr,
                            const cudaChannelFormatDesc* desc, size_t size) {
    unsigned char* start;
    std::size_t rounded;
    if (texref == nullptr || desc == nullptr || devPtr == nullptr || !qircu_hostrt::aligned_start(offset, devPtr, &start, &rounded))
        return fail(cudaErrorInvalidValue);
    const std::size_t bytes = qircu_hostrt::bytes_within(devPtr, size);
    if (bytes == 0) return fail(cudaErrorInvalidValue);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeLinear;
    res.res.linear.devPtr = start;
    res.res.linear.desc = *desc;
    res.res.linear.sizeInBytes = rounded + bytes;
    return qircu_hostrt::bind(texref, res, rounded);
}

cudaError_t cudaBindTexture2D(size_t* offset, const textureReference* texref, const void* devPtr,
                              const cudaChannelFormatDesc* desc, size_t width, size_t height, size_t pitch) {
    unsigned char* start;
    std::size_t rounded;
    if (texref == nullptr || desc == nullptr || devPtr == nullptr || !qircu_hostrt::aligned_start(offset, devPtr, &start, &rounded))
        return fail(cudaErrorInvalidValue);
    const std::size_t texel = qircu_hostrt::texel_bytes_of(*desc);
    if (texel == 0) return fail(cudaErrorInvalidChannelDescriptor);
    if (rounded % texel != 0) return fail(cudaErrorInvalidValue);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypePitch2D;
    res.res.pitch2D.devPtr = start;
    res.res.pitch2D.desc = *desc;
    res.res.pitch2D.width = width + rounded / texel;
    res.res.pitch2D.height = height;
    res.res.pitch2D.pitchInBytes = pitch;
    return qircu_hostrt::bind(texref, res, rounded);
}

cudaError_t cudaBindTextureToArray(const textureReference* texref, cudaArray_const_t array,
                                   const cudaChannelFormatDesc* desc) {
    qircu_hostrt::array_info info;
    if (texref == nullptr || desc == nullptr || !qircu_hostrt::find_array(array, &info))
        return fail(cudaErrorInvalidValue);
    if (std::memcmp(desc, &info.desc, sizeof *desc) != 0) return fail(cudaErrorInvalidChannelDescriptor);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = const_cast<cudaArray_t>(array);
    return qircu_hostrt::bind(texref, res, 0);
}

cudaError_t cudaBindTextureToMipmappedArray(const textureReference*, cudaMipmappedArray_const_t,
                                            const cudaChannelFormatDesc*) {
    return fail(cudaErrorNotSupported);
}

cudaError_t cudaUnbindTexture(const textureReference* texref) {
    if (texref == nullptr) return fail(cudaErrorInvalidValue);
    qircu_hostrt::unbind(texref);
    return cudaSuccess;
}

cudaError_t cudaGetTextureAlignmentOffset(size_t* offset, const textureReference* texref) {
    if (offset == nullptr || texref == nullptr) return fail(cudaErrorInvalidValue);
    const qircu_hostrt::texture_binding b = qircu_hostrt::binding_of(*texref);
    if (b.handle == 0) return fail(cudaErrorInvalidTextureBinding);
    *offset = b.offset;
    return cudaSuccess;
}

cudaError_t cudaGetTextureReference(const textureReference** texref, const void* symbol) {
    if (texref == nullptr || symbol == nullptr) return fail(cudaErrorInvalidTexture);
    *texref = static_cast<const textureReference*>(symbol);
    return cudaSuccess;
}

cudaError_t cudaGetChannelDesc(cudaChannelFormatDesc* desc, cudaArray_const_t array) {
    qircu_hostrt::array_info info;
    if (desc == nullptr || !qircu_hostrt::find_array(array, &info)) return fail(cudaErrorInvalidValue);
    *desc = info.desc;
    return cudaSuccess;
}
