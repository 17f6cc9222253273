/// @file
/// CUDA arrays, channel formats, texture objects and surface objects: the
/// allocations that device code samples through the texture unit, the copies
/// into and out of them, and the objects that describe how they are read.
#ifndef QIRCU_HOSTRT_API_TEXTURE_H
#define QIRCU_HOSTRT_API_TEXTURE_H

#include "qircu_hostrt_api_memory_pitched.h"

/// What the channels of a texel hold.
enum cudaChannelFormatKind {
    cudaChannelFormatKindSigned = 0,    ///< signed integers
    cudaChannelFormatKindUnsigned = 1,  ///< unsigned integers
    cudaChannelFormatKindFloat = 2,     ///< floating point, 16 or 32 bits
    cudaChannelFormatKindNone = 3,      ///< no channel
    cudaChannelFormatKindNV12 = 4       ///< 8-bit YUV 4:2:0 (not supported here)
};
typedef enum cudaChannelFormatKind cudaChannelFormatKind;  ///< C callers name it without enum

/// Bits of each of the up to four channels of a texel, and their kind.
struct cudaChannelFormatDesc {
    int x;                        ///< bits of the first channel
    int y;                        ///< bits of the second channel
    int z;                        ///< bits of the third channel
    int w;                        ///< bits of the fourth channel
    enum cudaChannelFormatKind f;  ///< what the channels hold
};
typedef struct cudaChannelFormatDesc cudaChannelFormatDesc;  ///< C callers name it without struct

typedef const struct cudaArray* cudaArray_const_t;  ///< a CUDA array handle, read only
/// A mipmapped CUDA array; none can be made here.
struct cudaMipmappedArray;
typedef struct cudaMipmappedArray* cudaMipmappedArray_t;  ///< a mipmapped CUDA array handle
typedef const struct cudaMipmappedArray* cudaMipmappedArray_const_t;  ///< read only

///@{
/// Flags of cudaMallocArray and cudaMalloc3DArray.
#define cudaArrayDefault 0x00u
#define cudaArrayLayered 0x01u
#define cudaArraySurfaceLoadStore 0x02u
#define cudaArrayCubemap 0x04u
#define cudaArrayTextureGather 0x08u
#define cudaArrayColorAttachment 0x20u
#define cudaArraySparse 0x40u
#define cudaArrayDeferredMapping 0x80u
///@}

/// What a texture or surface object reads.
enum cudaResourceType {
    cudaResourceTypeArray = 0,           ///< a CUDA array
    cudaResourceTypeMipmappedArray = 1,  ///< a mipmapped CUDA array
    cudaResourceTypeLinear = 2,          ///< linear device memory
    cudaResourceTypePitch2D = 3          ///< pitched 2-D device memory
};
typedef enum cudaResourceType cudaResourceType;  ///< C callers name it without enum

/// The memory behind a texture or surface object.
struct cudaResourceDesc {
    enum cudaResourceType resType;  ///< which member of res holds
    /// The resource, by resType.
    union {
        /// A CUDA array.
        struct {
            cudaArray_t array;  ///< the array
        } array;
        /// A mipmapped CUDA array.
        struct {
            cudaMipmappedArray_t mipmap;  ///< the mipmapped array
        } mipmap;
        /// Linear device memory, read with tex1Dfetch.
        struct {
            void* devPtr;                       ///< first byte, textureAlignment aligned
            struct cudaChannelFormatDesc desc;  ///< texel format
            size_t sizeInBytes;                 ///< bytes
        } linear;
        /// Pitched 2-D device memory.
        struct {
            void* devPtr;                       ///< first byte, textureAlignment aligned
            struct cudaChannelFormatDesc desc;  ///< texel format
            size_t width;                       ///< texels in a row
            size_t height;                      ///< rows
            size_t pitchInBytes;                ///< bytes between rows, texturePitchAlignment aligned
        } pitch2D;
        int reserved[32];  ///< room for later kinds
    } res;
    unsigned int flags;  ///< must be zero
};
typedef struct cudaResourceDesc cudaResourceDesc;  ///< C callers name it without struct

