/// @file
/// CUDA's built-in vector types, with its sizes and alignments: two- and
/// four-component types are aligned to their size (at most 16 bytes), the
/// three-component ones to their component, without padding.
#ifndef QIRCU_HOSTRT_VECTOR_TYPES_H
#define QIRCU_HOSTRT_VECTOR_TYPES_H

#include "qircu_hostrt_defines.h"

/// One signed char component, as CUDA's built-in vector type.
struct char1 {
    signed char x;  ///< first component
};
typedef struct char1 char1;  ///< C callers name it without struct

/// Two signed char components, as CUDA's built-in vector type.
struct __align__(2) char2 {
    signed char x;  ///< first component
    signed char y;  ///< second component
};
typedef struct char2 char2;  ///< C callers name it without struct

/// Three signed char components, as CUDA's built-in vector type.
struct char3 {
    signed char x;  ///< first component
    signed char y;  ///< second component
    signed char z;  ///< third component
};
typedef struct char3 char3;  ///< C callers name it without struct

/// Four signed char components, as CUDA's built-in vector type.
struct __align__(4) char4 {
    signed char x;  ///< first component
    signed char y;  ///< second component
    signed char z;  ///< third component
    signed char w;  ///< fourth component
};
typedef struct char4 char4;  ///< C callers name it without struct

/// One unsigned char component, as CUDA's built-in vector type.
struct uchar1 {
    unsigned char x;  ///< first component
};
typedef struct uchar1 uchar1;  ///< C callers name it without struct

/// Two unsigned char components, as CUDA's built-in vector type.
struct __align__(2) uchar2 {
    unsigned char x;  ///< first component
    unsigned char y;  ///< second component
};
typedef struct uchar2 uchar2;  ///< C callers name it without struct

/// Three unsigned char components, as CUDA's built-in vector type.
struct uchar3 {
    unsigned char x;  ///< first component
    unsigned char y;  ///< second component
    unsigned char z;  ///< third component
};
typedef struct uchar3 uchar3;  ///< C callers name it without struct

/// Four unsigned char components, as CUDA's built-in vector type.
struct __align__(4) uchar4 {
    unsigned char x;  ///< first component
    unsigned char y;  ///< second component
    unsigned char z;  ///< third component
    unsigned char w;  ///< fourth component
};
typedef struct uchar4 uchar4;  ///< C callers name it without struct

/// One short component, as CUDA's built-in vector type.
struct short1 {
    short x;  ///< first component
};
typedef struct short1 short1;  ///< C callers name it without struct

/// Two short components, as CUDA's built-in vector type.
struct __align__(4) short2 {
    short x;  ///< first component
    short y;  ///< second component
};
typedef struct short2 short2;  ///< C callers name it without struct

/// Three short components, as CUDA's built-in vector type.
struct short3 {
    short x;  ///< first component
    short y;  ///< second component
    short z;  ///< third component
};
typedef struct short3 short3;  ///< C callers name it without struct

/// Four short components, as CUDA's built-in vector type.
struct __align__(8) short4 {
    short x;  ///< first component
    short y;  ///< second component
    short z;  ///< third component
    short w;  ///< fourth component
};
typedef struct short4 short4;  ///< C callers name it without struct

/// One unsigned short component, as CUDA's built-in vector type.
struct ushort1 {
    unsigned short x;  ///< first component
};
typedef struct ushort1 ushort1;  ///< C callers name it without struct

/// Two unsigned short components, as CUDA's built-in vector type.
struct __align__(4) ushort2 {
    unsigned short x;  ///< first component
    unsigned short y;  ///< second component
};
typedef struct ushort2 ushort2;  ///< C callers name it without struct

/// Three unsigned short components, as CUDA's built-in vector type.
struct ushort3 {
    unsigned short x;  ///< first component
    unsigned short y;  ///< second component
    unsigned short z;  ///< third component
};
typedef struct ushort3 ushort3;  ///< C callers name it without struct

/// Four unsigned short components, as CUDA's built-in vector type.
struct __align__(8) ushort4 {
    unsigned short x;  ///< first component
    unsigned short y;  ///< second component
    unsigned short z;  ///< third component
    unsigned short w;  ///< fourth component
};
typedef struct ushort4 ushort4;  ///< C callers name it without struct

