// CUDA arrays, texture objects and surface objects through the runtime API
// alone: the expected values are the texture unit's, so they hold on a GPU.
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

__global__ void sample_1d_kf(cudaTextureObject_t tex, const float* at, float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex1D<float>(tex, at[i]);
}

__global__ void sample_1d_int_kf(cudaTextureObject_t tex, const float* at, int* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex1D<int>(tex, at[i]);
}

__global__ void sample_2d_kf(cudaTextureObject_t tex, const float2* at, float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex2D<float>(tex, at[i].x, at[i].y);
}

__global__ void fetch_1d_kf(cudaTextureObject_t tex, const int* at, float* out, int n) {
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n) out[i] = tex1Dfetch<float>(tex, at[i]);
}

__global__ void layered_and_cubemap_kf(cudaTextureObject_t layered, cudaTextureObject_t cube, float* out) {
    out[0] = tex2DLayered<float>(layered, 1.5f, 0.5f, 2);
    out[1] = tex2DLayered<float>(layered, 0.5f, 1.5f, 0);
    out[2] = texCubemap<float>(cube, 1.0f, 0.2f, -0.3f);    // +x face
    out[3] = texCubemap<float>(cube, 0.1f, -0.5f, 1.0f);    // +z face
    out[4] = texCubemap<float>(cube, 0.2f, -1.0f, 0.6f);    // -y face
    out[5] = texCubemap<float>(cube, -1.0f, -0.2f, -0.3f);  // -x face
}

__global__ void gather_kf(cudaTextureObject_t tex, float4* out) { *out = tex2Dgather<float4>(tex, 1.0f, 1.0f, 0); }

__global__ void write_surface_kf(cudaSurfaceObject_t surf, int width, int height) {
    const int x = threadIdx.x, y = blockIdx.x;
    if (x < width && y < height) surf2Dwrite(static_cast<float>(10 * y + x), surf, x * 4, y);
}

__global__ void read_surface_kf(cudaSurfaceObject_t surf, cudaTextureObject_t tex, float* from_surface,
                                float* from_texture, int width, int height) {
    const int x = threadIdx.x, y = blockIdx.x;
    if (x >= width || y >= height) return;
    surf2Dread(&from_surface[y * width + x], surf, x * 4, y);
    from_texture[y * width + x] = tex2D<float>(tex, x + 0.5f, y + 0.5f);
}

__global__ void surface_boundaries_kf(cudaSurfaceObject_t surf, float* out) {
    out[0] = surf2Dread<float>(surf, -4, 0, cudaBoundaryModeZero);
    out[1] = surf2Dread<float>(surf, 400, 1, cudaBoundaryModeClamp);
    surf2Dwrite(-1.0f, surf, 0, 50, cudaBoundaryModeZero);  // dropped
}

__global__ void blur_kf(cudaTextureObject_t image, float* out, int width, int height) {
    const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y;
    if (x >= width || y >= height) return;
    float sum = 0.0f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += tex2D<float>(image, x + dx + 0.5f, y + dy + 0.5f);
    out[y * width + x] = sum / 9.0f;
}

template <typename T>
T* device_copy(const std::vector<T>& host) {
    T* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, host.size() * sizeof(T)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(p, host.data(), host.size() * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess);
    return p;
}

template <typename T>
std::vector<T> host_copy(const T* device, std::size_t n) {
    std::vector<T> host(n);
    EXPECT_EQ(cudaMemcpy(host.data(), device, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return host;
}

cudaResourceDesc array_resource(cudaArray_t array) {
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = array;
    return res;
}

cudaTextureDesc sampling(cudaTextureAddressMode mode, cudaTextureFilterMode filter, bool normalized,
                         cudaTextureReadMode read = cudaReadModeElementType) {
    cudaTextureDesc tex = {};
    tex.addressMode[0] = tex.addressMode[1] = tex.addressMode[2] = mode;
    tex.filterMode = filter;
    tex.readMode = read;
    tex.normalizedCoords = normalized ? 1 : 0;
    for (float& c : tex.borderColor) c = -1.0f;
    return tex;
}

// A 1-D array of texels of T.
template <typename T>
cudaArray_t array_of(const std::vector<T>& texels) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<T>();
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, texels.size()), cudaSuccess);
    EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, texels.data(), texels.size() * sizeof(T), texels.size() * sizeof(T),
                                  1, cudaMemcpyHostToDevice),
              cudaSuccess);
    return array;
}

