// Texture and surface objects: each a view of an array or of device memory,
// validated in full before it exists, whose address is the handle that device
// code fetches through. An object keeps its memory alive until it is
// destroyed, so a fetch after a cudaFree reads stale texels, never freed memory.
#include "arrays.hpp"
#include "check_leak.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qircu_hostrt {
namespace {

// The device's limits on textures over linear and pitched memory (device.cpp
// reports the same).
constexpr std::uintptr_t texture_alignment = 512;
constexpr std::size_t texture_pitch_alignment = 32;
constexpr std::size_t max_linear_texels = std::size_t{1} << 28;
constexpr std::size_t max_pitch2d_width = 131072;
constexpr std::size_t max_pitch2d_height = 65000;
constexpr std::size_t max_pitch2d_pitch = 2097120;

struct sampled_object {
    texture_view view;  // its address is the handle
    cudaResourceDesc resource;
    cudaTextureDesc texture;
    bool surface;
    device_memory_hold memory;
};

struct object_registry {
    std::mutex mutex;
    std::map<unsigned long long, std::unique_ptr<sampled_object>> objects;
};

object_registry& registry() {
    static object_registry r;
    return r;
}

unsigned long long handle_of(const sampled_object& object) { return reinterpret_cast<unsigned long long>(&object.view); }

void set_format(texture_view& view, const cudaChannelFormatDesc& desc, std::size_t texel_bytes) {
    view.channels = desc.w != 0 ? 4 : (desc.y != 0 ? 2 : 1);
    view.channel_bytes = desc.x / 8;
    view.texel_bytes = static_cast<int>(texel_bytes);
    view.kind = desc.f;
}

// The view of an array, its memory held by `object`.
cudaError_t view_array(cudaArray_const_t array, sampled_object& object, array_info* info) {
    if (!find_array(array, info) || !object.memory.hold(info->storage, info->slice_bytes() * info->depth))
        return cudaErrorInvalidValue;
    texture_view& view = object.view;
    view.base = info->storage;
    view.row_pitch = info->row_bytes();
    view.slice_pitch = info->slice_bytes();
    view.width = static_cast<int>(info->width);
    view.height = static_cast<int>(info->height);
    const bool layered = (info->flags & (cudaArrayLayered | cudaArrayCubemap)) != 0;
    view.depth = layered ? 1 : static_cast<int>(info->depth);
    view.layers = layered ? static_cast<int>(info->depth) : 1;
    set_format(view, info->desc, info->texel_bytes);
    return cudaSuccess;
}

// A view of the whole array, in its own format, is the array itself.
bool whole_array_view(const cudaResourceViewDesc& v, const array_info& info) {
    auto whole = [](std::size_t asked, std::size_t size) { return asked == 0 || asked == size; };
    const unsigned int layers = static_cast<unsigned int>(info.extent.depth);
    return v.format == cudaResViewFormatNone && whole(v.width, info.extent.width) &&
           whole(v.height, info.extent.height) && whole(v.depth, info.extent.depth) && v.firstMipmapLevel == 0 &&
           v.lastMipmapLevel == 0 && v.firstLayer == 0 && (v.lastLayer == 0 || v.lastLayer + 1 == layers);
}

// The view of linear or pitched device memory, held by `object`.
cudaError_t view_memory(const cudaResourceDesc& res, sampled_object& object) {
    const bool pitched = res.resType == cudaResourceTypePitch2D;
    const cudaChannelFormatDesc& desc = pitched ? res.res.pitch2D.desc : res.res.linear.desc;
    void* const first = pitched ? res.res.pitch2D.devPtr : res.res.linear.devPtr;
    const std::size_t texel_bytes = texel_bytes_of(desc);
    if (texel_bytes == 0) return cudaErrorInvalidChannelDescriptor;
    if (first == nullptr || reinterpret_cast<std::uintptr_t>(first) % texture_alignment != 0)
        return cudaErrorInvalidValue;
    texture_view& view = object.view;
    view.base = static_cast<unsigned char*>(first);
    view.depth = 1;
    view.layers = 1;
    set_format(view, desc, texel_bytes);
    if (!pitched) {
        const std::size_t texels = res.res.linear.sizeInBytes / texel_bytes;
        if (texels == 0 || texels > max_linear_texels || !object.memory.hold(first, res.res.linear.sizeInBytes))
            return cudaErrorInvalidValue;
        view.width = static_cast<int>(texels);
        view.height = 1;
        view.row_pitch = view.slice_pitch = res.res.linear.sizeInBytes;
        return cudaSuccess;
    }
    const std::size_t width = res.res.pitch2D.width, height = res.res.pitch2D.height;
    const std::size_t pitch = res.res.pitch2D.pitchInBytes;
    if (width == 0 || height == 0 || width > max_pitch2d_width || height > max_pitch2d_height ||
        pitch % texture_pitch_alignment != 0 || pitch > max_pitch2d_pitch || width * texel_bytes > pitch ||
        !object.memory.hold(first, pitch * (height - 1) + width * texel_bytes))
        return cudaErrorInvalidValue;
    view.width = static_cast<int>(width);
    view.height = static_cast<int>(height);
    view.row_pitch = pitch;
    view.slice_pitch = pitch * height;
    return cudaSuccess;
}

// The number a caller stored in an enum field, which need not be one of its values.
template <typename E>
int stored_value(const E& field) {
    int value;
    static_assert(sizeof(E) == sizeof value, "a C enum is an int");
    std::memcpy(&value, &field, sizeof value);
    return value;
}

bool valid_sampling(const cudaTextureDesc& t) {
    for (const cudaTextureAddressMode& mode : t.addressMode)
        if (stored_value(mode) < cudaAddressModeWrap || stored_value(mode) > cudaAddressModeBorder) return false;
    const int filter = stored_value(t.filterMode), read = stored_value(t.readMode);
    const int mipmap_filter = stored_value(t.mipmapFilterMode);
    return filter >= cudaFilterModePoint && filter <= cudaFilterModeLinear && read >= cudaReadModeElementType &&
           read <= cudaReadModeNormalizedFloat && mipmap_filter >= cudaFilterModePoint &&
           mipmap_filter <= cudaFilterModeLinear;
}

cudaError_t create_texture(cudaTextureObject_t* out, const cudaResourceDesc* res, const cudaTextureDesc* tex,
                           const cudaResourceViewDesc* res_view) {
    if (out == nullptr || res == nullptr || tex == nullptr || res->flags != 0 || !valid_sampling(*tex))
        return cudaErrorInvalidValue;
    auto object = std::make_unique<sampled_object>();
    cudaError_t err = cudaErrorInvalidValue;
    const int res_type = stored_value(res->resType);
    if (res_type == cudaResourceTypeArray) {
        array_info info;
        err = view_array(res->res.array.array, *object, &info);
        if (err == cudaSuccess && res_view != nullptr && !whole_array_view(*res_view, info))
            err = cudaErrorNotSupported;
    } else if (res_type == cudaResourceTypeLinear || res_type == cudaResourceTypePitch2D) {
        err = res_view != nullptr ? cudaErrorInvalidValue : view_memory(*res, *object);
    }
    if (err != cudaSuccess) return err;
    texture_view& view = object->view;
    const bool integers = view.kind != cudaChannelFormatKindFloat;
    const bool normalized = tex->readMode == cudaReadModeNormalizedFloat;
    if (integers && normalized && view.channel_bytes == 4) return cudaErrorInvalidNormSetting;
    if (integers && !normalized && tex->filterMode == cudaFilterModeLinear) return cudaErrorInvalidFilterSetting;
    for (int d = 0; d < 3; ++d) view.address[d] = tex->addressMode[d];
    view.linear_filter = tex->filterMode == cudaFilterModeLinear;
    view.read_normalized = integers && normalized;
    view.normalized_coords = tex->normalizedCoords != 0;
    view.srgb = tex->sRGB != 0;
    for (int c = 0; c < 4; ++c) view.border[c] = tex->borderColor[c];
    object->resource = *res;
    object->texture = *tex;
    object->surface = false;
    const unsigned long long handle = handle_of(*object);
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().objects.emplace(handle, std::move(object));
    }
    *out = handle;
    return cudaSuccess;
}