/// One int component, as CUDA's built-in vector type.
struct int1 {
    int x;  ///< first component
};
typedef struct int1 int1;  ///< C callers name it without struct

/// Two int components, as CUDA's built-in vector type.
struct __align__(8) int2 {
    int x;  ///< first component
    int y;  ///< second component
};
typedef struct int2 int2;  ///< C callers name it without struct

/// Three int components, as CUDA's built-in vector type.
struct int3 {
    int x;  ///< first component
    int y;  ///< second component
    int z;  ///< third component
};
typedef struct int3 int3;  ///< C callers name it without struct

/// Four int components, as CUDA's built-in vector type.
struct __align__(16) int4 {
    int x;  ///< first component
    int y;  ///< second component
    int z;  ///< third component
    int w;  ///< fourth component
};
typedef struct int4 int4;  ///< C callers name it without struct

/// One unsigned int component, as CUDA's built-in vector type.
struct uint1 {
    unsigned int x;  ///< first component
};
typedef struct uint1 uint1;  ///< C callers name it without struct

/// Two unsigned int components, as CUDA's built-in vector type.
struct __align__(8) uint2 {
    unsigned int x;  ///< first component
    unsigned int y;  ///< second component
};
typedef struct uint2 uint2;  ///< C callers name it without struct

/// Three unsigned extents or indices, as CUDA's built-in vector type.
struct uint3 {
    unsigned int x;  ///< first component
    unsigned int y;  ///< second component
    unsigned int z;  ///< third component
};
typedef struct uint3 uint3;  ///< C callers name it without struct

/// Four unsigned int components, as CUDA's built-in vector type.
struct __align__(16) uint4 {
    unsigned int x;  ///< first component
    unsigned int y;  ///< second component
    unsigned int z;  ///< third component
    unsigned int w;  ///< fourth component
};
typedef struct uint4 uint4;  ///< C callers name it without struct

/// One long component, as CUDA's built-in vector type.
struct long1 {
    long x;  ///< first component
};
typedef struct long1 long1;  ///< C callers name it without struct

/// Two long components, as CUDA's built-in vector type.
struct __align__(16) long2 {
    long x;  ///< first component
    long y;  ///< second component
};
typedef struct long2 long2;  ///< C callers name it without struct

/// Three long components, as CUDA's built-in vector type.
struct long3 {
    long x;  ///< first component
    long y;  ///< second component
    long z;  ///< third component
};
typedef struct long3 long3;  ///< C callers name it without struct

/// Four long components, as CUDA's built-in vector type.
struct __align__(16) long4 {
    long x;  ///< first component
    long y;  ///< second component
    long z;  ///< third component
    long w;  ///< fourth component
};
typedef struct long4 long4;  ///< C callers name it without struct

/// One unsigned long component, as CUDA's built-in vector type.
struct ulong1 {
    unsigned long x;  ///< first component
};
typedef struct ulong1 ulong1;  ///< C callers name it without struct

/// Two unsigned long components, as CUDA's built-in vector type.
struct __align__(16) ulong2 {
    unsigned long x;  ///< first component
    unsigned long y;  ///< second component
};
typedef struct ulong2 ulong2;  ///< C callers name it without struct

/// Three unsigned long components, as CUDA's built-in vector type.
struct ulong3 {
    unsigned long x;  ///< first component
    unsigned long y;  ///< second component
    unsigned long z;  ///< third component
};
typedef struct ulong3 ulong3;  ///< C callers name it without struct

/// Four unsigned long components, as CUDA's built-in vector type.
struct __align__(16) ulong4 {
    unsigned long x;  ///< first component
    unsigned long y;  ///< second component
    unsigned long z;  ///< third component
    unsigned long w;  ///< fourth component
};
typedef struct ulong4 ulong4;  ///< C callers name it without struct

/// One long long component, as CUDA's built-in vector type.
struct longlong1 {
    long long x;  ///< first component
};
typedef struct longlong1 longlong1;  ///< C callers name it without struct

