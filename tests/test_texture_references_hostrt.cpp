// Legacy texture references, which the host backend keeps for older programs
// (CUDA 12 removed them): references at namespace scope bound to linear
// memory, to pitched memory and to an array, fetched with their fields as
// set at the fetch, and the binding calls' errors.
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

texture<float, 1, cudaReadModeElementType> linear_ref;
texture<uchar4, 1, cudaReadModeNormalizedFloat> bytes_ref;
texture<float, 2, cudaReadModeElementType> plane_ref;
texture<int, 2> pitched_ref;

class TextureReferences : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override {
        cudaUnbindTexture(linear_ref);
        cudaUnbindTexture(bytes_ref);
        cudaUnbindTexture(plane_ref);
        cudaUnbindTexture(pitched_ref);
        qircu_hostrt::reset();
    }
};

__global__ void fetch_linear_kf(int shift, int n, float* out) {
    const int i = static_cast<int>(threadIdx.x);
    if (i < n) out[i] = tex1Dfetch(linear_ref, i + shift);
}

__global__ void fetch_bytes_kf(float4* out) { out[threadIdx.x] = tex1Dfetch(bytes_ref, static_cast<int>(threadIdx.x)); }

__global__ void sample_plane_kf(const float2* at, float* out) {
    out[threadIdx.x] = tex2D(plane_ref, at[threadIdx.x].x, at[threadIdx.x].y);
}

__global__ void fetch_pitched_kf(int* out) {
    out[threadIdx.x] = tex2D(pitched_ref, static_cast<float>(threadIdx.x % 3) + 0.5f,
                             static_cast<float>(threadIdx.x / 3) + 0.5f);
}

