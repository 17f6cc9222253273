/// @file
/// Texture fetches and surface reads and writes in device code, with CUDA's
/// names and meaning (texture_indirect_functions.h, surface_indirect_functions.h).
///
/// A texture or surface object handle is the address of its immutable view,
/// which lives as long as the object does: a fetch reads the view directly.
/// Linear filtering weighs texels as the texture unit does, with weights in
/// 9-bit fixed point of 8 fractional bits, so that filtered values match a
/// GPU's. Included by qircu_hostrt_device.hpp.
#ifndef QIRCU_HOSTRT_TEXTURE_HPP
#define QIRCU_HOSTRT_TEXTURE_HPP

#include <cmath>
#include <cstddef>
#include <cstring>

#include "qircu_hostrt_api_texture.h"
#include "qircu_hostrt_fp16.hpp"

///@{
/// Channel descriptors of half-precision texels.
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<__half>() {
    return cudaCreateChannelDescHalf();
}
template <>
inline cudaChannelFormatDesc cudaCreateChannelDesc<__half2>() {
    return cudaCreateChannelDescHalf2();
}
///@}

namespace qircu_hostrt {

/// What a texture or surface object reads, fixed when it is made. Arrays and
/// linear memory alike are rows of `width` texels, `height` rows to a slice,
/// slices `depth` to a layer and `layers` layers (the faces of a cubemap
/// count as layers).
struct texture_view {
    unsigned char* base;               ///< texel (0, 0, 0) of layer 0
    std::size_t row_pitch;             ///< bytes between rows
    std::size_t slice_pitch;           ///< bytes between slices, and between layers
    int width;                         ///< texels in a row
    int height;                        ///< rows in a slice
    int depth;                         ///< slices in a layer
    int layers;                        ///< layers
    int channels;                      ///< channels of a texel: 1, 2 or 4
    int channel_bytes;                 ///< bytes of a channel: 1, 2 or 4
    int texel_bytes;                   ///< bytes of a texel
    cudaChannelFormatKind kind;        ///< what the channels hold
    cudaTextureAddressMode address[3];  ///< per dimension; wrap and mirror only when normalized
    bool linear_filter;                ///< cudaFilterModeLinear
    bool read_normalized;              ///< integers read as normalized floats
    bool normalized_coords;            ///< coordinates in [0, 1) per dimension
    bool srgb;                         ///< colour channels are sRGB encoded
    float border[4];                   ///< what the border reads
};

/// The view a texture or surface handle stands for.
inline const texture_view& view_of(unsigned long long handle) {
    return *reinterpret_cast<const texture_view*>(handle);
}

/// Scalar type and channel count of a fetch's result type.
template <typename T>
struct texel_traits;

/// Declares texel_traits for a scalar and its vectors.
#define QIRCU_HOSTRT_TEXEL_TRAITS(scalar, v1, v2, v4)   \
    template <>                                         \
    struct texel_traits<scalar> {                       \
        using channel = scalar;                         \
        static constexpr int count = 1;                 \
    };                                                  \
    template <>                                         \
    struct texel_traits<v1> {                           \
        using channel = scalar;                         \
        static constexpr int count = 1;                 \
    };                                                  \
    template <>                                         \
    struct texel_traits<v2> {                           \
        using channel = scalar;                         \
        static constexpr int count = 2;                 \
    };                                                  \
    template <>                                         \
    struct texel_traits<v4> {                           \
        using channel = scalar;                         \
        static constexpr int count = 4;                 \
    };
QIRCU_HOSTRT_TEXEL_TRAITS(signed char, char1, char2, char4)
QIRCU_HOSTRT_TEXEL_TRAITS(unsigned char, uchar1, uchar2, uchar4)
QIRCU_HOSTRT_TEXEL_TRAITS(short, short1, short2, short4)
QIRCU_HOSTRT_TEXEL_TRAITS(unsigned short, ushort1, ushort2, ushort4)
QIRCU_HOSTRT_TEXEL_TRAITS(int, int1, int2, int4)
QIRCU_HOSTRT_TEXEL_TRAITS(unsigned int, uint1, uint2, uint4)
QIRCU_HOSTRT_TEXEL_TRAITS(float, float1, float2, float4)
#undef QIRCU_HOSTRT_TEXEL_TRAITS
/// Plain char, a type of its own.
template <>
struct texel_traits<char> {
    using channel = char;  ///< the scalar
    static constexpr int count = 1;  ///< one channel
};

/// A result of type T from up to four channel values.
template <typename T, typename Lane>
T texel_result(const Lane (&lanes)[4]) {
    using channel = typename texel_traits<T>::channel;
    constexpr int count = texel_traits<T>::count;
    static_assert(sizeof(T) == count * sizeof(channel), "a texel is its channels");
    channel parts[count];
    for (int k = 0; k < count; ++k) parts[k] = static_cast<channel>(lanes[k]);
    T out;
    std::memcpy(&out, parts, sizeof(T));
    return out;
}

/// True when fetches return floats: float texels, or integers read normalized.
inline bool reads_float(const texture_view& v) {
    return v.kind == cudaChannelFormatKindFloat || v.read_normalized;
}

/// Channel c of the texel at p as an integer.
inline long long channel_integer(const texture_view& v, const unsigned char* p, int c) {
    p += c * v.channel_bytes;
    const bool is_signed = v.kind == cudaChannelFormatKindSigned;
    switch (v.channel_bytes) {
    case 1: {
        unsigned char b;
        std::memcpy(&b, p, 1);
        return is_signed ? static_cast<long long>(static_cast<signed char>(b)) : static_cast<long long>(b);
    }
    case 2: {
        unsigned short b;
        std::memcpy(&b, p, 2);
        return is_signed ? static_cast<long long>(static_cast<short>(b)) : static_cast<long long>(b);
    }
    default: {
        unsigned int b;
        std::memcpy(&b, p, 4);
        return is_signed ? static_cast<long long>(static_cast<int>(b)) : static_cast<long long>(b);
    }
    }
}

/// An sRGB encoded value in [0, 1] as linear intensity.
inline float srgb_to_linear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

/// Channel c of the texel at p as a float read returns it.
inline float channel_float(const texture_view& v, const unsigned char* p, int c) {
    if (v.kind == cudaChannelFormatKindFloat) {
        if (v.channel_bytes == 2) {
            unsigned short h;
            std::memcpy(&h, p + 2 * c, 2);
            return half_value(h);
        }
        float f;
        std::memcpy(&f, p + 4 * c, 4);
        return f;
    }
    const long long i = channel_integer(v, p, c);
    const int bits = 8 * v.channel_bytes;
    float value;
    if (v.kind == cudaChannelFormatKindUnsigned) {
        value = static_cast<float>(i) / static_cast<float>((1LL << bits) - 1);
    } else {
        value = static_cast<float>(i) / static_cast<float>((1LL << (bits - 1)) - 1);
        if (value < -1.0f) value = -1.0f;
    }
    return v.srgb && c < 3 && v.channel_bytes == 1 ? srgb_to_linear(value) : value;
}

/// The texel at integer coordinates, inside the view.
inline const unsigned char* texel_at(const texture_view& v, int x, int y, int z, int layer) {
    return v.base + (static_cast<std::size_t>(layer) * v.depth + z) * v.slice_pitch +
           static_cast<std::size_t>(y) * v.row_pitch + static_cast<std::size_t>(x) * v.texel_bytes;
}

/// Index i along a dimension of n texels under `mode`, or -1 for the border.
inline int address_index(int i, int n, cudaTextureAddressMode mode) {
    switch (mode) {
    case cudaAddressModeWrap: {
        const int m = i % n;
        return m < 0 ? m + n : m;
    }
    case cudaAddressModeMirror: {
        int m = i % (2 * n);
        if (m < 0) m += 2 * n;
        return m < n ? m : 2 * n - 1 - m;
    }
    case cudaAddressModeBorder:
        return i < 0 || i >= n ? -1 : i;
    default:
        return i < 0 ? 0 : (i >= n ? n - 1 : i);
    }
}

/// Where a fetch lands along one dimension: the first texel and its
/// neighbour, and the neighbour's weight in 1/256 (0 for point filtering).
struct texel_span {
    int first;   ///< texel index, before addressing
    int weight;  ///< the next texel's weight in 1/256, 0..256
};

/// The texture unit's place along one dimension of n texels for coordinate x.
inline texel_span locate(const texture_view& v, float x, int n, cudaTextureAddressMode mode, bool linear) {
    if (v.normalized_coords) {
        if (mode == cudaAddressModeWrap) x -= std::floor(x);
        if (mode == cudaAddressModeMirror) x -= 2.0f * std::floor(0.5f * x);
        x *= static_cast<float>(n);
    }
    // Far outside, clamp and border read what they read just outside, and wrap
    // and mirror have brought x into [0, 2n): this keeps the index in range of
    // an int (and takes NaN to the lower edge).
    const float far = 2.0f * static_cast<float>(n) + 2.0f;
    x = std::fmin(std::fmax(x, -2.0f), far);
    if (!linear) return texel_span{static_cast<int>(std::floor(x)), 0};
    const float below = x - 0.5f;
    const float first = std::floor(below);
    return texel_span{static_cast<int>(first), static_cast<int>(std::floor((below - first) * 256.0f + 0.5f))};
}

/// The channels of one texel as a float read returns them, the border colour
/// where an index is -1.
inline void texel_floats(const texture_view& v, int x, int y, int z, int layer, float (&out)[4]) {
    if (x < 0 || y < 0 || z < 0) {
        for (int c = 0; c < 4; ++c) out[c] = v.border[c];
        return;
    }
    const unsigned char* p = texel_at(v, x, y, z, layer);
    for (int c = 0; c < 4; ++c) out[c] = c < v.channels ? channel_float(v, p, c) : 0.0f;
}

/// The channels of one texel as an integer read returns them.
inline void texel_integers(const texture_view& v, int x, int y, int z, int layer, long long (&out)[4]) {
    if (x < 0 || y < 0 || z < 0) {
        for (int c = 0; c < 4; ++c) out[c] = static_cast<long long>(v.border[c]);
        return;
    }
    const unsigned char* p = texel_at(v, x, y, z, layer);
    for (int c = 0; c < 4; ++c) out[c] = c < v.channels ? channel_integer(v, p, c) : 0;
}

/// A fetch of `dims` dimensions at coordinates xyz of a layer, with the
/// view's filtering and addressing (clamp for every dimension when
/// `clamp_only`, as cubemap faces are read), as T.
template <typename T>
T sample(const texture_view& v, int dims, const float (&xyz)[3], int layer, bool clamp_only = false) {
    const int sizes[3] = {v.width, v.height, v.depth};
    texel_span spans[3] = {{0, 0}, {0, 0}, {0, 0}};
    cudaTextureAddressMode modes[3] = {cudaAddressModeClamp, cudaAddressModeClamp, cudaAddressModeClamp};
    for (int d = 0; d < dims; ++d) {
        cudaTextureAddressMode mode = clamp_only ? cudaAddressModeClamp : v.address[d];
        // Wrap and mirror need normalized coordinates; without them the unit clamps.
        if (!v.normalized_coords && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror))
            mode = cudaAddressModeClamp;
        modes[d] = mode;
        spans[d] = locate(v, xyz[d], sizes[d], mode, v.linear_filter);
    }
    if (layer < 0) layer = 0;
    if (layer >= v.layers) layer = v.layers - 1;
    if (!reads_float(v)) {
        long long lanes[4];
        texel_integers(v, address_index(spans[0].first, sizes[0], modes[0]),
                       address_index(spans[1].first, sizes[1], modes[1]),
                       address_index(spans[2].first, sizes[2], modes[2]), layer, lanes);
        return texel_result<T>(lanes);
    }
    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int corners = v.linear_filter ? 1 << dims : 1;
    for (int corner = 0; corner < corners; ++corner) {
        int index[3];
        float weight = 1.0f;
        for (int d = 0; d < 3; ++d) {
            const bool next = (corner >> d & 1) != 0;
            const float alpha = static_cast<float>(spans[d].weight) / 256.0f;
            if (d < dims && v.linear_filter) weight *= next ? alpha : 1.0f - alpha;
            index[d] = address_index(spans[d].first + (next ? 1 : 0), sizes[d], modes[d]);
        }
        if (weight == 0.0f) continue;
        float texel[4];
        texel_floats(v, index[0], index[1], index[2], layer, texel);
        for (int c = 0; c < 4; ++c) sum[c] += weight * texel[c];
    }
    return texel_result<T>(sum);
}