cudaError_t create_surface(cudaSurfaceObject_t* out, const cudaResourceDesc* res) {
    if (out == nullptr || res == nullptr || res->flags != 0 || stored_value(res->resType) != cudaResourceTypeArray)
        return cudaErrorInvalidValue;
    auto object = std::make_unique<sampled_object>();
    array_info info;
    const cudaError_t err = view_array(res->res.array.array, *object, &info);
    if (err != cudaSuccess) return err;
    if ((info.flags & cudaArraySurfaceLoadStore) == 0) return cudaErrorInvalidValue;
    object->view.address[0] = object->view.address[1] = object->view.address[2] = cudaAddressModeClamp;
    object->resource = *res;
    object->texture = cudaTextureDesc{};
    object->surface = true;
    const unsigned long long handle = handle_of(*object);
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        registry().objects.emplace(handle, std::move(object));
    }
    *out = handle;
    return cudaSuccess;
}

cudaError_t destroy(unsigned long long handle, bool surface) {
    std::unique_ptr<sampled_object> object;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        const auto it = registry().objects.find(handle);
        if (it == registry().objects.end() || it->second->surface != surface) return fail(cudaErrorInvalidValue);
        object = std::move(it->second);
        registry().objects.erase(it);
    }
    return cudaSuccess;
}

