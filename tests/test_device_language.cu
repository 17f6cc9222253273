// The device-side language of CUDA C++ as kernels meet it: vector types and
// their constructors, min and max, integer and SIMD intrinsics, arithmetic and
// conversions in a named rounding mode, half precision, clocks and scoped
// atomics. Every expected value is exact.
#include "qircu_test_support.hpp"

#include <cuda_fp16.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// CUDA's sizes and alignments: two and four components aligned to their size
// (at most 16), three unpadded.
static_assert(sizeof(char1) == 1 && alignof(char1) == 1, "char1");
static_assert(sizeof(char2) == 2 && alignof(char2) == 2, "char2");
static_assert(sizeof(char3) == 3 && alignof(char3) == 1, "char3");
static_assert(sizeof(uchar4) == 4 && alignof(uchar4) == 4, "uchar4");
static_assert(sizeof(short2) == 4 && alignof(short2) == 4, "short2");
static_assert(sizeof(short3) == 6 && alignof(short3) == 2, "short3");
static_assert(sizeof(ushort4) == 8 && alignof(ushort4) == 8, "ushort4");
static_assert(sizeof(int1) == 4 && alignof(int1) == 4, "int1");
static_assert(sizeof(int2) == 8 && alignof(int2) == 8, "int2");
static_assert(sizeof(int3) == 12 && alignof(int3) == 4, "int3");
static_assert(sizeof(uint4) == 16 && alignof(uint4) == 16, "uint4");
static_assert(sizeof(float2) == 8 && alignof(float2) == 8, "float2");
static_assert(sizeof(float3) == 12 && alignof(float3) == 4, "float3");
static_assert(sizeof(float4) == 16 && alignof(float4) == 16, "float4");
static_assert(sizeof(long2) == 16 && alignof(long2) == 16, "long2");
static_assert(sizeof(longlong2) == 16 && alignof(longlong2) == 16, "longlong2");
static_assert(sizeof(ulonglong1) == 8 && alignof(ulonglong1) == 8, "ulonglong1");
static_assert(sizeof(double1) == 8 && alignof(double1) == 8, "double1");
static_assert(sizeof(double2) == 16 && alignof(double2) == 16, "double2");
static_assert(sizeof(double3) == 24 && alignof(double3) == 8, "double3");
static_assert(sizeof(__half) == 2 && sizeof(__half2) == 4 && alignof(__half2) == 4, "half");