/// A cubemap direction as the face it points at and normalized coordinates
/// on that face, as the texture unit selects them.
inline int cubemap_face(float x, float y, float z, float (&uv)[3]) {
    const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
    int face;
    float major, s, t;
    if (ax >= ay && ax >= az) {
        face = x >= 0 ? 0 : 1;
        major = ax;
        s = x >= 0 ? -z : z;
        t = -y;
    } else if (ay >= az) {
        face = y >= 0 ? 2 : 3;
        major = ay;
        s = x;
        t = y >= 0 ? z : -z;
    } else {
        face = z >= 0 ? 4 : 5;
        major = az;
        s = z >= 0 ? x : -x;
        t = -y;
    }
    uv[0] = major > 0.0f ? 0.5f * (s / major + 1.0f) : 0.5f;
    uv[1] = major > 0.0f ? 0.5f * (t / major + 1.0f) : 0.5f;
    uv[2] = 0.0f;
    return face;
}

/// A cubemap fetch: the direction's face of layer `layer`, clamped at its edges.
template <typename T>
T sample_cubemap(const texture_view& v, float x, float y, float z, int layer) {
    float uv[3];
    const int face = cubemap_face(x, y, z, uv);
    texture_view face_view = v;
    face_view.normalized_coords = true;
    return sample<T>(face_view, 2, uv, 6 * layer + face, true);
}

