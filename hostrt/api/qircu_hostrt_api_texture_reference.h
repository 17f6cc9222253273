/// @file
/// Legacy texture references, as CUDA before 12 had them: `texture<T, dim,
/// readMode>` objects at namespace scope whose fields say how they sample,
/// bound to linear memory, pitched memory or an array. CUDA 12 removed them;
/// the host backend keeps them for older programs. Device code fetches
/// through them with qircu_hostrt_texture_reference.hpp.
#ifndef QIRCU_HOSTRT_API_TEXTURE_REFERENCE_H
#define QIRCU_HOSTRT_API_TEXTURE_REFERENCE_H

#include <limits.h>

#include "qircu_hostrt_api_texture.h"

///@{
/// Kinds of texture: the dimension of a reference.
#define cudaTextureType1D 0x01
#define cudaTextureType2D 0x02
#define cudaTextureType3D 0x03
#define cudaTextureTypeCubemap 0x0C
#define cudaTextureType1DLayered 0xF1
#define cudaTextureType2DLayered 0xF2
#define cudaTextureTypeCubemapLayered 0xFC
///@}

/// How a texture reference samples what it is bound to; its fields are read
/// at each fetch, so they may change while it is bound.
struct textureReference {
    int normalized;                              ///< coordinates in [0, 1) instead of texels
    enum cudaTextureFilterMode filterMode;       ///< point or linear
    enum cudaTextureAddressMode addressMode[3];  ///< per dimension
    struct cudaChannelFormatDesc channelDesc;    ///< the texel format of the C++ binds
    int sRGB;                                    ///< 8-bit colour channels are sRGB encoded
    unsigned int maxAnisotropy;                  ///< anisotropic filtering limit (not applied)
    enum cudaTextureFilterMode mipmapFilterMode;  ///< between mipmap levels (no levels here)
    float mipmapLevelBias;                       ///< added to the level (no levels here)
    float minMipmapLevelClamp;                   ///< lowest level (no levels here)
    float maxMipmapLevelClamp;                   ///< highest level (no levels here)
    int disableTrilinearOptimization;            ///< keeps trilinear filtering exact
    int __cudaReserved[14];                      ///< the binding, as the runtime keeps it
};
typedef struct textureReference textureReference;  ///< C callers name it without struct

QIRCU_HOSTRT_BEGIN_C

/// Binds `texref` to `size` bytes (at most the rest of the allocation) of
/// linear device memory at devPtr, of texel format `desc`. The binding starts
/// at devPtr rounded down to the texture alignment, and *offset receives the
/// bytes it was rounded by (fetches add offset / sizeof(texel)); without
/// offset, devPtr must be aligned. A bound reference is rebound.
cudaError_t cudaBindTexture(size_t* offset, const struct textureReference* texref, const void* devPtr,
                            const struct cudaChannelFormatDesc* desc, size_t size QIRCU_HOSTRT_DEFAULT(UINT_MAX));
/// Binds `texref` to `height` rows of `width` texels, `pitch` bytes apart, at
/// devPtr, as cudaBindTexture does.
cudaError_t cudaBindTexture2D(size_t* offset, const struct textureReference* texref, const void* devPtr,
                              const struct cudaChannelFormatDesc* desc, size_t width, size_t height, size_t pitch);
/// Binds `texref` to an array; `desc` must be the array's format.
cudaError_t cudaBindTextureToArray(const struct textureReference* texref, cudaArray_const_t array,
                                   const struct cudaChannelFormatDesc* desc);
/// Mipmapped arrays are not supported: cudaErrorNotSupported.
cudaError_t cudaBindTextureToMipmappedArray(const struct textureReference* texref,
                                            cudaMipmappedArray_const_t mipmappedArray,
                                            const struct cudaChannelFormatDesc* desc);