/// Formats of a resource view.
enum cudaResourceViewFormat {
    cudaResViewFormatNone = 0x00,  ///< the resource's own format
    cudaResViewFormatUnsignedChar1 = 0x01,   ///< 1 x 8-bit unsigned
    cudaResViewFormatUnsignedChar2 = 0x02,   ///< 2 x 8-bit unsigned
    cudaResViewFormatUnsignedChar4 = 0x03,   ///< 4 x 8-bit unsigned
    cudaResViewFormatSignedChar1 = 0x04,     ///< 1 x 8-bit signed
    cudaResViewFormatSignedChar2 = 0x05,     ///< 2 x 8-bit signed
    cudaResViewFormatSignedChar4 = 0x06,     ///< 4 x 8-bit signed
    cudaResViewFormatUnsignedShort1 = 0x07,  ///< 1 x 16-bit unsigned
    cudaResViewFormatUnsignedShort2 = 0x08,  ///< 2 x 16-bit unsigned
    cudaResViewFormatUnsignedShort4 = 0x09,  ///< 4 x 16-bit unsigned
    cudaResViewFormatSignedShort1 = 0x0a,    ///< 1 x 16-bit signed
    cudaResViewFormatSignedShort2 = 0x0b,    ///< 2 x 16-bit signed
    cudaResViewFormatSignedShort4 = 0x0c,    ///< 4 x 16-bit signed
    cudaResViewFormatUnsignedInt1 = 0x0d,    ///< 1 x 32-bit unsigned
    cudaResViewFormatUnsignedInt2 = 0x0e,    ///< 2 x 32-bit unsigned
    cudaResViewFormatUnsignedInt4 = 0x0f,    ///< 4 x 32-bit unsigned
    cudaResViewFormatSignedInt1 = 0x10,      ///< 1 x 32-bit signed
    cudaResViewFormatSignedInt2 = 0x11,      ///< 2 x 32-bit signed
    cudaResViewFormatSignedInt4 = 0x12,      ///< 4 x 32-bit signed
    cudaResViewFormatHalf1 = 0x13,           ///< 1 x 16-bit float
    cudaResViewFormatHalf2 = 0x14,           ///< 2 x 16-bit float
    cudaResViewFormatHalf4 = 0x15,           ///< 4 x 16-bit float
    cudaResViewFormatFloat1 = 0x16,          ///< 1 x 32-bit float
    cudaResViewFormatFloat2 = 0x17,          ///< 2 x 32-bit float
    cudaResViewFormatFloat4 = 0x18           ///< 4 x 32-bit float
};
typedef enum cudaResourceViewFormat cudaResourceViewFormat;  ///< C callers name it without enum

/// Another format for, or a part of, an array resource.
struct cudaResourceViewDesc {
    enum cudaResourceViewFormat format;  ///< the view's format
    size_t width;                        ///< texels in a row
    size_t height;                       ///< rows
    size_t depth;                        ///< slices
    unsigned int firstMipmapLevel;       ///< first level seen
    unsigned int lastMipmapLevel;        ///< last level seen
    unsigned int firstLayer;             ///< first layer seen
    unsigned int lastLayer;              ///< last layer seen
};
typedef struct cudaResourceViewDesc cudaResourceViewDesc;  ///< C callers name it without struct

/// What a coordinate outside the texture reads.
enum cudaTextureAddressMode {
    cudaAddressModeWrap = 0,    ///< repeats; normalized coordinates only
    cudaAddressModeClamp = 1,   ///< the edge texel
    cudaAddressModeMirror = 2,  ///< repeats mirrored; normalized coordinates only
    cudaAddressModeBorder = 3   ///< the border colour
};
typedef enum cudaTextureAddressMode cudaTextureAddressMode;  ///< C callers name it without enum