// Copies out the descriptors of a live object of the kind asked for.
bool describe(unsigned long long handle, bool surface, cudaResourceDesc* res, cudaTextureDesc* tex) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().objects.find(handle);
    if (it == registry().objects.end() || it->second->surface != surface) return false;
    if (res != nullptr) *res = it->second->resource;
    if (tex != nullptr) *tex = it->second->texture;
    return true;
}

}  // namespace

bool destroy_texture_quietly(unsigned long long handle) {
    std::unique_ptr<sampled_object> object;
    std::lock_guard<std::mutex> lock(registry().mutex);
    const auto it = registry().objects.find(handle);
    if (it == registry().objects.end() || it->second->surface) return false;
    object = std::move(it->second);
    registry().objects.erase(it);
    return true;
}

void release_textures_and_arrays() {
    std::map<unsigned long long, std::unique_ptr<sampled_object>> objects;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        objects.swap(registry().objects);
    }
    objects.clear();
    release_arrays();
}

}  // namespace qircu_hostrt

using qircu_hostrt::fail;

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const cudaResourceDesc* pResDesc,
                                    const cudaTextureDesc* pTexDesc, const cudaResourceViewDesc* pResViewDesc) {
    const cudaError_t err = qircu_hostrt::create_texture(pTexObject, pResDesc, pTexDesc, pResViewDesc);
    if (err == cudaSuccess) return QIRCU_HOSTRT_NOTED_MADE(err, texture, pTexObject, 0, "cudaCreateTextureObject");
    return fail(err);
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject) {
    return qircu_hostrt::noted_gone(qircu_hostrt::destroy(texObject, false), qircu_hostrt::tracked::texture, texObject);
}

cudaError_t cudaGetTextureObjectResourceDesc(cudaResourceDesc* pResDesc, cudaTextureObject_t texObject) {
    if (pResDesc == nullptr || !qircu_hostrt::describe(texObject, false, pResDesc, nullptr))
        return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaGetTextureObjectTextureDesc(cudaTextureDesc* pTexDesc, cudaTextureObject_t texObject) {
    if (pTexDesc == nullptr || !qircu_hostrt::describe(texObject, false, nullptr, pTexDesc))
        return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}

cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject, const cudaResourceDesc* pResDesc) {
    const cudaError_t err = qircu_hostrt::create_surface(pSurfObject, pResDesc);
    if (err == cudaSuccess) return QIRCU_HOSTRT_NOTED_MADE(err, surface, pSurfObject, 0, "cudaCreateSurfaceObject");
    return fail(err);
}

cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject) {
    return qircu_hostrt::noted_gone(qircu_hostrt::destroy(surfObject, true), qircu_hostrt::tracked::surface,
                                    surfObject);
}

cudaError_t cudaGetSurfaceObjectResourceDesc(cudaResourceDesc* pResDesc, cudaSurfaceObject_t surfObject) {
    if (pResDesc == nullptr || !qircu_hostrt::describe(surfObject, true, pResDesc, nullptr))
        return fail(cudaErrorInvalidValue);
    return cudaSuccess;
}