/// Unbinds `texref`; an unbound one is a success.
cudaError_t cudaUnbindTexture(const struct textureReference* texref);
/// The offset that the last bind of `texref` returned; an unbound one is
/// cudaErrorInvalidTextureBinding.
cudaError_t cudaGetTextureAlignmentOffset(size_t* offset, const struct textureReference* texref);
/// The texture reference that `symbol` is: here, the object at its address.
cudaError_t cudaGetTextureReference(const struct textureReference** texref, const void* symbol);
/// The texel format of an array.
cudaError_t cudaGetChannelDesc(struct cudaChannelFormatDesc* desc, cudaArray_const_t array);

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
namespace qircu_hostrt {

/// What a bind leaves in a reference's reserved words: the texture object it
/// made (0 when unbound) and the offset it returned.
struct texture_binding {
    unsigned long long handle;  ///< the texture object, 0 when unbound
    size_t offset;              ///< bytes that the start was rounded down by
};
static_assert(sizeof(texture_binding) <= sizeof(textureReference::__cudaReserved), "the binding fits");

/// The binding of `ref`.
inline texture_binding binding_of(const textureReference& ref) {
    texture_binding b;
    __builtin_memcpy(&b, ref.__cudaReserved, sizeof b);
    return b;
}

}  // namespace qircu_hostrt

/// A texture reference of texels T, of kind `dim` (cudaTextureType1D, ...),
/// fetched as stored or as normalized floats; set its fields before fetching.
template <class T, int dim = cudaTextureType1D, enum cudaTextureReadMode mode = cudaReadModeElementType>
struct texture : public textureReference {
    /// Point sampling and clamping unless told otherwise, T's channel format.
    texture(int norm = 0, enum cudaTextureFilterMode fMode = cudaFilterModePoint,
            enum cudaTextureAddressMode aMode = cudaAddressModeClamp)
        : texture(norm, fMode, aMode, cudaCreateChannelDesc<T>()) {}
    /// As the other, with another channel format.
    texture(int norm, enum cudaTextureFilterMode fMode, enum cudaTextureAddressMode aMode,
            struct cudaChannelFormatDesc desc)
        : textureReference() {
        normalized = norm;
        filterMode = fMode;
        addressMode[0] = addressMode[1] = addressMode[2] = aMode;
        channelDesc = desc;
        mipmapFilterMode = cudaFilterModePoint;
    }
};

///@{
/// The binds of a C++ texture reference: in its own channel format unless given one.
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTexture(size_t* offset, const texture<T, dim, mode>& tex, const void* devPtr,
                            const cudaChannelFormatDesc& desc, size_t size = UINT_MAX) {
    return cudaBindTexture(offset, static_cast<const textureReference*>(&tex), devPtr, &desc, size);
}
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTexture(size_t* offset, const texture<T, dim, mode>& tex, const void* devPtr,
                            size_t size = UINT_MAX) {
    return cudaBindTexture(offset, tex, devPtr, tex.channelDesc, size);
}
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTexture2D(size_t* offset, const texture<T, dim, mode>& tex, const void* devPtr,
                              const cudaChannelFormatDesc& desc, size_t width, size_t height, size_t pitch) {
    return cudaBindTexture2D(offset, static_cast<const textureReference*>(&tex), devPtr, &desc, width, height, pitch);
}
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTexture2D(size_t* offset, const texture<T, dim, mode>& tex, const void* devPtr, size_t width,
                              size_t height, size_t pitch) {
    return cudaBindTexture2D(offset, tex, devPtr, tex.channelDesc, width, height, pitch);
}
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTextureToArray(const texture<T, dim, mode>& tex, cudaArray_const_t array,
                                   const cudaChannelFormatDesc& desc) {
    return cudaBindTextureToArray(static_cast<const textureReference*>(&tex), array, &desc);
}
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaBindTextureToArray(const texture<T, dim, mode>& tex, cudaArray_const_t array) {
    cudaChannelFormatDesc desc;
    const cudaError_t err = cudaGetChannelDesc(&desc, array);
    return err == cudaSuccess ? cudaBindTextureToArray(tex, array, desc) : err;
}
///@}
/// Unbinds a C++ texture reference.
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaUnbindTexture(const texture<T, dim, mode>& tex) {
    return cudaUnbindTexture(static_cast<const textureReference*>(&tex));
}
/// The offset of a C++ texture reference's last bind.
template <class T, int dim, enum cudaTextureReadMode mode>
cudaError_t cudaGetTextureAlignmentOffset(size_t* offset, const texture<T, dim, mode>& tex) {
    return cudaGetTextureAlignmentOffset(offset, static_cast<const textureReference*>(&tex));
}
#endif

#endif