/// How a fetch combines texels.
enum cudaTextureFilterMode {
    cudaFilterModePoint = 0,  ///< the nearest texel
    cudaFilterModeLinear = 1  ///< the texels around, weighted; float reads only
};
typedef enum cudaTextureFilterMode cudaTextureFilterMode;  ///< C callers name it without enum

/// What a fetch returns for integer texels.
enum cudaTextureReadMode {
    cudaReadModeElementType = 0,     ///< the texel as stored
    cudaReadModeNormalizedFloat = 1  ///< 8- and 16-bit integers mapped to [0, 1] or [-1, 1]
};
typedef enum cudaTextureReadMode cudaTextureReadMode;  ///< C callers name it without enum

/// How a texture object samples its resource.
struct cudaTextureDesc {
    enum cudaTextureAddressMode addressMode[3];  ///< per dimension
    enum cudaTextureFilterMode filterMode;       ///< point or linear
    enum cudaTextureReadMode readMode;           ///< element type or normalized float
    int sRGB;                                    ///< 8-bit colour channels are sRGB encoded
    float borderColor[4];                        ///< what cudaAddressModeBorder reads
    int normalizedCoords;                        ///< coordinates in [0, 1) instead of texels
    unsigned int maxAnisotropy;                  ///< anisotropic filtering limit (not applied)
    enum cudaTextureFilterMode mipmapFilterMode;  ///< between mipmap levels (no levels here)
    float mipmapLevelBias;                       ///< added to the level (no levels here)
    float minMipmapLevelClamp;                   ///< lowest level (no levels here)
    float maxMipmapLevelClamp;                   ///< highest level (no levels here)
    int disableTrilinearOptimization;            ///< keeps trilinear filtering exact
    int seamlessCubemap;                         ///< filters across cubemap faces (not applied)
};
typedef struct cudaTextureDesc cudaTextureDesc;  ///< C callers name it without struct

/// What a surface access outside the surface does.
enum cudaSurfaceBoundaryMode {
    cudaBoundaryModeZero = 0,   ///< reads zero, writes nothing
    cudaBoundaryModeClamp = 1,  ///< takes the nearest element
    cudaBoundaryModeTrap = 2    ///< fails the launch
};
typedef enum cudaSurfaceBoundaryMode cudaSurfaceBoundaryMode;  ///< C callers name it without enum

typedef unsigned long long cudaTextureObject_t;  ///< a texture object handle
typedef unsigned long long cudaSurfaceObject_t;  ///< a surface object handle

QIRCU_HOSTRT_BEGIN_C

/// A channel descriptor from its parts.
struct cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, enum cudaChannelFormatKind f);

/// An array of `height` rows (0: a 1-D array) of `width` texels of `desc`.
/// Flags: cudaArrayDefault, cudaArraySurfaceLoadStore, cudaArrayTextureGather
/// (2-D only). A format of 3 channels, of unequal or odd channel sizes, a zero
/// width or a size past the device's texture limits is refused.
cudaError_t cudaMallocArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc, size_t width,
                            size_t height QIRCU_HOSTRT_DEFAULT(0), unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
