// Written the way CUDA's samples write their vector helpers (helper_math.h):
// host stand-ins for device functions where no CUDA compiler compiles the
// file, operators and clamps for both sides everywhere. Compiling it next to
// the runtime's headers needs __CUDACC__ seen as nvcc defines it.
#ifndef QIRCU_TEST_HELPER_MATH_STYLE_H
#define QIRCU_TEST_HELPER_MATH_STYLE_H

#include <cuda_runtime.h>

#ifndef __CUDACC__
#include <math.h>

inline float fminf(float a, float b) { return a < b ? a : b; }
inline float fmaxf(float a, float b) { return a > b ? a : b; }
inline int max(int a, int b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
inline float rsqrtf(float x) { return 1.0f / sqrtf(x); }
#endif

inline __host__ __device__ float2 operator+(float2 a, float2 b) { return make_float2(a.x + b.x, a.y + b.y); }
inline __host__ __device__ float clamp(float f, float a, float b) { return fmaxf(a, fminf(f, b)); }
inline __host__ __device__ int clamp(int f, int a, int b) { return max(a, min(f, b)); }

#endif
