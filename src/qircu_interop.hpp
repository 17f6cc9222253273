/// @file
/// Opt-in conversions between the library's value types and std::complex and,
/// in the CUDA backend, the CUDA runtime's complex and vector types. Values are
/// converted part by part: the CUDA vector types may be more strictly aligned
/// (float4: 16 bytes) than the library's, so never reinterpret one as the other.
#ifndef QIRCU_INTEROP_HPP
#define QIRCU_INTEROP_HPP

#include "cuvect2.hpp"
#include "cuvect2f.hpp"
#include "cuvect3.hpp"
#include "cuvect3f.hpp"
#include "cuvect4f.hpp"
#include "qircu_comp128.hpp"
#include "qircu_comp64.hpp"

#include <complex>

#if defined(QIRCU_BACKEND_CUDA)
#include <cuComplex.h>
#endif

namespace qircuda {
namespace interop {

///@{
/// (re, im) as std::complex, host code.
std::complex<double> to_std_complex(cmp::cucomp128 z);
std::complex<float> to_std_complex(cmp::cucomp64 z);
///@}
///@{
/// (real, imag) as the library's complex value, host code.
cmp::cucomp128 to_cucomp128(std::complex<double> z);
cmp::cucomp64 to_cucomp64(std::complex<float> z);
///@}

#if defined(QIRCU_BACKEND_CUDA)
///@{
/// The CUDA runtime's types, host and device code, part by part.
QIRCU_HD cuDoubleComplex to_cuDoubleComplex(cmp::cucomp128 z);
QIRCU_HD cuFloatComplex to_cuFloatComplex(cmp::cucomp64 z);
QIRCU_HD cmp::cucomp128 to_cucomp128(cuDoubleComplex z);
QIRCU_HD cmp::cucomp64 to_cucomp64(cuFloatComplex z);
QIRCU_HD double2 to_double2(cuvect2 v);
QIRCU_HD float2 to_float2(cuvect2f v);
QIRCU_HD double3 to_double3(cuvect3 v);
QIRCU_HD float3 to_float3(cuvect3f v);
QIRCU_HD float4 to_float4(cuvect4f v);
QIRCU_HD cuvect2 to_cuvect2(double2 v);
QIRCU_HD cuvect2f to_cuvect2f(float2 v);
QIRCU_HD cuvect3 to_cuvect3(double3 v);
QIRCU_HD cuvect3f to_cuvect3f(float3 v);
QIRCU_HD cuvect4f to_cuvect4f(float4 v);
///@}
#endif

}  // namespace interop
}  // namespace qircuda

#endif