/// A 1-D, 2-D or 3-D array by which sizes of extent are non-zero (in texels);
/// cudaArrayLayered makes extent.depth the layers, cudaArrayCubemap asks for
/// width == height and 6 faces (a multiple of 6 when also layered).
cudaError_t cudaMalloc3DArray(cudaArray_t* array, const struct cudaChannelFormatDesc* desc, struct cudaExtent extent,
                              unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
/// Mipmapped arrays are not supported: cudaErrorNotSupported.
cudaError_t cudaMallocMipmappedArray(cudaMipmappedArray_t* mipmappedArray, const struct cudaChannelFormatDesc* desc,
                                     struct cudaExtent extent, unsigned int numLevels,
                                     unsigned int flags QIRCU_HOSTRT_DEFAULT(0));
/// Frees an array; a null one is a success, a freed one an invalid value.
cudaError_t cudaFreeArray(cudaArray_t array);
/// Format, extent (in texels, 0 for dimensions the array lacks) and flags of
/// an array; null outputs are skipped.
cudaError_t cudaArrayGetInfo(struct cudaChannelFormatDesc* desc, struct cudaExtent* extent, unsigned int* flags,
                             cudaArray_t array);

///@{
/// Copies `height` rows of `width` bytes between an array, at byte wOffset of
/// row hOffset, and pitched memory. The box must lie in the array, which
/// counts as device memory for `kind`.
cudaError_t cudaMemcpy2DToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                size_t width, size_t height, enum cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DFromArray(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset, size_t hOffset,
                                  size_t width, size_t height, enum cudaMemcpyKind kind);
cudaError_t cudaMemcpy2DToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t spitch,
                                     size_t width, size_t height, enum cudaMemcpyKind kind,
                                     cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaMemcpy2DFromArrayAsync(void* dst, size_t dpitch, cudaArray_const_t src, size_t wOffset,
                                       size_t hOffset, size_t width, size_t height, enum cudaMemcpyKind kind,
                                       cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaMemcpy2DArrayToArray(cudaArray_t dst, size_t wOffsetDst, size_t hOffsetDst, cudaArray_const_t src,
                                     size_t wOffsetSrc, size_t hOffsetSrc, size_t width, size_t height,
                                     enum cudaMemcpyKind kind QIRCU_HOSTRT_DEFAULT(cudaMemcpyDeviceToDevice));
///@}
///@{
/// Copies `count` bytes between an array, from byte wOffset of row hOffset on
/// and on into the following rows, and linear memory (deprecated in CUDA).
cudaError_t cudaMemcpyToArray(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t count,
                              enum cudaMemcpyKind kind);
cudaError_t cudaMemcpyFromArray(void* dst, cudaArray_const_t src, size_t wOffset, size_t hOffset, size_t count,
                                enum cudaMemcpyKind kind);
cudaError_t cudaMemcpyToArrayAsync(cudaArray_t dst, size_t wOffset, size_t hOffset, const void* src, size_t count,
                                   enum cudaMemcpyKind kind, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
cudaError_t cudaMemcpyFromArrayAsync(void* dst, cudaArray_const_t src, size_t wOffset, size_t hOffset, size_t count,
                                     enum cudaMemcpyKind kind, cudaStream_t stream QIRCU_HOSTRT_DEFAULT(0));
///@}

/// A texture object reading pResDesc as pTexDesc says. Arrays, linear and
/// pitched memory are taken; a resource view must be null or of
/// cudaResViewFormatNone over the whole array. Linear filtering of integers
/// read as integers is cudaErrorInvalidFilterSetting, normalized reads of
/// 32-bit integers cudaErrorInvalidNormSetting; memory that is not live device
/// memory or not aligned, and sizes past the device's limits, invalid values.
cudaError_t cudaCreateTextureObject(cudaTextureObject_t* pTexObject, const struct cudaResourceDesc* pResDesc,
                                    const struct cudaTextureDesc* pTexDesc,
                                    const struct cudaResourceViewDesc* pResViewDesc);
/// Destroys a texture object; an unknown one is an invalid value.
cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texObject);
/// The resource a texture object was made over.
cudaError_t cudaGetTextureObjectResourceDesc(struct cudaResourceDesc* pResDesc, cudaTextureObject_t texObject);
/// The sampling a texture object was made with.
cudaError_t cudaGetTextureObjectTextureDesc(struct cudaTextureDesc* pTexDesc, cudaTextureObject_t texObject);
/// A surface object over an array made with cudaArraySurfaceLoadStore.
cudaError_t cudaCreateSurfaceObject(cudaSurfaceObject_t* pSurfObject, const struct cudaResourceDesc* pResDesc);
/// Destroys a surface object; an unknown one is an invalid value.
cudaError_t cudaDestroySurfaceObject(cudaSurfaceObject_t surfObject);
/// The resource a surface object was made over.
cudaError_t cudaGetSurfaceObjectResourceDesc(struct cudaResourceDesc* pResDesc, cudaSurfaceObject_t surfObject);

QIRCU_HOSTRT_END_C

#if defined(__cplusplus)
/// The channel descriptor of a texel type: 8-, 16- and 32-bit integers and
/// floats, alone or in vectors of 1, 2 or 4; the kind None for other types.
template <typename T>
inline cudaChannelFormatDesc cudaCreateChannelDesc() {
    return cudaCreateChannelDesc(0, 0, 0, 0, cudaChannelFormatKindNone);
}

/// Declares cudaCreateChannelDesc for a scalar type and its vectors.
#define QIRCU_HOSTRT_CHANNEL_DESCS(scalar, v1, v2, v4, kind)                                          \
    template <>                                                                                        \
    inline cudaChannelFormatDesc cudaCreateChannelDesc<scalar>() {                                     \
        return cudaCreateChannelDesc(8 * static_cast<int>(sizeof(scalar)), 0, 0, 0, kind);             \
    }                                                                                                  \
    template <>                                                                                        \
    inline cudaChannelFormatDesc cudaCreateChannelDesc<v1>() {                                         \
        return cudaCreateChannelDesc(8 * static_cast<int>(sizeof(scalar)), 0, 0, 0, kind);             \
    }                                                                                                  \
    template <>                                                                                        \
    inline cudaChannelFormatDesc cudaCreateChannelDesc<v2>() {                                         \
        const int bits = 8 * static_cast<int>(sizeof(scalar));                                         \
        return cudaCreateChannelDesc(bits, bits, 0, 0, kind);                                          \
    }                                                                                                  \
    template <>                                                                                        \
    inline cudaChannelFormatDesc cudaCreateChannelDesc<v4>() {                                         \
        const int bits = 8 * static_cast<int>(sizeof(scalar));                                         \
        return cudaCreateChannelDesc(bits, bits, bits, bits, kind);                                    \
    }
QIRCU_HOSTRT_CHANNEL_DESCS(signed char, char1, char2, char4, cudaChannelFormatKindSigned)
QIRCU_HOSTRT_CHANNEL_DESCS(unsigned char, uchar1, uchar2, uchar4, cudaChannelFormatKindUnsigned)
QIRCU_HOSTRT_CHANNEL_DESCS(short, short1, short2, short4, cudaChannelFormatKindSigned)
QIRCU_HOSTRT_CHANNEL_DESCS(unsigned short, ushort1, ushort2, ushort4, cudaChannelFormatKindUnsigned)
QIRCU_HOSTRT_CHANNEL_DESCS(int, int1, int2, int4, cudaChannelFormatKindSigned)
QIRCU_HOSTRT_CHANNEL_DESCS(unsigned int, uint1, uint2, uint4, cudaChannelFormatKindUnsigned)
QIRCU_HOSTRT_CHANNEL_DESCS(float, float1, float2, float4, cudaChannelFormatKindFloat)
#undef QIRCU_HOSTRT_CHANNEL_DESCS

/// Plain char: signed or unsigned as the compiler's char is.
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<char>() {
    return cudaCreateChannelDesc(8, 0, 0, 0,
                                 static_cast<char>(-1) < 0 ? cudaChannelFormatKindSigned : cudaChannelFormatKindUnsigned);
}

/// The channel descriptor of one 16-bit float.
inline cudaChannelFormatDesc cudaCreateChannelDescHalf() {
    return cudaCreateChannelDesc(16, 0, 0, 0, cudaChannelFormatKindFloat);
}
/// The channel descriptor of two 16-bit floats.
inline cudaChannelFormatDesc cudaCreateChannelDescHalf2() {
    return cudaCreateChannelDesc(16, 16, 0, 0, cudaChannelFormatKindFloat);
}
/// The channel descriptor of four 16-bit floats.
inline cudaChannelFormatDesc cudaCreateChannelDescHalf4() {
    return cudaCreateChannelDesc(16, 16, 16, 16, cudaChannelFormatKindFloat);
}

#endif

#endif