// Device memory whose first byte is textureAlignment (512) aligned; cudaMalloc
// promises 256 only.
class AlignedBlock {
public:
    explicit AlignedBlock(std::size_t bytes) {
        EXPECT_EQ(cudaMalloc(&raw_, bytes + 512), cudaSuccess);
        const auto address = reinterpret_cast<std::uintptr_t>(raw_);
        first_ = reinterpret_cast<char*>(raw_) + (512 - address % 512) % 512;
    }
    ~AlignedBlock() { EXPECT_EQ(cudaFree(raw_), cudaSuccess); }
    AlignedBlock(const AlignedBlock&) = delete;
    AlignedBlock& operator=(const AlignedBlock&) = delete;
    char* get() const { return first_; }

private:
    void* raw_ = nullptr;
    char* first_ = nullptr;
};

// One fetch of the texels {10, 20, 30, 40}; the border reads -1.
struct fetch_case {
    cudaTextureAddressMode mode;
    cudaTextureFilterMode filter;
    bool normalized;
    float x;
    float expected;
};

constexpr cudaTextureFilterMode point = cudaFilterModePoint;
constexpr cudaTextureFilterMode linear = cudaFilterModeLinear;

const fetch_case fetch_cases[] = {
    // Point sampling in texels: texel i covers [i, i + 1).
    {cudaAddressModeClamp, point, false, 0.0f, 10},
    {cudaAddressModeClamp, point, false, 0.99f, 10},
    {cudaAddressModeClamp, point, false, 1.0f, 20},
    {cudaAddressModeClamp, point, false, 3.5f, 40},
    {cudaAddressModeClamp, point, false, 4.0f, 40},
    {cudaAddressModeClamp, point, false, -1.0f, 10},
    {cudaAddressModeBorder, point, false, -0.5f, -1},
    {cudaAddressModeBorder, point, false, 3.99f, 40},
    {cudaAddressModeBorder, point, false, 4.0f, -1},
    // Wrap and mirror need normalized coordinates; without them the unit clamps.
    {cudaAddressModeWrap, point, false, 5.0f, 40},
    {cudaAddressModeMirror, point, false, -2.0f, 10},
    // Normalized: texel i covers [i / 4, (i + 1) / 4).
    {cudaAddressModeClamp, point, true, 0.25f, 20},
    {cudaAddressModeClamp, point, true, 0.999f, 40},
    {cudaAddressModeClamp, point, true, 1.5f, 40},
    {cudaAddressModeWrap, point, true, 1.3f, 20},
    {cudaAddressModeWrap, point, true, -0.2f, 40},
    {cudaAddressModeMirror, point, true, 1.3f, 30},
    {cudaAddressModeMirror, point, true, -0.1f, 10},
    {cudaAddressModeMirror, point, true, 2.6f, 30},
    {cudaAddressModeBorder, point, true, 1.1f, -1},
    // Linear: x - 0.5 splits into texel i and weight alpha of texel i + 1.
    {cudaAddressModeClamp, linear, false, 0.5f, 10},
    {cudaAddressModeClamp, linear, false, 1.0f, 15},
    {cudaAddressModeClamp, linear, false, 0.75f, 12.5f},
    {cudaAddressModeClamp, linear, false, 0.0f, 10},
    {cudaAddressModeClamp, linear, false, 4.0f, 40},
    // alpha = 0.3 rounds to 77/256 in the unit's 8-bit fraction.
    {cudaAddressModeClamp, linear, false, 0.8f, 13.0078125f},
    {cudaAddressModeBorder, linear, false, 4.25f, 9.25f},
    {cudaAddressModeWrap, linear, true, 0.0f, 25},
    {cudaAddressModeMirror, linear, true, 0.0f, 10},
    {cudaAddressModeClamp, linear, true, 0.5f, 25},
};