/// The four texels that bilinear filtering at (x, y) weighs, channel comp of
/// each, in CUDA's order: (i, j+1), (i+1, j+1), (i+1, j), (i, j).
template <typename T>
T gather(const texture_view& v, float x, float y, int comp) {
    const texel_span sx = locate(v, x, v.width, v.address[0], true);
    const texel_span sy = locate(v, y, v.height, v.address[1], true);
    const int dx[4] = {0, 1, 1, 0};
    const int dy[4] = {1, 1, 0, 0};
    if (comp < 0 || comp > 3) comp = 0;
    if (reads_float(v)) {
        float lanes[4];
        for (int k = 0; k < 4; ++k) {
            float texel[4];
            texel_floats(v, address_index(sx.first + dx[k], v.width, v.address[0]),
                         address_index(sy.first + dy[k], v.height, v.address[1]), 0, 0, texel);
            lanes[k] = texel[comp];
        }
        return texel_result<T>(lanes);
    }
    long long lanes[4];
    for (int k = 0; k < 4; ++k) {
        long long texel[4];
        texel_integers(v, address_index(sx.first + dx[k], v.width, v.address[0]),
                       address_index(sy.first + dy[k], v.height, v.address[1]), 0, 0, texel);
        lanes[k] = texel[comp];
    }
    return texel_result<T>(lanes);
}

