#include "qircu_interop.hpp"

namespace qircuda {
namespace interop {

static_assert(sizeof(std::complex<double>) == sizeof(cmp::cucomp128), "two doubles on both sides");
static_assert(sizeof(std::complex<float>) == sizeof(cmp::cucomp64), "two floats on both sides");

std::complex<double> to_std_complex(cmp::cucomp128 z) { return {z.re, z.im}; }
std::complex<float> to_std_complex(cmp::cucomp64 z) { return {z.re, z.im}; }
cmp::cucomp128 to_cucomp128(std::complex<double> z) { return cmp::dtocomp(z.real(), z.imag()); }
cmp::cucomp64 to_cucomp64(std::complex<float> z) { return cmp::dtocomp64(z.real(), z.imag()); }

#if defined(QIRCU_BACKEND_CUDA)
static_assert(sizeof(cuDoubleComplex) == sizeof(cmp::cucomp128) && sizeof(cuFloatComplex) == sizeof(cmp::cucomp64),
              "complex pairs of the same size");
static_assert(sizeof(double3) == sizeof(cuvect3) && sizeof(float3) == sizeof(cuvect3f) &&
                  sizeof(float4) == sizeof(cuvect4f) && sizeof(double2) == sizeof(cuvect2) &&
                  sizeof(float2) == sizeof(cuvect2f),
              "vectors of the same size");

QIRCU_HD cuDoubleComplex to_cuDoubleComplex(cmp::cucomp128 z) { return make_cuDoubleComplex(z.re, z.im); }
QIRCU_HD cuFloatComplex to_cuFloatComplex(cmp::cucomp64 z) { return make_cuFloatComplex(z.re, z.im); }
QIRCU_HD cmp::cucomp128 to_cucomp128(cuDoubleComplex z) { return cmp::dtocomp(cuCreal(z), cuCimag(z)); }
QIRCU_HD cmp::cucomp64 to_cucomp64(cuFloatComplex z) { return cmp::dtocomp64(cuCrealf(z), cuCimagf(z)); }
QIRCU_HD double2 to_double2(cuvect2 v) { return make_double2(v.x, v.y); }
QIRCU_HD float2 to_float2(cuvect2f v) { return make_float2(v.x, v.y); }
QIRCU_HD double3 to_double3(cuvect3 v) { return make_double3(v.x, v.y, v.z); }
QIRCU_HD float3 to_float3(cuvect3f v) { return make_float3(v.x, v.y, v.z); }
QIRCU_HD float4 to_float4(cuvect4f v) { return make_float4(v.x, v.y, v.z, v.w); }
QIRCU_HD cuvect2 to_cuvect2(double2 v) { return cuvect2(v.x, v.y); }
QIRCU_HD cuvect2f to_cuvect2f(float2 v) { return cuvect2f(v.x, v.y); }
QIRCU_HD cuvect3 to_cuvect3(double3 v) { return cuvect3(v.x, v.y, v.z); }
QIRCU_HD cuvect3f to_cuvect3f(float3 v) { return cuvect3f(v.x, v.y, v.z); }
QIRCU_HD cuvect4f to_cuvect4f(float4 v) { return cuvect4f(v.x, v.y, v.z, v.w); }
#endif

}  // namespace interop
}  // namespace qircuda
