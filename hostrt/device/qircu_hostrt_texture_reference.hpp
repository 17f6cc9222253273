/// @file
/// Fetches through legacy texture references (tex1Dfetch, tex1D, tex2D,
/// tex3D and the layered forms on a `texture<T, dim, readMode>`), with the
/// texture object machinery of qircu_hostrt_texture.hpp: the bound object's
/// texels, sampled as the reference's fields say at the fetch. Included by
/// qircu_hostrt_texture.hpp.
#ifndef QIRCU_HOSTRT_TEXTURE_REFERENCE_HPP
#define QIRCU_HOSTRT_TEXTURE_REFERENCE_HPP

#include <type_traits>

namespace qircu_hostrt {

/// What a fetch through `ref` samples: the view of the object bound to it,
/// with the reference's normalization, filtering and addressing, read as
/// `mode` asks. A fetch through an unbound reference fails the launch with
/// cudaErrorInvalidTexture.
inline texture_view reference_view(const textureReference& ref, cudaTextureReadMode mode) {
    const texture_binding b = binding_of(ref);
    if (b.handle == 0) device_fault(cudaErrorInvalidTexture);
    texture_view v = view_of(b.handle);
    v.normalized_coords = ref.normalized != 0;
    v.linear_filter = ref.filterMode == cudaFilterModeLinear;
    for (int d = 0; d < 3; ++d) v.address[d] = ref.addressMode[d];
    v.read_normalized = mode == cudaReadModeNormalizedFloat && v.kind != cudaChannelFormatKindFloat;
    v.srgb = ref.sRGB != 0;
    return v;
}

/// What a fetch of texels T in `mode` returns: T as stored, or the float
/// type of as many channels for normalized reads.
template <typename T, cudaTextureReadMode Mode>
struct reference_result {
    using type = T;  ///< as stored
};
/// Normalized reads: floats, as many as the texel has channels.
template <typename T>
struct reference_result<T, cudaReadModeNormalizedFloat> {
    using type = std::conditional_t<
        texel_traits<T>::count == 4, float4,
        std::conditional_t<texel_traits<T>::count == 2, float2,
                           std::conditional_t<std::is_arithmetic<T>::value, float, float1>>>;  ///< floats
};

}  // namespace qircu_hostrt

/// The result type of fetches through a texture<T, dim, Mode>.
#define QIRCU_HOSTRT_REFERENCE_RESULT typename qircu_hostrt::reference_result<T, Mode>::type

///@{
/// Fetches through a texture reference: tex1Dfetch reads texel x of linear
/// memory, zero outside it; the others sample at float coordinates.
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex1Dfetch(const texture<T, cudaTextureType1D, Mode>& t, int x) {
    using R = QIRCU_HOSTRT_REFERENCE_RESULT;
    const qircu_hostrt::texture_view v = qircu_hostrt::reference_view(t, Mode);
    if (x < 0 || x >= v.width) {
        const float zeros[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        return qircu_hostrt::texel_result<R>(zeros);
    }
    if (qircu_hostrt::reads_float(v)) {
        float lanes[4];
        qircu_hostrt::texel_floats(v, x, 0, 0, 0, lanes);
        return qircu_hostrt::texel_result<R>(lanes);
    }
    long long lanes[4];
    qircu_hostrt::texel_integers(v, x, 0, 0, 0, lanes);
    return qircu_hostrt::texel_result<R>(lanes);
}
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex1D(const texture<T, cudaTextureType1D, Mode>& t, float x) {
    return qircu_hostrt::sample<QIRCU_HOSTRT_REFERENCE_RESULT>(qircu_hostrt::reference_view(t, Mode), 1, {x, 0, 0}, 0);
}
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex2D(const texture<T, cudaTextureType2D, Mode>& t, float x, float y) {
    return qircu_hostrt::sample<QIRCU_HOSTRT_REFERENCE_RESULT>(qircu_hostrt::reference_view(t, Mode), 2, {x, y, 0}, 0);
}
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex3D(const texture<T, cudaTextureType3D, Mode>& t, float x, float y, float z) {
    return qircu_hostrt::sample<QIRCU_HOSTRT_REFERENCE_RESULT>(qircu_hostrt::reference_view(t, Mode), 3, {x, y, z}, 0);
}
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex1DLayered(const texture<T, cudaTextureType1DLayered, Mode>& t, float x, int layer) {
    return qircu_hostrt::sample<QIRCU_HOSTRT_REFERENCE_RESULT>(qircu_hostrt::reference_view(t, Mode), 1, {x, 0, 0},
                                                               layer);
}
template <typename T, enum cudaTextureReadMode Mode>
QIRCU_HOSTRT_REFERENCE_RESULT tex2DLayered(const texture<T, cudaTextureType2DLayered, Mode>& t, float x, float y,
                                           int layer) {
    return qircu_hostrt::sample<QIRCU_HOSTRT_REFERENCE_RESULT>(qircu_hostrt::reference_view(t, Mode), 2, {x, y, 0},
                                                               layer);
}
///@}

#undef QIRCU_HOSTRT_REFERENCE_RESULT

#endif
