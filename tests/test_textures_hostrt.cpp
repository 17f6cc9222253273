// CUDA arrays, texture and surface objects in the stand-in: arrays as the
// allocation accounting sees them, handles that are no longer live, what
// reset releases, and a surface access that traps.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TextureHostRuntime : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

cudaResourceDesc array_resource(cudaArray_t array) {
    cudaResourceDesc res = {};
    res.resType = cudaResourceTypeArray;
    res.res.array.array = array;
    return res;
}

cudaTextureDesc point_sampling() {
    cudaTextureDesc tex = {};
    tex.addressMode[0] = tex.addressMode[1] = cudaAddressModeClamp;
    return tex;
}

__global__ void fetch_kf(cudaTextureObject_t tex, float* out) { *out = tex2D<float>(tex, 1.5f, 0.5f); }

__global__ void surface_store_kf(cudaSurfaceObject_t surf, int x, float value) {
    surf2Dwrite(value, surf, x, static_cast<int>(threadIdx.x));
}

TEST_F(TextureHostRuntime, ArraysAreDeviceAllocationsReleasedByFreeAndReset) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float2>();
    cudaArray_t plane = nullptr, volume = nullptr;
    ASSERT_EQ(cudaMallocArray(&plane, &desc, 10, 3), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 1u);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 10u * 3 * 8);
    ASSERT_EQ(cudaMalloc3DArray(&volume, &desc, make_cudaExtent(4, 4, 6), cudaArrayCubemap), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 10u * 3 * 8 + 4 * 4 * 6 * 8);
    ASSERT_EQ(cudaFreeArray(plane), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().bytes, 4u * 4 * 6 * 8);

    // A texture and a surface over the remaining array go with it at reset.
    const cudaResourceDesc res = array_resource(volume);
    const cudaTextureDesc tex_desc = point_sampling();
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    qircu_hostrt::reset();
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    EXPECT_EQ(cudaArrayGetInfo(nullptr, nullptr, nullptr, volume), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaErrorInvalidValue);
}

TEST_F(TextureHostRuntime, FreedArraysAndDestroyedObjectsAreInvalidHandles) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 4, cudaArraySurfaceLoadStore), cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    cudaSurfaceObject_t surf = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaSuccess);
    // Surface and texture handles are not interchangeable.
    EXPECT_EQ(cudaDestroyTextureObject(surf), cudaErrorInvalidValue);
    EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaSuccess);
    EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaErrorInvalidValue);
    cudaResourceDesc described{};
    EXPECT_EQ(cudaGetSurfaceObjectResourceDesc(&described, surf), cudaErrorInvalidValue);

    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaErrorInvalidValue);
    const float texels[16] = {};
    EXPECT_EQ(cudaMemcpy2DToArray(array, 0, 0, texels, 16, 16, 1, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    EXPECT_EQ(cudaMemcpyToArray(array, 0, 0, texels, 16, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    cudaTextureObject_t tex = 0;
    const cudaTextureDesc tex_desc = point_sampling();
    EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaErrorInvalidValue);
    EXPECT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaErrorInvalidValue);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
}

TEST_F(TextureHostRuntime, ATextureKeepsItsMemoryUntilDestroyed) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 2, 1), cudaSuccess);
    const float texels[] = {3.0f, 4.0f};
    ASSERT_EQ(cudaMemcpyToArray(array, 0, 0, texels, sizeof texels, cudaMemcpyHostToDevice), cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    const cudaTextureDesc tex_desc = point_sampling();
    cudaTextureObject_t tex = 0;
    ASSERT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, nullptr), cudaSuccess);
    // Freed, the array no longer counts, but a fetch reads its texels, not freed memory.
    ASSERT_EQ(cudaFreeArray(array), cudaSuccess);
    EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
    float* out = nullptr;
    ASSERT_EQ(cudaMallocManaged(&out, sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(fetch_kf, 1, 1, tex, out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(*out, 4.0f);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    EXPECT_EQ(cudaFree(out), cudaSuccess);
}

TEST_F(TextureHostRuntime, SurfaceAccessOutsideInTrapModeFailsTheLaunch) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 2, cudaArraySurfaceLoadStore), cudaSuccess);
    const cudaResourceDesc res = array_resource(array);
    cudaSurfaceObject_t surf = 0;
    ASSERT_EQ(cudaCreateSurfaceObject(&surf, &res), cudaSuccess);
    // Byte 14 is inside the row, but a float there is not: the whole access must fit.
    for (const int x : {-4, 14, 16}) {
        SCOPED_TRACE(x);
        QIRCU_LAUNCH(surface_store_kf, 1, 2, surf, x, 1.0f);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    // Rows 0 and 1 exist; a third thread's row 2 traps while the others store.
    QIRCU_LAUNCH(surface_store_kf, 1, 3, surf, 12, 5.0f);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    QIRCU_LAUNCH(surface_store_kf, 1, 2, surf, 12, 7.0f);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    float last[2] = {};
    ASSERT_EQ(cudaMemcpy2DFromArray(last, sizeof(float), array, 12, 0, sizeof(float), 2, cudaMemcpyDeviceToHost),
              cudaSuccess);
    EXPECT_EQ(last[0], 7.0f);
    EXPECT_EQ(last[1], 7.0f);
    EXPECT_EQ(cudaDestroySurfaceObject(surf), cudaSuccess);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

TEST_F(TextureHostRuntime, UnsupportedKindsAndDeadStreamsAreRefused) {
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaMipmappedArray_t mipmapped = nullptr;
    EXPECT_EQ(cudaMallocMipmappedArray(&mipmapped, &desc, make_cudaExtent(8, 8, 0), 3), cudaErrorNotSupported);
    EXPECT_EQ(mipmapped, nullptr);
    cudaArray_t array = nullptr;
    EXPECT_EQ(cudaMalloc3DArray(&array, &desc, make_cudaExtent(8, 8, 0), cudaArraySparse), cudaErrorNotSupported);
    const cudaChannelFormatDesc nv12 = cudaCreateChannelDesc(8, 8, 8, 0, cudaChannelFormatKindNV12);
    EXPECT_EQ(cudaMallocArray(&array, &nv12, 8, 8), cudaErrorInvalidChannelDescriptor);

    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 1), cudaSuccess);
    cudaStream_t stream = nullptr;
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
    ASSERT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    float texels[4] = {1, 2, 3, 4};
    EXPECT_EQ(cudaMemcpyToArrayAsync(array, 0, 0, texels, sizeof texels, cudaMemcpyHostToDevice, stream),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpy2DFromArrayAsync(texels, 16, array, 0, 0, 16, 1, cudaMemcpyDeviceToHost, stream),
              cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaMemcpy2DFromArrayAsync(texels, 16, array, 0, 0, 16, 1, cudaMemcpyDeviceToHost, nullptr),
              cudaSuccess);
    // A resource view narrower than the array is not taken.
    const cudaResourceDesc res = array_resource(array);
    const cudaTextureDesc tex_desc = point_sampling();
    cudaResourceViewDesc view = {};
    cudaTextureObject_t tex = 0;
    EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, &view), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(tex), cudaSuccess);
    view.width = 2;
    EXPECT_EQ(cudaCreateTextureObject(&tex, &res, &tex_desc, &view), cudaErrorNotSupported);
    EXPECT_EQ(cudaFreeArray(array), cudaSuccess);
}

}  // namespace
