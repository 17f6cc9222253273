// CUDA's header names resolve to the stand-in's headers, not to a toolkit's
// on the include path: QIRCU_HOSTRT is defined by the stand-in alone. Their
// types have CUDA's layout, their constants CUDA's bits, and the C headers
// compile as C (test_cuda_headers.c) and link.
#include <builtin_types.h>
#include <crt/host_defines.h>
#include <cuComplex.h>
#include <cuda.h>
#include <cuda_device_runtime_api.h>
#include <cuda_fp16.h>
#include <cuda_runtime.h>
#include <cuda_runtime_api.h>
#include <device_atomic_functions.h>
#include <device_functions.h>
#include <device_launch_parameters.h>
#include <driver_types.h>
#include <host_defines.h>
#include <math_constants.h>
#include <sm_20_intrinsics.h>
#include <sm_30_intrinsics.h>
#include <sm_32_intrinsics.h>
#include <sm_35_intrinsics.h>
#include <sm_60_atomic_functions.h>
#include <sm_61_intrinsics.h>
#include <vector_functions.h>
#include <vector_types.h>

#include "qircu_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#if !defined(QIRCU_HOSTRT)
#error "CUDA's header names resolved to a toolkit's headers, not to the stand-in's"
#endif
static_assert(CUDA_VERSION == 12080, "toolkit version");
static_assert(CUDART_VERSION == 12080, "runtime version");

extern "C" int c_program_device_count(void);
extern "C" float c_program_vector_sum(void);