TEST(TextureFetch, AddressModesFiltersAndCoordinatesOnFloatAndIntegerTexels) {
    const cudaArray_t floats = array_of(std::vector<float>{10, 20, 30, 40});
    const cudaArray_t ints = array_of(std::vector<int>{10, 20, 30, 40});
    float* at = nullptr;
    float* out = nullptr;
    int* int_out = nullptr;
    ASSERT_EQ(cudaMalloc(&at, sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&out, sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&int_out, sizeof(int)), cudaSuccess);
    for (const fetch_case& c : fetch_cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " filter " << c.filter << " normalized "
                                        << c.normalized << " x " << c.x);
        ASSERT_EQ(cudaMemcpy(at, &c.x, sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
        const cudaTextureDesc tex_desc = sampling(c.mode, c.filter, c.normalized);
        const cudaResourceDesc res = array_resource(floats);
        cudaTextureObject_t tex = 0;
        ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
        QIRCU_LAUNCH(sample_1d_kf, 1, 1, tex, at, out, 1);
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        EXPECT_EQ(host_copy(out, 1)[0], c.expected);
        ASSERT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
        // Integer texels: the border colour is given as floats, so it is left to float reads.
        if (c.filter == point && c.mode != cudaAddressModeBorder) {
            const cudaResourceDesc int_res = array_resource(ints);
            ASSERT_EQ(cudaCreateTextureObject(&tex, &int_res, &tex_desc, nullptr), cudaSuccess);
            QIRCU_LAUNCH(sample_1d_int_kf, 1, 1, tex, at, int_out, 1);
            ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            EXPECT_EQ(host_copy(int_out, 1)[0], static_cast<int>(c.expected));
            ASSERT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
        }
    }
    EXPECT_EQ(cudaFree(at), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFree(int_out), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(floats), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(ints), cudaSuccess);
}

// Samples a 2-D texture at the given coordinates.
std::vector<float> sample_2d(cudaTextureObject_t tex, const std::vector<float2>& at) {
    float2* d_at = device_copy(at);
    float* d_out = nullptr;
    EXPECT_EQ(cudaMalloc(&d_out, at.size() * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(sample_2d_kf, 1, static_cast<unsigned int>(at.size()), tex, d_at, d_out,
                 static_cast<int>(at.size()));
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> out = host_copy(d_out, at.size());
    EXPECT_EQ(cudaFree(d_at), cudaSuccess);
    EXPECT_EQ(cudaFree(d_out), cudaSuccess);
    return out;
}

TEST(TextureFetch, BilinearWeightsAreProductsOfFixedPointFractions) {
    // {0, 1; 2, 3} over 2 x 2 texels.
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 2, 2), cudaSuccess);
    const float texels[] = {0, 1, 2, 3};
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, texels, 2 * sizeof(float), 2 * sizeof(float), 2,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, linear, false);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    const std::vector<float> got = sample_2d(tex, {{1.0f, 1.0f}, {0.75f, 1.25f}, {1.5f, 0.5f}, {1.3f, 0.5f}});
    EXPECT_EQ(got[0], 1.5f);
    EXPECT_EQ(got[1], 1.75f);  // alpha 1/4, beta 3/4
    EXPECT_EQ(got[2], 1.0f);
    EXPECT_EQ(got[3], 205.0f / 256.0f);  // alpha 0.8 is 204.8/256, taken as 205/256
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(TextureFetch, NormalizedFloatReadsMapIntegersToUnitRanges) {
    const cudaArray_t bytes = array_of(std::vector<unsigned char>{0, 51, 255, 128});
    const cudaArray_t shorts = array_of(std::vector<short>{-32768, -32767, 0, 16384});
    float* at = nullptr;
    float* out = nullptr;
    const std::vector<float> coordinates = {0.5f, 1.5f, 2.5f, 3.5f, 1.0f};
    at = device_copy(coordinates);
    ASSERT_EQ(cudaMalloc(&out, coordinates.size() * sizeof(float)), cudaSuccess);
    struct read_case {
        cudaArray_t array;
        cudaTextureFilterMode filter;
        std::vector<float> expected;
    };
    const read_case cases[] = {
        {bytes, point, {0.0f, 0.2f, 1.0f, 128.0f / 255.0f, 0.2f}},
        {bytes, linear, {0.0f, 0.2f, 1.0f, 128.0f / 255.0f, 0.1f}},
        {shorts, point, {-1.0f, -1.0f, 0.0f, 16384.0f / 32767.0f, -1.0f}},
    };
    for (const read_case& c : cases) {
        const cudaResourceDesc res = array_resource(c.array);
        const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, c.filter, false, cudaReadModeNormalizedFloat);
        cudaTextureObject_t tex = 0;
        ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
        QIRCU_LAUNCH(sample_1d_kf, 1, static_cast<unsigned int>(coordinates.size()), tex, at, out,
                     static_cast<int>(coordinates.size()));
        ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
        const std::vector<float> got = host_copy(out, coordinates.size());
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_FLOAT_EQ(got[k], c.expected[k]) << k;
        ASSERT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    }
    EXPECT_EQ(cudaFree(at), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(bytes), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(shorts), cudaSuccess);
}