/// The first byte of a surface access of `bytes` at byte x of row y of slice z
/// of a layer under `mode`: null where cudaBoundaryModeZero drops it; a trap
/// fails the launch.
inline unsigned char* surface_at(const texture_view& v, int x, int y, int z, int layer, std::size_t bytes,
                                 cudaSurfaceBoundaryMode mode) {
    const long long row_bytes = static_cast<long long>(v.width) * v.texel_bytes;
    const long long last_x = row_bytes - static_cast<long long>(bytes);
    const bool outside = x < 0 || x > last_x || y < 0 || y >= v.height || z < 0 || z >= v.depth || layer < 0 ||
                         layer >= v.layers;
    if (outside) {
        // An access wider than a row fits nowhere, so no mode can place it.
        if (mode == cudaBoundaryModeTrap || last_x < 0) device_fault(cudaErrorIllegalAddress);
        if (mode == cudaBoundaryModeZero) return nullptr;
        auto clamp = [](long long i, long long last) { return static_cast<int>(i < 0 ? 0 : (i > last ? last : i)); };
        x = clamp(x, last_x);
        y = clamp(y, v.height - 1);
        z = clamp(z, v.depth - 1);
        layer = clamp(layer, v.layers - 1);
    }
    return v.base + (static_cast<std::size_t>(layer) * v.depth + z) * v.slice_pitch +
           static_cast<std::size_t>(y) * v.row_pitch + static_cast<std::size_t>(x);
}

/// A surface read of T; zero where the boundary mode drops it.
template <typename T>
T surface_read(unsigned long long surface, int x, int y, int z, int layer, cudaSurfaceBoundaryMode mode) {
    T value;
    std::memset(&value, 0, sizeof(T));
    const unsigned char* p = surface_at(view_of(surface), x, y, z, layer, sizeof(T), mode);
    if (p != nullptr) std::memcpy(&value, p, sizeof(T));
    return value;
}

/// A surface write of T; nothing where the boundary mode drops it.
template <typename T>
void surface_write(const T& value, unsigned long long surface, int x, int y, int z, int layer,
                   cudaSurfaceBoundaryMode mode) {
    unsigned char* p = surface_at(view_of(surface), x, y, z, layer, sizeof(T), mode);
    if (p != nullptr) std::memcpy(p, &value, sizeof(T));
}

}  // namespace qircu_hostrt