TEST_F(TextureReferences, BoundToLinearMemoryWithTheOffsetOfAnUnalignedStart) {
    std::vector<float> values(40);
    for (int i = 0; i < 40; ++i) values[i] = 1.5f * static_cast<float>(i);
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, values.size() * sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemcpy(d, values.data(), values.size() * sizeof(float), cudaMemcpyHostToDevice), cudaSuccess);
    // Unaligned starts need somewhere to put the offset.
    EXPECT_EQ(cudaBindTexture(nullptr, linear_ref, d + 3, 10 * sizeof(float)), cudaErrorInvalidValue);
    size_t offset = 99;
    ASSERT_EQ(cudaBindTexture(&offset, linear_ref, d + 3, 10 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(offset, 3 * sizeof(float));
    size_t asked = 0;
    EXPECT_EQ(cudaGetTextureAlignmentOffset(&asked, linear_ref), cudaSuccess);
    EXPECT_EQ(asked, offset);
    float* d_out = nullptr;
    ASSERT_EQ(cudaMalloc(&d_out, 12 * sizeof(float)), cudaSuccess);
    // Texels 3 .. 12 from the rounded start, zero past the bound bytes.
    QIRCU_LAUNCH(fetch_linear_kf, 1, 32, static_cast<int>(offset / sizeof(float)), 12, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<float> out(12);
    cudaMemcpy(out.data(), d_out, out.size() * sizeof(float), cudaMemcpyDeviceToHost);
    std::vector<float> expected(values.begin() + 3, values.begin() + 13);
    expected.push_back(0.0f);
    expected.push_back(0.0f);
    EXPECT_EQ(out, expected);
    // A whole allocation by default; rebinding replaces the binding.
    ASSERT_EQ(cudaBindTexture(nullptr, linear_ref, d), cudaSuccess);
    QIRCU_LAUNCH(fetch_linear_kf, 1, 32, 30, 12, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(out.data(), d_out, out.size() * sizeof(float), cudaMemcpyDeviceToHost);
    expected.assign(values.begin() + 30, values.end());
    expected.push_back(0.0f);
    expected.push_back(0.0f);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(cudaUnbindTexture(linear_ref), cudaSuccess);
    EXPECT_EQ(cudaGetTextureAlignmentOffset(&asked, linear_ref), cudaErrorInvalidTextureBinding);
    cudaGetLastError();
    cudaFree(d_out);
    cudaFree(d);
}

TEST_F(TextureReferences, NormalizedReadsOfBytesThroughAReference) {
    const std::vector<uchar4> texels = {make_uchar4(0, 51, 255, 102), make_uchar4(255, 0, 153, 204)};
    uchar4* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, texels.size() * sizeof(uchar4)), cudaSuccess);
    cudaMemcpy(d, texels.data(), texels.size() * sizeof(uchar4), cudaMemcpyHostToDevice);
    ASSERT_EQ(cudaBindTexture(nullptr, bytes_ref, d, texels.size() * sizeof(uchar4)), cudaSuccess);
    float4* d_out = nullptr;
    cudaMalloc(&d_out, 2 * sizeof(float4));
    QIRCU_LAUNCH(fetch_bytes_kf, 1, 2, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    float4 out[2];
    cudaMemcpy(out, d_out, sizeof out, cudaMemcpyDeviceToHost);
    const float expected[8] = {0.0f, 0.2f, 1.0f, 0.4f, 1.0f, 0.0f, 0.6f, 0.8f};
    const float got[8] = {out[0].x, out[0].y, out[0].z, out[0].w, out[1].x, out[1].y, out[1].z, out[1].w};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(got[k], expected[k]) << k;
    cudaFree(d_out);
    cudaFree(d);
}

// A 4 x 3 array of 10 y + x, sampled linearly, then by point with wrapping
// normalized coordinates once the fields change, without binding again.
TEST_F(TextureReferences, BoundToAnArrayTheFieldsAtTheFetchDecide) {
    std::vector<float> plane(12);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) plane[y * 4 + x] = static_cast<float>(10 * y + x);
    const cudaChannelFormatDesc desc = cudaCreateChannelDesc<float>();
    cudaArray_t array = nullptr;
    ASSERT_EQ(cudaMallocArray(&array, &desc, 4, 3), cudaSuccess);
    ASSERT_EQ(cudaMemcpy2DToArray(array, 0, 0, plane.data(), 4 * sizeof(float), 4 * sizeof(float), 3,
                                  cudaMemcpyHostToDevice),
              cudaSuccess);
    const cudaChannelFormatDesc wrong = cudaCreateChannelDesc<int>();
    EXPECT_EQ(cudaBindTextureToArray(plane_ref, array, wrong), cudaErrorInvalidChannelDescriptor);
    plane_ref.filterMode = cudaFilterModeLinear;
    plane_ref.normalized = 0;
    plane_ref.addressMode[0] = plane_ref.addressMode[1] = cudaAddressModeClamp;
    ASSERT_EQ(cudaBindTextureToArray(plane_ref, array), cudaSuccess);
    const textureReference* found = nullptr;
    EXPECT_EQ(cudaGetTextureReference(&found, &plane_ref), cudaSuccess);
    EXPECT_EQ(found, &plane_ref);
    const std::vector<float2> at = {make_float2(1.0f, 0.5f), make_float2(2.0f, 1.25f), make_float2(9.0f, -3.0f)};
    float2* d_at = nullptr;
    float* d_out = nullptr;
    cudaMalloc(&d_at, at.size() * sizeof(float2));
    cudaMalloc(&d_out, at.size() * sizeof(float));
    cudaMemcpy(d_at, at.data(), at.size() * sizeof(float2), cudaMemcpyHostToDevice);
    std::vector<float> out(at.size());
    QIRCU_LAUNCH(sample_plane_kf, 1, 3, d_at, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(out.data(), d_out, out.size() * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 9.0f, 3.0f}));
    plane_ref.filterMode = cudaFilterModePoint;
    plane_ref.normalized = 1;
    plane_ref.addressMode[0] = plane_ref.addressMode[1] = cudaAddressModeWrap;
    const std::vector<float2> wrapped = {make_float2(1.25f, -0.5f), make_float2(0.99f, 0.0f), make_float2(-0.25f, 2.4f)};
    cudaMemcpy(d_at, wrapped.data(), wrapped.size() * sizeof(float2), cudaMemcpyHostToDevice);
    QIRCU_LAUNCH(sample_plane_kf, 1, 3, d_at, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    cudaMemcpy(out.data(), d_out, out.size() * sizeof(float), cudaMemcpyDeviceToHost);
    EXPECT_EQ(out, (std::vector<float>{11.0f, 3.0f, 13.0f}));
    cudaFree(d_out);
    cudaFree(d_at);
    cudaUnbindTexture(plane_ref);
    cudaFreeArray(array);
}

TEST_F(TextureReferences, BoundToPitchedMemory) {
    int* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&d), &pitch, 3 * sizeof(int), 2), cudaSuccess);
    const int rows[2][3] = {{1, 2, 3}, {40, 50, 60}};
    cudaMemcpy2D(d, pitch, rows, sizeof rows[0], sizeof rows[0], 2, cudaMemcpyHostToDevice);
    ASSERT_EQ(cudaBindTexture2D(nullptr, pitched_ref, d, 3, 2, pitch), cudaSuccess);
    int* d_out = nullptr;
    cudaMalloc(&d_out, 6 * sizeof(int));
    QIRCU_LAUNCH(fetch_pitched_kf, 1, 6, d_out);
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    std::vector<int> out(6);
    cudaMemcpy(out.data(), d_out, out.size() * sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3, 40, 50, 60}));
    cudaFree(d_out);
    cudaFree(d);
}

TEST_F(TextureReferences, AFetchThroughAnUnboundReferenceFailsTheLaunch) {
    float* d_out = nullptr;
    ASSERT_EQ(cudaMalloc(&d_out, sizeof(float)), cudaSuccess);
    QIRCU_LAUNCH(fetch_linear_kf, 1, 1, 0, 1, d_out);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorInvalidTexture);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidTexture);
    EXPECT_EQ(cudaBindTextureToMipmappedArray(&linear_ref, nullptr, &linear_ref.channelDesc), cudaErrorNotSupported);
    cudaGetLastError();
    cudaFree(d_out);
}

}  // namespace