TEST(TextureFetch, LayeredAndCubemapArraysSelectTheirLayerAndFace) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    // 2 x 2 texels in each of 3 layers, and in each of 6 faces: 100 * layer or 10 * face, plus the texel.
    cudaArray_t layered = nullptr, cube = nullptr;
    ASSERT_EQ(cudaMalloc3DArray(&layered, &desc, make_cudaExtent(2, 2, 3), cudaArrayLayered), cudaSuccess);
    ASSERT_EQ(cudaMalloc3DArray(&cube, &desc, make_cudaExtent(2, 2, 6), cudaArrayCubemap), cudaSuccess);
    std::vector<float> layers(12), faces(24);
    for (int k = 0; k < 12; ++k) layers[k] = static_cast<float>(100 * (k / 4) + k % 4);
    for (int k = 0; k < 24; ++k) faces[k] = static_cast<float>(10 * (k / 4) + k % 4);
    for (const auto& target : {std::make_pair(layered, &layers), std::make_pair(cube, &faces)}) {
        cudaMemcpy3DParms p = {};
        p.srcPtr = make_cudaPitchedPtr(target.second->data(), 2 * sizeof(float), 2, 2);
        p.dstArray = target.first;
        p.extent = make_cudaExtent(2, 2, target.second->size() / 4);
        p.kind = cudaMemcpyHostToDevice;
        ASSERT_EQ(cudaMemcpy3D(&p), cudaSuccess);
    }
    cudaExtent extent{};
    unsigned int flags = 0;
    ASSERT_EQ(cudaArrayGetInfo(nullptr, &extent, &flags, cube), cudaSuccess);
    EXPECT_EQ(extent.depth, 6u);
    EXPECT_EQ(flags, cudaArrayCubemap);

    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, point, false);
    const cudaTextureDesc cube_desc = sampling(cudaAddressModeClamp, point, true);
    const cudaResourceDesc layered_res = array_resource(layered), cube_res = array_resource(cube);
    cudaTextureObject_t layered_tex = 0, cube_tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&layered_tex, &layered_res, &tex_desc, nullptr), cudaSuccess);
    ASSERT_EQ(cudaCreateTextureObject(&cube_tex, &cube_res, &cube_desc, nullptr), cudaSuccess);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 6 * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(layered_and_cubemap_kf, 1, 1, layered_tex, cube_tex, out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> got = host_copy(out, 6);
    EXPECT_EQ(got[0], 201.0f);
    EXPECT_EQ(got[1], 2.0f);
    EXPECT_EQ(got[2], 1.0f);   // +x: s = -z, t = -y
    EXPECT_EQ(got[3], 43.0f);  // +z: s = x, t = -y
    EXPECT_EQ(got[4], 31.0f);  // -y: s = x, t = -z
    EXPECT_EQ(got[5], 12.0f);  // -x: s = z, t = -y
    EXPECT_EQ(cudaDestroyTextureObject(layered_tex), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(cube_tex), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(layered), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(cube), cudaSuccess);
}