/// Two long long components, as CUDA's built-in vector type.
struct __align__(16) longlong2 {
    long long x;  ///< first component
    long long y;  ///< second component
};
typedef struct longlong2 longlong2;  ///< C callers name it without struct

/// Three long long components, as CUDA's built-in vector type.
struct longlong3 {
    long long x;  ///< first component
    long long y;  ///< second component
    long long z;  ///< third component
};
typedef struct longlong3 longlong3;  ///< C callers name it without struct

/// Four long long components, as CUDA's built-in vector type.
struct __align__(16) longlong4 {
    long long x;  ///< first component
    long long y;  ///< second component
    long long z;  ///< third component
    long long w;  ///< fourth component
};
typedef struct longlong4 longlong4;  ///< C callers name it without struct

/// One unsigned long long component, as CUDA's built-in vector type.
struct ulonglong1 {
    unsigned long long x;  ///< first component
};
typedef struct ulonglong1 ulonglong1;  ///< C callers name it without struct

/// Two unsigned long long components, as CUDA's built-in vector type.
struct __align__(16) ulonglong2 {
    unsigned long long x;  ///< first component
    unsigned long long y;  ///< second component
};
typedef struct ulonglong2 ulonglong2;  ///< C callers name it without struct

/// Three unsigned long long components, as CUDA's built-in vector type.
struct ulonglong3 {
    unsigned long long x;  ///< first component
    unsigned long long y;  ///< second component
    unsigned long long z;  ///< third component
};
typedef struct ulonglong3 ulonglong3;  ///< C callers name it without struct

/// Four unsigned long long components, as CUDA's built-in vector type.
struct __align__(16) ulonglong4 {
    unsigned long long x;  ///< first component
    unsigned long long y;  ///< second component
    unsigned long long z;  ///< third component
    unsigned long long w;  ///< fourth component
};
typedef struct ulonglong4 ulonglong4;  ///< C callers name it without struct

/// One float component, as CUDA's built-in vector type.
struct float1 {
    float x;  ///< first component
};
typedef struct float1 float1;  ///< C callers name it without struct

/// Two float components, as CUDA's built-in vector type.
struct __align__(8) float2 {
    float x;  ///< first component
    float y;  ///< second component
};
typedef struct float2 float2;  ///< C callers name it without struct

/// Three float components, as CUDA's built-in vector type.
struct float3 {
    float x;  ///< first component
    float y;  ///< second component
    float z;  ///< third component
};
typedef struct float3 float3;  ///< C callers name it without struct

/// Four float components, as CUDA's built-in vector type.
struct __align__(16) float4 {
    float x;  ///< first component
    float y;  ///< second component
    float z;  ///< third component
    float w;  ///< fourth component
};
typedef struct float4 float4;  ///< C callers name it without struct

/// One double component, as CUDA's built-in vector type.
struct double1 {
    double x;  ///< first component
};
typedef struct double1 double1;  ///< C callers name it without struct

/// Two double components, as CUDA's built-in vector type.
struct __align__(16) double2 {
    double x;  ///< first component
    double y;  ///< second component
};
typedef struct double2 double2;  ///< C callers name it without struct

/// Three double components, as CUDA's built-in vector type.
struct double3 {
    double x;  ///< first component
    double y;  ///< second component
    double z;  ///< third component
};
typedef struct double3 double3;  ///< C callers name it without struct

/// Four double components, as CUDA's built-in vector type.
struct __align__(16) double4 {
    double x;  ///< first component
    double y;  ///< second component
    double z;  ///< third component
    double w;  ///< fourth component
};
typedef struct double4 double4;  ///< C callers name it without struct
/// A grid or block geometry; missing extents are 1, as in CUDA.
struct dim3 {
    unsigned int x;  ///< first extent
    unsigned int y;  ///< second extent
    unsigned int z;  ///< third extent
#if defined(__cplusplus)
    ///@{
    /// From extents, or from a uint3.
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) : x(vx), y(vy), z(vz) {}
    constexpr dim3(uint3 v) : x(v.x), y(v.y), z(v.z) {}
    ///@}
    /// The extents as a uint3.
    constexpr operator uint3() const { return uint3{x, y, z}; }
#endif
};
typedef struct dim3 dim3;  ///< C callers name it without struct

#endif