namespace {

// One result buffer on the device, read back whole.
template <typename T>
class device_value {
public:
    device_value() {
        cudaMalloc(&data_, sizeof(T));
        cudaMemset(data_, 0, sizeof(T));
    }
    device_value(const device_value&) = delete;
    device_value& operator=(const device_value&) = delete;
    ~device_value() { cudaFree(data_); }
    T* get() const { return data_; }
    T read() const {
        T value;
        cudaMemcpy(&value, data_, sizeof(T), cudaMemcpyDeviceToHost);
        return value;
    }

private:
    T* data_ = nullptr;
};

constexpr int kSlots = 64;

struct unsigned_results {
    unsigned int value[kSlots];
};

struct vector_results {
    float f4[4];
    double d2[2];
    int i3[3];
    long long ll2[2];
    int c4[4];
    unsigned short us2[2];
};

__global__ void vectors_kf(vector_results* out) {
    const float4 f = make_float4(1.5f, -2.0f, 3.25f, 4.0f);
    const double2 d = make_double2(0.125, -8.0);
    const int3 i = make_int3(-1, 0, 7);
    const longlong2 ll = make_longlong2(-(1LL << 40), 1LL << 50);
    const char4 c = make_char4(-128, 127, 0, -1);
    const ushort2 us = make_ushort2(65535, 1);
    out->f4[0] = f.x, out->f4[1] = f.y, out->f4[2] = f.z, out->f4[3] = f.w;
    out->d2[0] = d.x, out->d2[1] = d.y;
    out->i3[0] = i.x, out->i3[1] = i.y, out->i3[2] = i.z;
    out->ll2[0] = ll.x, out->ll2[1] = ll.y;
    out->c4[0] = c.x, out->c4[1] = c.y, out->c4[2] = c.z, out->c4[3] = c.w;
    out->us2[0] = us.x, out->us2[1] = us.y;
}

TEST(DeviceLanguage, VectorConstructorsKeepTheirComponents) {
    device_value<vector_results> d;
    QIRCU_LAUNCH(vectors_kf, 1, 1, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const vector_results r = d.read();
    EXPECT_EQ(std::vector<float>(r.f4, r.f4 + 4), (std::vector<float>{1.5f, -2.0f, 3.25f, 4.0f}));
    EXPECT_EQ(std::vector<double>(r.d2, r.d2 + 2), (std::vector<double>{0.125, -8.0}));
    EXPECT_EQ(std::vector<int>(r.i3, r.i3 + 3), (std::vector<int>{-1, 0, 7}));
    EXPECT_EQ(std::vector<long long>(r.ll2, r.ll2 + 2), (std::vector<long long>{-(1LL << 40), 1LL << 50}));
    EXPECT_EQ(std::vector<int>(r.c4, r.c4 + 4), (std::vector<int>{-128, 127, 0, -1}));
    EXPECT_EQ(r.us2[0], 65535);
    EXPECT_EQ(r.us2[1], 1);
}

struct min_max_results {
    unsigned int mixed_u[2];
    unsigned long mixed_ul[2];
    unsigned long long mixed_ull[2];
    int plain[2];
    long long ll[2];
    unsigned long long ull[2];
    unsigned int u[2];
    float f[2];
    double d[2];
};

__global__ void min_max_kf(min_max_results* out) {
    // A mixed pair compares as unsigned: -1 is the largest.
    out->mixed_u[0] = min(-1, 2u);
    out->mixed_u[1] = max(-1, 2u);
    out->mixed_ul[0] = min(-1L, 2UL);
    out->mixed_ul[1] = max(2UL, -1L);
    out->mixed_ull[0] = min(-1LL, 2ULL);
    out->mixed_ull[1] = max(-1LL, 2ULL);
    out->plain[0] = min(-1, 2);
    out->plain[1] = max(-1, 2);
    out->ll[0] = llmin(-5, 3);
    out->ll[1] = llmax(-5, 3);
    out->ull[0] = ullmin(1, ULLONG_MAX);
    out->ull[1] = ullmax(1, ULLONG_MAX);
    out->u[0] = umin(7u, 3u);
    out->u[1] = umax(7u, 3u);
    out->f[0] = min(3.0f, nanf(""));  // NaN is missing data
    out->f[1] = max(nanf(""), -3.0f);
    out->d[0] = min(1.5, 2.0f);
    out->d[1] = max(1.5f, 2.0);
}

TEST(DeviceLanguage, MinAndMaxFollowCudasOverloads) {
    device_value<min_max_results> d;
    QIRCU_LAUNCH(min_max_kf, 1, 1, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const min_max_results r = d.read();
    EXPECT_EQ(r.mixed_u[0], 2u);
    EXPECT_EQ(r.mixed_u[1], UINT_MAX);
    EXPECT_EQ(r.mixed_ul[0], 2ul);
    EXPECT_EQ(r.mixed_ul[1], ULONG_MAX);
    EXPECT_EQ(r.mixed_ull[0], 2ull);
    EXPECT_EQ(r.mixed_ull[1], ULLONG_MAX);
    EXPECT_EQ(r.plain[0], -1);
    EXPECT_EQ(r.plain[1], 2);
    EXPECT_EQ(r.ll[0], -5);
    EXPECT_EQ(r.ll[1], 3);
    EXPECT_EQ(r.ull[0], 1u);
    EXPECT_EQ(r.ull[1], ULLONG_MAX);
    EXPECT_EQ(r.u[0], 3u);
    EXPECT_EQ(r.u[1], 7u);
    EXPECT_EQ(r.f[0], 3.0f);
    EXPECT_EQ(r.f[1], -3.0f);
    EXPECT_EQ(r.d[0], 1.5);
    EXPECT_EQ(r.d[1], 2.0);
}

// The integer and SIMD intrinsics, in the order of kIntegerExpected.
__global__ void integer_kf(unsigned_results* out) {
    unsigned int* v = out->value;
    int k = 0;
    v[k++] = static_cast<unsigned int>(__mul24(0x00FFFFFF, 2));  // low 24 bits are -1
    v[k++] = static_cast<unsigned int>(__mul24(0x7F000003, 5));
    v[k++] = __umul24(0xFF000003u, 0x01000005u);
    v[k++] = __umul24(0xFFFFFFu, 0xFFFFFFu);
    v[k++] = static_cast<unsigned int>(__mulhi(0x40000000, 8));
    v[k++] = static_cast<unsigned int>(__mulhi(-1, 1));
    v[k++] = static_cast<unsigned int>(__mul64hi(1LL << 62, 8));
    v[k++] = static_cast<unsigned int>(__mul64hi(-1LL, 1LL));
    v[k++] = __umulhi(0xFFFFFFFFu, 0xFFFFFFFFu);
    v[k++] = static_cast<unsigned int>(__umul64hi(~0ull, 3ull));
    v[k++] = __sad(-5, 7, 10u);
    v[k++] = __usad(3u, 10u, 1u);
    v[k++] = static_cast<unsigned int>(__hadd(-3, 0));
    v[k++] = static_cast<unsigned int>(__rhadd(-3, 0));
    v[k++] = static_cast<unsigned int>(__hadd(INT_MAX, INT_MAX));
    v[k++] = __uhadd(0xFFFFFFFFu, 1u);
    v[k++] = __urhadd(0xFFFFFFFFu, 0xFFFFFFFEu);
    v[k++] = __byte_perm(0x33221100u, 0x77665544u, 0x1234u);
    v[k++] = __byte_perm(0x33221100u, 0x77665544u, 0x7531u);
    v[k++] = __funnelshift_l(0x80000000u, 1u, 4u);
    v[k++] = __funnelshift_l(0x80000000u, 1u, 36u);
    v[k++] = __funnelshift_lc(0x80000000u, 1u, 36u);
    v[k++] = __funnelshift_r(0x80000000u, 1u, 4u);
    v[k++] = __funnelshift_r(0x80000000u, 1u, 40u);
    v[k++] = __funnelshift_rc(0x80000000u, 1u, 40u);
    v[k++] = __vadd4(0x01FF7F80u, 0x01010101u);
    v[k++] = __vaddss4(0x01FF7F80u, 0x01010101u);
    v[k++] = __vaddus4(0x01FF7F80u, 0x01010101u);
    v[k++] = __vadd2(0xFFFF0001u, 0x00010001u);
    v[k++] = __vsub4(0u, 0x01010101u);
    v[k++] = __vsubss2(0x80000001u, 0x00010002u);
    v[k++] = __vsubus2(0x80000001u, 0x00010002u);
    v[k++] = __vabsdiffs4(0x00000080u, 0x0000007Fu);
    v[k++] = __vabsdiffu4(0x00000080u, 0x000000FFu);
    v[k++] = __vavgs2(0xFFFF0003u, 0xFFFE0000u);
    v[k++] = __vavgu4(0x000000FFu, 0u);
    v[k++] = __vhaddu4(0x000000FFu, 0u);
    v[k++] = __vmaxs4(0x7F80FF01u, 0u);
    v[k++] = __vmaxu4(0x7F80FF01u, 0u);
    v[k++] = __vmins4(0x7F80FF01u, 0u);
    v[k++] = __vminu4(0x7F80FF01u, 0u);
    v[k++] = __vcmpgts4(0x7F80FF01u, 0u);
    v[k++] = __vcmpgtu4(0x7F80FF01u, 0u);
    v[k++] = __vsetgts4(0x7F80FF01u, 0u);
    v[k++] = __vcmpeq2(0x12345678u, 0x12340000u);
    v[k++] = __vsetne2(0x12345678u, 0x12340000u);
    v[k++] = __vcmples2(0x80000001u, 0x7FFF0001u);
    v[k++] = __vcmpltu2(0x80000001u, 0x7FFF0001u);
    v[k++] = __vsads4(0x7F80FF01u, 0u);
    v[k++] = __vsadu4(0x7F80FF01u, 0u);
    v[k++] = __vneg4(0x7F80FF01u);
    v[k++] = __vnegss4(0x7F80FF01u);
    v[k++] = __vabs4(0x7F80FF01u);
    v[k++] = __vabsss4(0x7F80FF01u);
    v[k++] = __vabsss2(0x80000005u);
    v[k++] = __brev(1u);
}

const unsigned int kIntegerExpected[] = {
    0xFFFFFFFEu, 15u, 15u, 0xFE000001u, 2u, 0xFFFFFFFFu, 2u, 0xFFFFFFFFu, 0xFFFFFFFEu, 2u,
    22u, 8u, 0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x11223344u, 0x77553311u,
    0x18u, 0x18u, 0x80000000u, 0x18000000u, 0x01800000u, 1u,
    0x02008081u, 0x02007F81u, 0x02FF8081u, 0x00000002u, 0xFFFFFFFFu, 0x8000FFFFu, 0x7FFF0000u,
    0x000000FFu, 0x0000007Fu, 0xFFFE0002u, 0x00000080u, 0x0000007Fu,
    0x7F000001u, 0x7F80FF01u, 0x0080FF00u, 0u, 0xFF0000FFu, 0xFFFFFFFFu, 0x01000001u,
    0xFFFF0000u, 0x00000001u, 0xFFFFFFFFu, 0u, 257u, 511u,
    0x818001FFu, 0x817F01FFu, 0x7F800101u, 0x7F7F0101u, 0x7FFF0005u, 0x80000000u,
};

TEST(DeviceLanguage, IntegerAndSimdIntrinsicsGiveExactBits) {
    device_value<unsigned_results> d;
    QIRCU_LAUNCH(integer_kf, 1, 1, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const unsigned_results r = d.read();
    for (std::size_t k = 0; k < sizeof kIntegerExpected / sizeof kIntegerExpected[0]; ++k) {
        EXPECT_EQ(r.value[k], kIntegerExpected[k]) << "case " << k;
    }
}

struct rounding_results {
    unsigned int f[kSlots];
    unsigned long long d[kSlots];
    long long i[kSlots];
};

// Hard cases of each rounding mode: a tie, an inexact step each way, overflow,
// underflow to a subnormal or zero, and signed zeros; in the order of the
// expected tables below.
__global__ void rounding_kf(rounding_results* out) {
    unsigned int* f = out->f;
    unsigned long long* d = out->d;
    long long* i = out->i;
    int k = 0;
    f[k++] = __float_as_uint(__fadd_rn(1.0f, 0x1p-30f));
    f[k++] = __float_as_uint(__fadd_ru(1.0f, 0x1p-30f));
    f[k++] = __float_as_uint(__fadd_rd(-1.0f, -0x1p-30f));
    f[k++] = __float_as_uint(__fadd_rz(-1.0f, -0x1p-30f));
    f[k++] = __float_as_uint(__fsub_rd(1.0f, 1.0f));
    f[k++] = __float_as_uint(__fsub_rn(1.0f, 1.0f));
    f[k++] = __float_as_uint(__fmul_rn(0x1p-126f, 0x1p-24f));
    f[k++] = __float_as_uint(__fmul_ru(0x1p-126f, 0x1p-24f));
    f[k++] = __float_as_uint(__fmul_rn(0x1.8p-1f, 0x1p-148f));
    f[k++] = __float_as_uint(__fmul_rz(0x1.8p-1f, 0x1p-148f));
    f[k++] = __float_as_uint(__fdiv_rn(1.0f, 3.0f));
    f[k++] = __float_as_uint(__fdiv_rz(1.0f, 3.0f));
    f[k++] = __float_as_uint(__fdiv_ru(FLT_MAX, 0.5f));
    f[k++] = __float_as_uint(__fdiv_rz(FLT_MAX, 0.5f));
    f[k++] = __float_as_uint(__fsqrt_rn(2.0f));
    f[k++] = __float_as_uint(__fsqrt_ru(2.0f));
    f[k++] = __float_as_uint(__frcp_ru(3.0f));
    f[k++] = __float_as_uint(__frcp_rd(3.0f));
    f[k++] = __float_as_uint(__fmaf_ru(1.0f, 1.0f, 0x1p-40f));
    f[k++] = __float_as_uint(__fmaf_rz(1.0f, 1.0f, -0x1p-40f));
    f[k++] = __float_as_uint(__fmaf_rd(1.0f, -1.0f, 1.0f));
    f[k++] = __float_as_uint(__double2float_rn(1.0 + 0x1p-24));  // a tie
    f[k++] = __float_as_uint(__double2float_rn(1.0 + 0x1p-24 + 0x1p-50));
    f[k++] = __float_as_uint(__double2float_rz(1e300));
    f[k++] = __float_as_uint(__double2float_ru(1e300));
    f[k++] = __float_as_uint(__int2float_rn(16777217));
    f[k++] = __float_as_uint(__int2float_ru(16777217));
    f[k++] = __float_as_uint(__int2float_rn(16777219));
    f[k++] = __float_as_uint(__ll2float_rd(-16777217LL));
    f[k++] = __float_as_uint(__ull2float_ru(ULLONG_MAX));
    f[k++] = __float_as_uint(__ull2float_rz(ULLONG_MAX));
    f[k++] = __float_as_uint(__uint2float_rd(4294967295u));
    int j = 0;
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dadd_ru(1.0, 0x1p-60)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dadd_rz(1.0, 0x1p-60)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dsub_rd(0.5, 0.5)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__ddiv_rn(1.0, 3.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__ddiv_ru(1.0, 3.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dsqrt_rn(2.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dsqrt_rd(2.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dmul_rn(0x1p-1074, 0.5)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dmul_ru(0x1p-1074, 0.5)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dmul_rd(-0x1p-1074, 0.5)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dmul_ru(DBL_MAX, 2.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__dmul_rz(DBL_MAX, 2.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__drcp_rz(3.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__fma_ru(1.0, 1.0, 0x1p-80)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__fma_rd(1.0, 1.0, -0x1p-80)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__fma_rn(0x1p-600, 0x1p-600, 1.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__fma_ru(0x1p-600, 0x1p-600, 1.0)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__fma_rn(0x1p-540, 0x1p-540, 0x1p-1074)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__ll2double_rn((1LL << 53) + 1)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__ll2double_ru((1LL << 53) + 1)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__ull2double_rd(ULLONG_MAX)));
    d[j++] = static_cast<unsigned long long>(__double_as_longlong(__hiloint2double(0x40000000, 0)));
    d[j++] = static_cast<unsigned int>(__double2hiint(1.0));
    d[j++] = static_cast<unsigned int>(__double2loint(1.0 + 0x1p-52));
    int n = 0;
    i[n++] = __float2int_rn(2.5f);
    i[n++] = __float2int_rn(3.5f);
    i[n++] = __float2int_rn(-2.5f);
    i[n++] = __float2int_ru(2.1f);
    i[n++] = __float2int_rd(-2.1f);
    i[n++] = __float2int_rz(-2.9f);
    i[n++] = __float2int_rn(nanf(""));
    i[n++] = __float2int_rz(1e10f);
    i[n++] = __float2int_rz(-1e10f);
    i[n++] = __float2uint_rn(-1.0f);
    i[n++] = __float2uint_ru(4294967296.0f);
    i[n++] = __float2ll_rd(-0.5f);
    i[n++] = static_cast<long long>(__float2ull_rn(1e30f) >> 1);
    i[n++] = __double2int_rn(-0.5);
    i[n++] = __double2ll_ru(0.1);
    i[n++] = __double2uint_rz(3.99);
    i[n++] = static_cast<long long>(__double2ull_rn(2.5));
    i[n++] = __double2ll_rn(-1e300);
}

const unsigned int kFloatExpected[] = {
    0x3F800000u, 0x3F800001u, 0xBF800001u, 0xBF800000u, 0x80000000u, 0x00000000u,
    0x00000000u, 0x00000001u, 0x00000002u, 0x00000001u,
    0x3EAAAAABu, 0x3EAAAAAAu, 0x7F800000u, 0x7F7FFFFFu, 0x3FB504F3u, 0x3FB504F4u, 0x3EAAAAABu, 0x3EAAAAAAu,
    0x3F800001u, 0x3F7FFFFFu, 0x80000000u, 0x3F800000u, 0x3F800001u, 0x7F7FFFFFu, 0x7F800000u,
    0x4B800000u, 0x4B800001u, 0x4B800002u, 0xCB800001u, 0x5F800000u, 0x5F7FFFFFu, 0x4F7FFFFFu,
};
const unsigned long long kDoubleExpected[] = {
    0x3FF0000000000001ull, 0x3FF0000000000000ull, 0x8000000000000000ull, 0x3FD5555555555555ull,
    0x3FD5555555555556ull, 0x3FF6A09E667F3BCDull, 0x3FF6A09E667F3BCCull, 0x0000000000000000ull,
    0x0000000000000001ull, 0x8000000000000001ull, 0x7FF0000000000000ull, 0x7FEFFFFFFFFFFFFFull,
    0x3FD5555555555555ull, 0x3FF0000000000001ull, 0x3FEFFFFFFFFFFFFFull, 0x3FF0000000000000ull,
    0x3FF0000000000001ull, 0x0000000000000001ull, 0x4340000000000000ull, 0x4340000000000001ull,
    0x43EFFFFFFFFFFFFFull, 0x4000000000000000ull, 0x3FF00000ull, 0x00000001ull,
};
const long long kIntegerConversionExpected[] = {
    2, 4, -2, 3, -3, -2, 0, INT_MAX, INT_MIN, 0, UINT_MAX, -1, static_cast<long long>(ULLONG_MAX >> 1),
    0, 1, 3, 2, LLONG_MIN,
};

TEST(DeviceLanguage, RoundingModesAreExactInHardCases) {
    device_value<rounding_results> d;
    QIRCU_LAUNCH(rounding_kf, 1, 1, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const rounding_results r = d.read();
    for (std::size_t k = 0; k < sizeof kFloatExpected / sizeof kFloatExpected[0]; ++k) {
        EXPECT_EQ(r.f[k], kFloatExpected[k]) << "float case " << k;
    }
    for (std::size_t k = 0; k < sizeof kDoubleExpected / sizeof kDoubleExpected[0]; ++k) {
        EXPECT_EQ(r.d[k], kDoubleExpected[k]) << "double case " << k;
    }
    for (std::size_t k = 0; k < sizeof kIntegerConversionExpected / sizeof kIntegerConversionExpected[0]; ++k) {
        EXPECT_EQ(r.i[k], kIntegerConversionExpected[k]) << "integer case " << k;
    }
}

// Half conversions and arithmetic, as bits, in the order of kHalfExpected.
__global__ void half_kf(unsigned_results* out) {
    unsigned int* v = out->value;
    int k = 0;
    const __half one = __float2half(1.0f);
    const __half third = __float2half(1.0f / 3.0f);
    v[k++] = __half_as_ushort(third);
    v[k++] = __half_as_ushort(__float2half(65520.0f));  // a tie rounds to the even infinity
    v[k++] = __half_as_ushort(__float2half(65519.0f));
    v[k++] = __half_as_ushort(__float2half_rz(1e6f));
    v[k++] = __half_as_ushort(__float2half_ru(1e6f));
    v[k++] = __half_as_ushort(__float2half_ru(-1e6f));
    v[k++] = __half_as_ushort(__float2half_rd(-1e6f));
    v[k++] = __half_as_ushort(__float2half(0x1p-24f));
    v[k++] = __half_as_ushort(__float2half(0x1p-25f));
    v[k++] = __half_as_ushort(__float2half(0x1.8p-25f));
    v[k++] = __half_as_ushort(__float2half_ru(0x1p-40f));
    v[k++] = __half_as_ushort(__float2half_rd(-0x1p-40f));
    v[k++] = __half_as_ushort(__float2half(1023.5f * 0x1p-24f));  // carries into the smallest normal
    v[k++] = __half_as_ushort(__float2half(-0.0f));
    v[k++] = __half_as_ushort(__float2half_ru(1.0f + 0x1p-20f));
    v[k++] = __half_as_ushort(__float2half_rn(1.0f + 0x1p-20f));
    v[k++] = __half_as_ushort(__double2half(1.0 + 0x1p-11 + 0x1p-40));
    v[k++] = __half_as_ushort(__hadd(one, __float2half(0x1p-11f)));
    v[k++] = __half_as_ushort(__hadd(__ushort_as_half(0x3C01), __float2half(0x1p-11f)));
    v[k++] = __half_as_ushort(__hmul(__float2half(3.0f), third));
    v[k++] = __half_as_ushort(__hdiv(one, __float2half(3.0f)));
    v[k++] = __half_as_ushort(__hsub(one, one));
    v[k++] = __half_as_ushort(__hfma(__ushort_as_half(0x3C01), __ushort_as_half(0x3C01), __float2half(-1.0f)));
    v[k++] = __half_as_ushort(__hneg(one));
    v[k++] = __half_as_ushort(__habs(__float2half(-2.0f)));
    v[k++] = __half_as_ushort(hsqrt(__float2half(4.0f)));
    v[k++] = __half_as_ushort(__hadd_sat(one, one));
    v[k++] = static_cast<unsigned int>(__float2half(1.5f) + __float2half(2.0f) == __float2half(3.5f));
    v[k++] = static_cast<unsigned int>(__hlt(one, __float2half(nanf(""))));
    v[k++] = static_cast<unsigned int>(__hltu(one, __float2half(nanf(""))));
    v[k++] = static_cast<unsigned int>(__hisnan(__float2half(nanf(""))));
    v[k++] = static_cast<unsigned int>(__hisinf(__float2half(-1e6f)));
    v[k++] = __float_as_uint(__half2float(__ushort_as_half(0x0001)));
    v[k++] = __float_as_uint(__half2float(__ushort_as_half(0x7BFF)));
    const __half2 pair = __floats2half2_rn(1.0f, -2.0f);
    const __half2 sum = __hadd2(pair, __half2half2(__float2half(0.5f)));
    v[k++] = __half_as_ushort(__low2half(sum));
    v[k++] = __half_as_ushort(__high2half(sum));
    v[k++] = __float_as_uint(__high2float(__hmul2(pair, pair)));
    v[k++] = __half_as_ushort(__high2half(__halves2half2(one, third)));
    v[k++] = __float_as_uint(__low2float(__float2half2_rn(0.25f)));
}

const unsigned int kHalfExpected[] = {
    0x3555u, 0x7C00u, 0x7BFFu, 0x7BFFu, 0x7C00u, 0xFBFFu, 0xFC00u, 0x0001u, 0x0000u, 0x0001u, 0x0001u, 0x8001u,
    0x0400u, 0x8000u, 0x3C01u, 0x3C00u, 0x3C01u, 0x3C00u, 0x3C02u, 0x3C00u, 0x3555u, 0x0000u, 0x1800u,
    0xBC00u, 0x4000u, 0x4000u, 0x3C00u, 1u, 0u, 1u, 1u, static_cast<unsigned int>(-1), 0x33800000u, 0x477FE000u,
    0x3E00u, 0xBE00u, 0x40800000u, 0x3555u, 0x3E800000u,
};

TEST(DeviceLanguage, HalfPrecisionRoundsOnceToNearestEven) {
    device_value<unsigned_results> d;
    QIRCU_LAUNCH(half_kf, 1, 1, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const unsigned_results r = d.read();
    for (std::size_t k = 0; k < sizeof kHalfExpected / sizeof kHalfExpected[0]; ++k) {
        EXPECT_EQ(r.value[k], kHalfExpected[k]) << "case " << k;
    }
}

struct atomic_results {
    int added;
    unsigned int maximum;
    unsigned long long ored;
    float float_sum;
    int exchanged_once;
    unsigned int wrapped;
    long long clock_steps_backwards;
};

// Each of 4 x 64 threads adds, maxes, ors and claims through the scoped atomics;
// each reads clock64 twice.
__global__ void atomics_kf(atomic_results* out) {
    const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
    const long long before = clock64();
    atomicAdd_system(&out->added, static_cast<int>(t));
    atomicMax_block(&out->maximum, t * 3u);
    atomicOr_system(&out->ored, 1ull << (t % 64));
    atomicAdd_block(&out->float_sum, 0.5f);
    if (atomicCAS_system(&out->exchanged_once, 0, 1) == 0) atomicAdd_block(&out->wrapped, 100u);
    atomicInc_system(&out->wrapped, 1000u);
    const long long after = clock64();
    if (after < before) atomicAdd_system(reinterpret_cast<unsigned long long*>(&out->clock_steps_backwards), 1ull);
}

TEST(DeviceLanguage, ScopedAtomicsActAsThePlainOnes) {
    device_value<atomic_results> d;
    QIRCU_LAUNCH(atomics_kf, 4, 64, d.get());
    ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    const atomic_results r = d.read();
    EXPECT_EQ(r.added, 255 * 256 / 2);
    EXPECT_EQ(r.maximum, 255u * 3u);
    EXPECT_EQ(r.ored, ~0ull);
    EXPECT_EQ(r.float_sum, 128.0f);
    EXPECT_EQ(r.exchanged_once, 1);
    EXPECT_EQ(r.wrapped, 356u);
    EXPECT_EQ(r.clock_steps_backwards, 0);
}

}  // namespace