///@{
/// Texture fetches, as T: the texel type read as stored, or float vectors for
/// float texels and normalized reads. tex1Dfetch reads texel x of linear
/// memory, zero outside it; the others sample at float coordinates with the
/// object's filtering and addressing. Cubemaps take a direction. The Lod and
/// Grad forms read level 0: there are no mipmaps. The pointer forms store the
/// result at *out.
template <typename T>
T tex1Dfetch(cudaTextureObject_t tex, int x) {
    const qircu_hostrt::texture_view& v = qircu_hostrt::view_of(tex);
    if (x < 0 || x >= v.width) {
        const float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        return qircu_hostrt::texel_result<T>(zeros);
    }
    if (qircu_hostrt::reads_float(v)) {
        float lanes[4];
        qircu_hostrt::texel_floats(v, x, 0, 0, 0, lanes);
        return qircu_hostrt::texel_result<T>(lanes);
    }
    long long lanes[4];
    qircu_hostrt::texel_integers(v, x, 0, 0, 0, lanes);
    return qircu_hostrt::texel_result<T>(lanes);
}
template <typename T>
T tex1D(cudaTextureObject_t tex, float x) {
    return qircu_hostrt::sample<T>(qircu_hostrt::view_of(tex), 1, {x, 0.0f, 0.0f}, 0);
}
template <typename T>
T tex2D(cudaTextureObject_t tex, float x, float y) {
    return qircu_hostrt::sample<T>(qircu_hostrt::view_of(tex), 2, {x, y, 0.0f}, 0);
}
template <typename T>
T tex3D(cudaTextureObject_t tex, float x, float y, float z) {
    return qircu_hostrt::sample<T>(qircu_hostrt::view_of(tex), 3, {x, y, z}, 0);
}
template <typename T>
T tex1DLayered(cudaTextureObject_t tex, float x, int layer) {
    return qircu_hostrt::sample<T>(qircu_hostrt::view_of(tex), 1, {x, 0.0f, 0.0f}, layer);
}
template <typename T>
T tex2DLayered(cudaTextureObject_t tex, float x, float y, int layer) {
    return qircu_hostrt::sample<T>(qircu_hostrt::view_of(tex), 2, {x, y, 0.0f}, layer);
}
template <typename T>
T texCubemap(cudaTextureObject_t tex, float x, float y, float z) {
    return qircu_hostrt::sample_cubemap<T>(qircu_hostrt::view_of(tex), x, y, z, 0);
}
template <typename T>
T texCubemapLayered(cudaTextureObject_t tex, float x, float y, float z, int layer) {
    return qircu_hostrt::sample_cubemap<T>(qircu_hostrt::view_of(tex), x, y, z, layer);
}
template <typename T>
T tex2DLod(cudaTextureObject_t tex, float x, float y, float) {
    return tex2D<T>(tex, x, y);
}
template <typename T>
T tex2DGrad(cudaTextureObject_t tex, float x, float y, float2, float2) {
    return tex2D<T>(tex, x, y);
}
template <typename T>
T tex2Dgather(cudaTextureObject_t tex, float x, float y, int comp = 0) {
    return qircu_hostrt::gather<T>(qircu_hostrt::view_of(tex), x, y, comp);
}
template <typename T>
void tex1Dfetch(T* out, cudaTextureObject_t tex, int x) {
    *out = tex1Dfetch<T>(tex, x);
}
template <typename T>
void tex1D(T* out, cudaTextureObject_t tex, float x) {
    *out = tex1D<T>(tex, x);
}
template <typename T>
void tex2D(T* out, cudaTextureObject_t tex, float x, float y) {
    *out = tex2D<T>(tex, x, y);
}
template <typename T>
void tex3D(T* out, cudaTextureObject_t tex, float x, float y, float z) {
    *out = tex3D<T>(tex, x, y, z);
}
template <typename T>
void tex1DLayered(T* out, cudaTextureObject_t tex, float x, int layer) {
    *out = tex1DLayered<T>(tex, x, layer);
}
template <typename T>
void tex2DLayered(T* out, cudaTextureObject_t tex, float x, float y, int layer) {
    *out = tex2DLayered<T>(tex, x, y, layer);
}
template <typename T>
void texCubemap(T* out, cudaTextureObject_t tex, float x, float y, float z) {
    *out = texCubemap<T>(tex, x, y, z);
}
template <typename T>
void texCubemapLayered(T* out, cudaTextureObject_t tex, float x, float y, float z, int layer) {
    *out = texCubemapLayered<T>(tex, x, y, z, layer);
}
template <typename T>
void tex2DLod(T* out, cudaTextureObject_t tex, float x, float y, float level) {
    *out = tex2DLod<T>(tex, x, y, level);
}
template <typename T>
void tex2DGrad(T* out, cudaTextureObject_t tex, float x, float y, float2 dPdx, float2 dPdy) {
    *out = tex2DGrad<T>(tex, x, y, dPdx, dPdy);
}
template <typename T>
void tex2Dgather(T* out, cudaTextureObject_t tex, float x, float y, int comp = 0) {
    *out = tex2Dgather<T>(tex, x, y, comp);
}
///@}