TEST(TextureFetch, GatherReturnsTheFourBilinearTexelsInOrder) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 2, 2, cudaArrayTextureGather), cudaSuccess);
    const float texels[] = {0, 1, 2, 3};
    ASSERT_EQ(cudaMemcpyToArray(array, 0, 0, texels, sizeof texels, cudaMemcpyHostToDevice), cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, point, false);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    float4* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, sizeof(float4)), cudaSuccess);
    QIRCU_LAUNCH(gather_kf, 1, 1, tex, out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const float4 got = host_copy(out, 1)[0];
    EXPECT_EQ(got.x, 2.0f);  // (i, j + 1)
    EXPECT_EQ(got.y, 3.0f);  // (i + 1, j + 1)
    EXPECT_EQ(got.z, 1.0f);  // (i + 1, j)
    EXPECT_EQ(got.w, 0.0f);  // (i, j)
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(Surfaces, KernelWritesAreSeenBySurfaceReadsTexturesAndCopies) {
    constexpr int width = 7, height = 5;
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, width, height, cudaArraySurfaceLoadStore), cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    cudaSurfaceObject_t surf = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaSuccess);
    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, point, false);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);

    QIRCU_LAUNCH(write_surface_kf, height, width, surf, width, height);
    float* from_surface = nullptr;
    float* from_texture = nullptr;
    ASSERT_EQ(cudaMalloc(&from_surface, width * height * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&from_texture, width * height * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(read_surface_kf, height, width, surf, tex, from_surface, from_texture, width, height);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> copied(width * height);
    ASSERT_EQ(cudaMemcpy2DFromArray(copied.data(), width * sizeof(float), array, 0, 0, width * sizeof(float), height,
                                    cudaMemcpyDeviceToHost),
              cudaSuccess);
    const std::vector<float> read = host_copy(from_surface, width * height);
    const std::vector<float> sampled = host_copy(from_texture, width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float expected = static_cast<float>(10 * y + x);
            EXPECT_EQ(read[y * width + x], expected) << x << "," << y;
            EXPECT_EQ(sampled[y * width + x], expected) << x << "," << y;
            EXPECT_EQ(copied[y * width + x], expected) << x << "," << y;
        }

    // Zero mode reads zero and drops writes outside; clamp takes the last element of the row.
    QIRCU_LAUNCH(surface_boundaries_kf, 1, 1, surf, from_surface);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> edges = host_copy(from_surface, 2);
    EXPECT_EQ(edges[0], 0.0f);
    EXPECT_EQ(edges[1], 16.0f);

    EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(from_surface), cudaSuccess);
    EXPECT_EQ(cudaFree(from_texture), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST(TextureFetch, LinearAndPitchedMemoryAreTexturedInPlace) {
    constexpr int n = 100;
    AlignedBlock linear_memory(n * sizeof(float));
    std::vector<float> values(n);
    for (int i = 0; i < n; ++i) values[i] = 0.5f * static_cast<float>(i);
    ASSERT_EQ(cudaMemcpy(linear_memory.get(), values.data(), n * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeLinear;
    res.res.linear.devPtr = linear_memory.get();
    res.res.linear.desc = cudaCreateChannelDesc<float>();
    res.res.linear.sizeInBytes = n * sizeof(float);
    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, point, false);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    int* at = device_copy(std::vector<int>{0, 5, n - 1, n, -1});
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, 5 * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(fetch_1d_kf, 1, 5, tex, at, out, 5);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> fetched = host_copy(out, 5);
    EXPECT_EQ(fetched, (std::vector<float>{0.0f, 2.5f, 49.5f, 0.0f, 0.0f}));
    cudaResourceDesc described = {};
    ASSERT_EQ(cudaGetTextureObjectResourceDesc(&described, tex), cudaSuccess);
    EXPECT_EQ(described.res.linear.devPtr, linear_memory.get());
    EXPECT_EQ(described.res.linear.sizeInBytes, n * sizeof(float));
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);

    // 3 rows of 5 floats, 64 bytes apart: row r, column c holds 10 r + c.
    constexpr std::size_t pitch = 64;
    AlignedBlock pitched(3 * pitch);
    std::vector<float> rows(3 * 16);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) rows[r * 16 + c] = static_cast<float>(10 * r + c);
    ASSERT_EQ(cudaMemcpy(pitched.get(), rows.data(), 3 * pitch, cudaMemcpyHostToDevice), cudaSuccess);
    cudaResourceDesc res2d = {};
    res2d.resType = cudaResourceTypePitch2D;
    res2d.res.pitch2D.devPtr = pitched.get();
    res2d.res.pitch2D.desc = cudaCreateChannelDesc<float>();
    res2d.res.pitch2D.width = 5;
    res2d.res.pitch2D.height = 3;
    res2d.res.pitch2D.pitchInBytes = pitch;
    const cudaTextureDesc linear_desc = sampling(cudaAddressModeClamp, linear, false);
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res2d, &linear_desc, nullptr), cudaSuccess);
    const std::vector<float> got = sample_2d(tex, {{4.5f, 2.5f}, {1.0f, 1.5f}, {9.0f, 9.0f}, {2.5f, 1.0f}});
    EXPECT_EQ(got, (std::vector<float>{24.0f, 10.5f, 24.0f, 7.0f}));
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(at), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST(Arrays, CopiesMoveBoxesOfTexelsInAndOut) {
    // A 4 x 3 x 2 volume of ints, value 100 z + 10 y + x.
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<int>();
    cudaArray_t volume = nullptr;
    ASSERT_EQ(cudaMalloc3DArray(&volume, &desc, make_cudaExtent(4, 3, 2)), cudaSuccess);
    std::vector<int> values(24);
    for (int k = 0; k < 24; ++k) values[k] = 100 * (k / 12) + 10 * (k / 4 % 3) + k % 4;
    cudaMemcpy3DParms in = {};
    in.srcPtr = make_cudaPitchedPtr(values.data(), 4 * sizeof(int), 4, 3);
    in.dstArray = volume;
    in.extent = make_cudaExtent(4, 3, 2);
    in.kind = cudaMemcpyHostToDevice;
    ASSERT_EQ(cudaMemcpy3D(&in), cudaSuccess);

    // The 2 x 2 x 2 box at texel (1, 1, 0), to host rows 3 ints apart with a sentinel after each.
    std::vector<int> box(3 * 2 * 2, -7);
    cudaMemcpy3DParms out = {};
    out.srcArray = volume;
    out.srcPos = make_cudaPos(1, 1, 0);
    out.dstPtr = make_cudaPitchedPtr(box.data(), 3 * sizeof(int), 3, 2);
    out.extent = make_cudaExtent(2, 2, 2);
    out.kind = cudaMemcpyDeviceToHost;
    ASSERT_EQ(cudaMemcpy3D(&out), cudaSuccess);
    EXPECT_EQ(box, (std::vector<int>{11, 12, -7, 21, 22, -7, 111, 112, -7, 121, 122, -7}));

    // A box past the array's end, and a side given both as pointer and array, change nothing.
    out.srcPos = make_cudaPos(3, 0, 0);
    EXPECT_EQ(cudaMemcpy3D(&out), cudaErrorInvalidValue);
    out.srcPos = make_cudaPos(0, 0, 0);
    out.srcPtr = make_cudaPitchedPtr(values.data(), 16, 4, 3);
    EXPECT_EQ(cudaMemcpy3D(&out), cudaErrorInvalidValue);
    EXPECT_EQ(box[0], 11);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);

    // cudaMemcpyToArray runs on into the next rows; from byte 8 of row 1: texels 2, 3 of row 1, then row 2.
    cudaArray_t plane = nullptr;
    ASSERT_EQ(cudaMallocArray(&plane, &desc, 4, 3), cudaSuccess);
    ASSERT_EQ(cudaMemcpyToArray(plane, 0, 0, values.data(), 12 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    std::vector<int> run(6, -1);
    ASSERT_EQ(cudaMemcpyFromArray(run.data(), plane, 2 * sizeof(int), 1, 6 * sizeof(int), cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(run, (std::vector<int>{12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(cudaMemcpyFromArray(run.data(), plane, 2 * sizeof(int), 1, 7 * sizeof(int), cudaMemcpyDeviceToHost),
              cudaErrorInvalidValue);

    // Array to array, 2 x 2 texels from (2, 1) of the plane to (0, 0) of slice 0 of the volume.
    ASSERT_EQ(cudaMemcpy2DArrayToArray(volume, 0, 0, plane, 2 * sizeof(int), 1, 2 * sizeof(int), 2), cudaSuccess);
    std::vector<int> corner(2);
    ASSERT_EQ(cudaMemcpy2DFromArray(corner.data(), 2 * sizeof(int), volume, 0, 1, 2 * sizeof(int), 1,
                                    cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(corner, (std::vector<int>{22, 23}));
    // Offsets and widths are bytes of whole texels; arrays take device directions only.
    EXPECT_EQ(cudaMemcpy2DToArray(plane, 2, 0, values.data(), 16, 8, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpy2DToArray(plane, 0, 0, values.data(), 16, 16, 1, cudaMemcpyDeviceToHost),
              cudaErrorInvalidMemcpyDirection);
    EXPECT_EQ(cudaMemcpy2DToArray(plane, 0, 0, values.data(), 8, 16, 1, cudaMemcpyHostToDevice),
              cudaErrorInvalidPitchValue);
    EXPECT_EQ(cudaFreeArray(plane), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(volume), cudaSuccess);
}

TEST(Arrays, InfoReportsTheShapeAsAllocated) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<uchar4>();
    struct shape_case {
        cudaExtent extent;
        unsigned int flags;
    };
    const shape_case cases[] = {
        {{64, 0, 0}, cudaArrayDefault},
        {{64, 32, 0}, cudaArraySurfaceLoadStore},
        {{8, 8, 8}, cudaArrayDefault},
        {{64, 0, 5}, cudaArrayLayered},
        {{16, 16, 12}, cudaArrayCubemap | cudaArrayLayered},
    };
    for (const shape_case& c : cases) {
        cudaArray_t array = nullptr;
        ASSERT_EQ(cudaMalloc3DArray(&array, &desc, c.extent, c.flags), cudaSuccess);
        cudaChannelFormatDesc got_desc{};
        cudaExtent got{};
        unsigned int flags = 99;
        ASSERT_EQ(cudaArrayGetInfo(&got_desc, &got, &flags, array), cudaSuccess);
        EXPECT_EQ(got_desc.x, 8);
        EXPECT_EQ(got_desc.w, 8);
        EXPECT_EQ(got_desc.f, cudaChannelFormatKindUnsigned);
        EXPECT_EQ(got.width, c.extent.width);
        EXPECT_EQ(got.height, c.extent.height);
        EXPECT_EQ(got.depth, c.extent.depth);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
    }
    EXPECT_EQ(cudaFreeArray(nullptr), cudaSuccess);
}

TEST(Arrays, BadFormatsAndShapesAreRefused) {
    struct format_case {
        cudaChannelFormatDesc desc;
        const char* why;
    };
    const format_case formats[] = {
        {{8, 8, 8, 0, cudaChannelFormatKindUnsigned}, "three channels"},
        {{8, 16, 0, 0, cudaChannelFormatKindSigned}, "unequal channels"},
        {{0, 8, 0, 0, cudaChannelFormatKindSigned}, "a gap before a channel"},
        {{12, 0, 0, 0, cudaChannelFormatKindUnsigned}, "12 bits"},
        {{8, 0, 0, 0, cudaChannelFormatKindFloat}, "8-bit floats"},
        {{0, 0, 0, 0, cudaChannelFormatKindNone}, "no channel"},
    };
    for (const format_case& f : formats) {
        cudaArray_t array = nullptr;
        EXPECT_EQ(cudaMallocArray(&array, &f.desc, 16, 16), cudaErrorInvalidChannelDescriptor) << f.why;
        EXPECT_EQ(array, nullptr) << f.why;
    }
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    struct shape_case {
        cudaExtent extent;
        unsigned int flags;
        const char* why;
    };
    const shape_case shapes[] = {
        {{0, 4, 0}, cudaArrayDefault, "zero width"},
        {{1u << 20, 0, 0}, cudaArrayDefault, "past the 1-D width limit"},
        {{4, 0, 4}, cudaArrayDefault, "depth without height"},
        {{8, 4, 6}, cudaArrayCubemap, "non-square faces"},
        {{8, 8, 5}, cudaArrayCubemap, "five faces"},
        {{8, 8, 7}, cudaArrayCubemap | cudaArrayLayered, "layers of partial cubes"},
        {{8, 8, 0}, cudaArrayLayered, "no layers"},
        {{8, 8, 0}, 0x1000u, "unknown flag"},
    };
    for (const shape_case& s : shapes) {
        cudaArray_t array = nullptr;
        EXPECT_EQ(cudaMalloc3DArray(&array, &desc, s.extent, s.flags), cudaErrorInvalidValue) << s.why;
        EXPECT_EQ(array, nullptr) << s.why;
    }
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMallocArray(&array, &desc, 8, 8, cudaArrayLayered), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(&array, nullptr, 8, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMallocArray(nullptr, &desc, 8, 8), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST(TextureObjects, BadResourcesAndSamplingAreRefusedWithoutAnObject) {
    const cudaArray_t ints = array_of(std::vector<int>{1, 2, 3, 4});
    const cudaArray_t floats = array_of(std::vector<float>{1, 2, 3, 4});
    AlignedBlock memory(1024);
    std::vector<float> host(256);
    constexpr cudaTextureObject_t untouched = 12345;

    struct bad_texture {
        const char* why;
        cudaResourceDesc res;
        cudaTextureDesc tex;
        cudaError_t error;
    };
    auto linear_resource = [](void* p, std::size_t bytes, cudaChannelFormatDesc desc) {
        cudaResourceDesc res = {};
        res.resType = cudaResourceTypeLinear;
        res.res.linear.devPtr = p;
        res.res.linear.desc = desc;
        res.res.linear.sizeInBytes = bytes;
        return res;
    };
    auto pitched_resource = [](void* p, std::size_t width, std::size_t height, std::size_t pitch) {
        cudaResourceDesc res = {};
        res.resType = cudaResourceTypePitch2D;
        res.res.pitch2D.devPtr = p;
        res.res.pitch2D.desc = cudaCreateChannelDesc<float>();
        res.res.pitch2D.width = width;
        res.res.pitch2D.height = height;
        res.res.pitch2D.pitchInBytes = pitch;
        return res;
    };
    const cudaTextureDesc plain = sampling(cudaAddressModeClamp, point, false);
    cudaResourceDesc flagged = array_resource(floats);
    flagged.flags = 1;
    cudaResourceDesc mipmapped = {};
    mipmapped.resType = cudaResourceTypeMipmappedArray;
    cudaResourceDesc unknown_type = array_resource(floats);
    unknown_type.resType = static_cast<cudaResourceType>(9);
    cudaTextureDesc bad_mode = plain;
    bad_mode.addressMode[1] = static_cast<cudaTextureAddressMode>(7);
    const bad_texture cases[] = {
        {"linear filtering of integers", array_resource(ints), sampling(cudaAddressModeClamp, linear, false),
         cudaErrorInvalidFilterSetting},
        {"32-bit integers read normalized", array_resource(ints),
         sampling(cudaAddressModeClamp, point, false, cudaReadModeNormalizedFloat), cudaErrorInvalidNormSetting},
        {"host memory", linear_resource(host.data(), 1024, cudaCreateChannelDesc<float>()), plain, cudaErrorInvalidValue},
        {"misaligned memory", linear_resource(memory.get() + 16, 512, cudaCreateChannelDesc<float>()), plain,
         cudaErrorInvalidValue},
        {"past the allocation", linear_resource(memory.get(), 4096, cudaCreateChannelDesc<float>()), plain,
         cudaErrorInvalidValue},
        {"three channels", linear_resource(memory.get(), 512, cudaCreateChannelDesc(32, 32, 32, 0, cudaChannelFormatKindFloat)),
         plain, cudaErrorInvalidChannelDescriptor},
        {"pitch below the row", pitched_resource(memory.get(), 64, 2, 128), plain, cudaErrorInvalidValue},
        {"unaligned pitch", pitched_resource(memory.get(), 4, 2, 20), plain, cudaErrorInvalidValue},
        {"non-zero flags", flagged, plain, cudaErrorInvalidValue},
        {"no array", array_resource(nullptr), plain, cudaErrorInvalidValue},
        {"unknown address mode", array_resource(floats), bad_mode, cudaErrorInvalidValue},
        {"no mipmapped array", mipmapped, plain, cudaErrorInvalidValue},
        {"unknown resource type", unknown_type, plain, cudaErrorInvalidValue},
    };
    for (const bad_texture& c : cases) {
        cudaTextureObject_t tex = untouched;
        EXPECT_EQ(cudaCreateTextureObject(&tex, &c.res, &c.tex, nullptr), c.error) << c.why;
        EXPECT_EQ(tex, untouched) << c.why;
        EXPECT_EQ(cudaGetLastError(), c.error) << c.why;
    }
    cudaTextureObject_t tex = untouched;
    const cudaResourceDesc res = array_resource(floats);
    EXPECT_EQ(cudaCreateTextureObject(&tex, nullptr, &plain, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(&tex, &res, nullptr, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateTextureObject(nullptr, &res, &plain, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(tex, untouched);

    // A surface needs an array made for surface loads and stores.
    cudaSurfaceObject_t surf = untouched;
    EXPECT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaErrorInvalidValue);
    const cudaResourceDesc memory_res = linear_resource(memory.get(), 512, cudaCreateChannelDesc<float>());
    EXPECT_EQ(cudaCreateSurfaceObject(&surf, &memory_res), cudaErrorInvalidValue);
    EXPECT_EQ(surf, untouched);

    // What a texture object was made with comes back as it was given.
    cudaTextureDesc described = {};
    cudaTextureDesc wrap = sampling(cudaAddressModeWrap, linear, true);
    wrap.borderColor[2] = 0.25f;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &wrap, nullptr), cudaSuccess);
    ASSERT_EQ(cudaGetTextureObjectTextureDesc(&described, tex), cudaSuccess);
    EXPECT_EQ(described.addressMode[2], cudaAddressModeWrap);
    EXPECT_EQ(described.filterMode, cudaFilterModeLinear);
    EXPECT_EQ(described.normalizedCoords, 1);
    cudaResourceDesc described_res = {};
    ASSERT_EQ(cudaGetTextureObjectResourceDesc(&described_res, tex), cudaSuccess);
    EXPECT_EQ(described_res.resType, cudaResourceTypeArray);
    EXPECT_EQ(described_res.res.array.array, floats);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(ints), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(floats), cudaSuccess);
}

// A 3 x 3 box blur of an image through a texture, clamped at the edges,
// checked against the same blur on the host.
TEST(TexturePrograms, BoxBlurMatchesTheHostBlur) {
    constexpr int width = 37, height = 23;
    std::vector<float> image(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[y * width + x] = static_cast<float>((x * 7 + y * 13) % 17);
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, width, height), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArrayAsync(array, 0, 0, image.data(), width * sizeof(float), width * sizeof(float),
                                       height, cudaMemcpyHostToDevice, 0),
              cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    const cudaTextureDesc tex_desc = sampling(cudaAddressModeClamp, point, false);
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    float* out = nullptr;
    ASSERT_EQ(cudaMalloc(&out, width * height * sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(blur_kf, dim3(2, height), dim3(32), tex, out, width, height);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const std::vector<float> blurred = host_copy(out, width * height);
    auto at = [&](int x, int y) {
        x = x < 0 ? 0 : (x >= width ? width - 1 : x);
        y = y < 0 ? 0 : (y >= height ? height - 1 : y);
        return image[y * width + x];
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) sum += at(x + dx, y + dy);
            ASSERT_EQ(blurred[y * width + x], sum / 9.0f) << x << "," << y;
        }
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

}  // namespace