namespace {

template <typename V, typename Component, std::size_t N, std::size_t Align>
constexpr bool has_layout() {
    return sizeof(V) == N * sizeof(Component) && alignof(V) == Align;
}

// Every vector type CUDA declares, with the alignment CUDA gives it.
#define QIRCU_LAYOUTS(prefix, T)                                                                   \
    static_assert(has_layout<prefix##1, T, 1, alignof(T)>(), #prefix "1");                         \
    static_assert(has_layout<prefix##2, T, 2, (2 * sizeof(T) < 16 ? 2 * sizeof(T) : 16)>(), #prefix "2"); \
    static_assert(has_layout<prefix##3, T, 3, alignof(T)>(), #prefix "3");                         \
    static_assert(has_layout<prefix##4, T, 4, (4 * sizeof(T) < 16 ? 4 * sizeof(T) : 16)>(), #prefix "4");
QIRCU_LAYOUTS(char, signed char)
QIRCU_LAYOUTS(uchar, unsigned char)
QIRCU_LAYOUTS(short, short)
QIRCU_LAYOUTS(ushort, unsigned short)
QIRCU_LAYOUTS(int, int)
QIRCU_LAYOUTS(uint, unsigned int)
QIRCU_LAYOUTS(long, long)
QIRCU_LAYOUTS(ulong, unsigned long)
QIRCU_LAYOUTS(longlong, long long)
QIRCU_LAYOUTS(ulonglong, unsigned long long)
QIRCU_LAYOUTS(float, float)
QIRCU_LAYOUTS(double, double)
#undef QIRCU_LAYOUTS
static_assert(offsetof(float4, w) == 12 && offsetof(double3, z) == 16, "components in order");

TEST(CudaHeaders, MathConstantsHaveCudasBits) {
    using qircu_test::bits;
    EXPECT_EQ(bits(CUDART_NAN_F), 0x7FFFFFFFu);
    EXPECT_EQ(bits(CUDART_NAN), 0xFFF8000000000000ull);
    EXPECT_EQ(bits(CUDART_INF_F), 0x7F800000u);
    EXPECT_EQ(bits(CUDART_INF), 0x7FF0000000000000ull);
    EXPECT_EQ(bits(CUDART_NEG_ZERO_F), 0x80000000u);
    EXPECT_EQ(bits(CUDART_MIN_DENORM_F), 0x00000001u);
    EXPECT_EQ(bits(CUDART_MIN_DENORM), 0x0000000000000001ull);
    EXPECT_EQ(bits(CUDART_MAX_NORMAL_F), 0x7F7FFFFFu);
    EXPECT_EQ(bits(CUDART_PI_F), 0x40490FDBu);
    EXPECT_EQ(bits(CUDART_PI), 0x400921FB54442D18ull);
    EXPECT_EQ(bits(CUDART_LN2), 0x3FE62E42FEFA39EFull);
    EXPECT_EQ(bits(CUDART_SQRT_HALF_F), 0x3F3504F3u);
    EXPECT_EQ(bits(CUDART_L2E_F), 0x3FB8AA3Bu);
    EXPECT_EQ(CUDART_TWO_TO_M1022, 0x1p-1022);
}

TEST(CudaHeaders, ComplexArithmeticIsExactWhereItCanBe) {
    const cuDoubleComplex a = make_cuDoubleComplex(1.0, 2.0), b = make_cuDoubleComplex(3.0, 4.0);
    const cuDoubleComplex product = cuCmul(a, b);
    EXPECT_EQ(product.x, -5.0);
    EXPECT_EQ(product.y, 10.0);
    const cuDoubleComplex quotient = cuCdiv(cuCmul(a, b), b);
    EXPECT_DOUBLE_EQ(cuCreal(quotient), 1.0);
    EXPECT_DOUBLE_EQ(cuCimag(quotient), 2.0);
    // Scaling keeps |b|^2 from overflowing.
    const cuDoubleComplex huge = make_cuDoubleComplex(1e300, 1e300);
    const cuDoubleComplex one = cuCdiv(huge, huge);
    EXPECT_EQ(one.x, 1.0);
    EXPECT_EQ(one.y, 0.0);
    EXPECT_DOUBLE_EQ(cuCabs(make_cuDoubleComplex(3e200, -4e200)), 5e200);
    const cuFloatComplex z = cuConjf(make_cuComplex(1.0f, -2.0f));
    EXPECT_EQ(cuCimagf(z), 2.0f);
    EXPECT_EQ(cuCrealf(cuCsubf(z, cuCaddf(z, z))), -1.0f);
    EXPECT_EQ(cuCabsf(cuComplexDoubleToFloat(b)), 5.0f);
    const cuDoubleComplex fused = cuCfma(a, b, a);
    EXPECT_EQ(fused.x, -4.0);
    EXPECT_EQ(fused.y, 12.0);
}

TEST(CudaHeaders, CHeadersCompileAsCAndLink) {
    EXPECT_EQ(c_program_device_count(), 1);
    EXPECT_EQ(c_program_vector_sum(), 15.0f);
}

// A type with its own min, found by argument-dependent lookup.
namespace units {
struct metres {
    int value;
};
inline metres min(metres a, metres b) { return a.value < b.value ? a : b; }
}  // namespace units

TEST(CudaHeaders, GlobalMinAndMaxLeaveOtherMinsAlone) {
    EXPECT_EQ(std::min(2.5, 1.5), 1.5);
    EXPECT_EQ(std::max<std::size_t>(3, 7), 7u);
    EXPECT_EQ(min(units::metres{4}, units::metres{3}).value, 3);
    using std::min;
    EXPECT_EQ(min(std::size_t{5}, std::size_t{9}), 5u);
    EXPECT_EQ(min(short{-3}, short{2}), -3);
}

// CUDA's samples define their error checks and device selection only where
// the runtime's include guards say the runtime is there.
#if defined(__DRIVER_TYPES_H__)
const char* error_enum(cudaError_t error) { return cudaGetErrorName(error); }
#endif
#if defined(__cuda_cuda_h__)
const char* error_enum(CUresult error) {
    const char* name = nullptr;
    cuGetErrorName(error, &name);
    return name != nullptr ? name : "<unknown>";
}
#endif
#if defined(__CUDA_RUNTIME_H__)
int device_with_most_multiprocessors() {
    int count = 0, best = -1, most = 0;
    cudaGetDeviceCount(&count);
    for (int d = 0; d < count; ++d) {
        int sms = 0;
        cudaDeviceGetAttribute(&sms, cudaDevAttrMultiProcessorCount, d);
        if (sms > most) best = d, most = sms;
    }
    return best;
}
#endif

TEST(CudaHeaders, ProgramsTestingTheRuntimesIncludeGuardsFindIt) {
#if defined(__DRIVER_TYPES_H__) && defined(__CUDA_RUNTIME_H__)
    EXPECT_STREQ(error_enum(cudaErrorInvalidValue), "cudaErrorInvalidValue");
    EXPECT_EQ(device_with_most_multiprocessors(), 0);
#else
    FAIL() << "cuda_runtime.h does not announce itself by CUDA's include guards";
#endif
}

TEST(CudaHeaders, ProgramsTestingCudaHsIncludeGuardFindTheDriversNames) {
#if defined(__cuda_cuda_h__)
    EXPECT_STREQ(error_enum(CUDA_ERROR_INVALID_VALUE), "CUDA_ERROR_INVALID_VALUE");
    EXPECT_STREQ(error_enum(static_cast<CUresult>(1000)), "<unknown>");
    EXPECT_STREQ(error_enum(cudaErrorPriorLaunchFailure), "cudaErrorPriorLaunchFailure");
#else
    FAIL() << "cuda.h does not announce itself by CUDA's include guard";
#endif
}

}  // namespace
