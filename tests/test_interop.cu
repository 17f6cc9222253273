// Conversions to and from std::complex and, in the CUDA backend, the CUDA
// runtime's complex and vector types.
#include "qircu_interop.hpp"
#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qircuda;

TEST(Interop, StdComplexRoundTrips) {
    const cmp::cucomp128 z = cmp::dtocomp(1.5, -0.0);
    const std::complex<double> s = interop::to_std_complex(z);
    EXPECT_EQ(s.real(), 1.5);
    EXPECT_TRUE(std::signbit(s.imag()));
    const cmp::cucomp128 back = interop::to_cucomp128(s);
    EXPECT_TRUE(back == z);
    const cmp::cucomp64 f = interop::to_cucomp64(std::complex<float>(2.0f, qircuda::fnan));
    EXPECT_EQ(f.re, 2.0f);
    EXPECT_TRUE(f.isnan());
    EXPECT_EQ(interop::to_std_complex(f).real(), 2.0f);
}

#if defined(QIRCU_BACKEND_CUDA)
struct through_cuda_types {
    QIRCU_HD cuvect3f operator()(const cuvect3f& v) const {
        const float3 f = interop::to_float3(v);
        const cmp::cucomp64 c = interop::to_cucomp64(interop::to_cuFloatComplex(cmp::dtocomp64(f.x, f.y)));
        const float4 g = interop::to_float4(cuvect4f(c.re, c.im, f.z, 1));
        return interop::to_cuvect3f(make_float3(g.x, g.y, g.z * g.w));
    }
};

TEST(Interop, CudaTypesInHostAndDeviceCode) {
    const std::vector<cuvect3f> values = {cuvect3f(1, 2, 3), cuvect3f(-0.5f, 0, 8)};
    const auto host = qircu_test::map_on_host(values, through_cuda_types());
    const auto device = qircu_test::map_on_device(values, through_cuda_types());
    ASSERT_EQ(device.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(host[i].x, values[i].x);
        EXPECT_EQ(host[i].z, values[i].z);
        EXPECT_EQ(device[i].y, values[i].y);
    }
    const double3 d = interop::to_double3(cuvect3(1, 2, 3));
    EXPECT_EQ(interop::to_cuvect3(d).z, 3.0);
    EXPECT_EQ(interop::to_cuvect2(interop::to_double2(cuvect2(4, 5))).y, 5.0);
    EXPECT_EQ(interop::to_cuvect2f(interop::to_float2(cuvect2f(4, 5))).x, 4.0f);
    EXPECT_EQ(interop::to_cucomp128(interop::to_cuDoubleComplex(cmp::dtocomp(7, 8))).im, 8.0);
}
#endif

}  // namespace