///@{
/// Surface reads and writes of T at byte x (not texel x) and rows, slices,
/// layers or cube faces; outside the surface, cudaBoundaryModeTrap fails the
/// launch with cudaErrorIllegalAddress, cudaBoundaryModeClamp takes the
/// nearest place and cudaBoundaryModeZero reads zero and writes nothing.
template <typename T>
T surf1Dread(cudaSurfaceObject_t surf, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, 0, 0, 0, mode);
}
template <typename T>
void surf1Dread(T* out, cudaSurfaceObject_t surf, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surf1Dread<T>(surf, x, mode);
}
template <typename T>
T surf2Dread(cudaSurfaceObject_t surf, int x, int y, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, y, 0, 0, mode);
}
template <typename T>
void surf2Dread(T* out, cudaSurfaceObject_t surf, int x, int y,
                cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surf2Dread<T>(surf, x, y, mode);
}
template <typename T>
T surf3Dread(cudaSurfaceObject_t surf, int x, int y, int z, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, y, z, 0, mode);
}
template <typename T>
void surf3Dread(T* out, cudaSurfaceObject_t surf, int x, int y, int z,
                cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surf3Dread<T>(surf, x, y, z, mode);
}
template <typename T>
T surf1DLayeredread(cudaSurfaceObject_t surf, int x, int layer,
                    cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, 0, 0, layer, mode);
}
template <typename T>
void surf1DLayeredread(T* out, cudaSurfaceObject_t surf, int x, int layer,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surf1DLayeredread<T>(surf, x, layer, mode);
}
template <typename T>
T surf2DLayeredread(cudaSurfaceObject_t surf, int x, int y, int layer,
                    cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, y, 0, layer, mode);
}
template <typename T>
void surf2DLayeredread(T* out, cudaSurfaceObject_t surf, int x, int y, int layer,
                       cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surf2DLayeredread<T>(surf, x, y, layer, mode);
}
template <typename T>
T surfCubemapread(cudaSurfaceObject_t surf, int x, int y, int face,
                  cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    return qircu_hostrt::surface_read<T>(surf, x, y, 0, face, mode);
}
template <typename T>
void surfCubemapread(T* out, cudaSurfaceObject_t surf, int x, int y, int face,
                     cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    *out = surfCubemapread<T>(surf, x, y, face, mode);
}
template <typename T>
void surf1Dwrite(T data, cudaSurfaceObject_t surf, int x, cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, 0, 0, 0, mode);
}
template <typename T>
void surf2Dwrite(T data, cudaSurfaceObject_t surf, int x, int y,
                 cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, y, 0, 0, mode);
}
template <typename T>
void surf3Dwrite(T data, cudaSurfaceObject_t surf, int x, int y, int z,
                 cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, y, z, 0, mode);
}
template <typename T>
void surf1DLayeredwrite(T data, cudaSurfaceObject_t surf, int x, int layer,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, 0, 0, layer, mode);
}
template <typename T>
void surf2DLayeredwrite(T data, cudaSurfaceObject_t surf, int x, int y, int layer,
                        cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, y, 0, layer, mode);
}
template <typename T>
void surfCubemapwrite(T data, cudaSurfaceObject_t surf, int x, int y, int face,
                      cudaSurfaceBoundaryMode mode = cudaBoundaryModeTrap) {
    qircu_hostrt::surface_write(data, surf, x, y, 0, face, mode);
}
///@}

#include "qircu_hostrt_texture_reference.hpp"

#endif
