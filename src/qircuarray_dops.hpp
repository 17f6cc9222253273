// Operations on caller-owned device buffers: fill, sum, extremes and random
// fills, with their kernels. The host functions launch one kernel, wait for
// it, report a device error with one "qircu::<operation> error: <text>" line
// and release their scratch before returning.
#ifndef QIRCUARRAY_DOPS_HPP
#define QIRCUARRAY_DOPS_HPP

#include "zarovedo2.hpp"

namespace qircuda {

// Grid-stride kernels over buffer[0 .. N-1]; callable with any grid.
// Writes value into every element.
template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int N, T value);
// sums[i0] = buffer[i0] + buffer[i0 + S] + ..., from 0; every launched thread writes its slot.
template <typename T>
__global__ void dbuff_sum_kf(T* buffer, int N, T* sums);
// maxs[i0] / mins[i0] = extremes of the thread's elements, the first met winning ties;
// a thread without elements writes nothing.
template <typename T>
__global__ void dbuff_minmax_kf(T* buffer, int N, T* maxs, T* mins);
// buffer[i0 + k S] = draw k + 1 of dpr32_randf from seeds[i0]; seeds has an entry per launched thread.
__global__ void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds);
// As dbuff_rand_dpr32_kf with dpr32_randnf (two generator steps per element).
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds);

// Writes value into buffer[0 .. N-1] with nblocks x nthreads device threads.
// Nothing happens for a null buffer or N <= 0. Instantiated for float.
template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads);

// Sum of buffer[0 .. N-1] in a fixed order (per-thread strided sums, then the
// partial sums in slot order). 0 for a null buffer, N <= 0 or when the device
// scratch cannot be allocated. Instantiated for float.
template <typename T>
T dbuff_sum(T* buffer, int N);

// Smallest and largest element through the non-null host pointers; NaN exactly
// when buffer[0] is NaN, other NaNs skipped, the first met of equal values
// kept. 0 into both for a null buffer, N <= 0 or when the device scratch cannot
// be allocated. Instantiated for float.
template <typename T>
void dbuff_minmax(T* buffer, int N, T* minout, T* maxout);

// Fills buffer[0 .. N-1] with dpr32 uniform deviates in [0, 1] from one
// seed per device thread derived from *seed (1 when seed is null), and
// advances *seed to the last derived seed. A null buffer or N <= 0 returns at
// once; when the seed tables cannot be allocated the error line is printed
// and neither buffer nor seed changes. A negative thread count throws
// std::bad_array_new_length.
void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads);
// As dbuff_rand_dpr32 with standard normal deviates (dpr32_randnf).
void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads);
// Reserved for the 64-bit generator: touches nothing and makes no runtime call.
void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads);

}  // namespace qircuda

#endif
