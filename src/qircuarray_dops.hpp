/// @file
/// Operations on caller-owned device buffers: fill, sum, extremes and random
/// fills, with their kernels. The host functions launch one kernel, wait for
/// it, report a device error with one "qircu::<operation> error: <text>" line
/// and release their scratch before returning. Also the n-dimensional array
/// record (writer and reader) and the random-fill benchmark.
#ifndef QIRCUARRAY_DOPS_HPP
#define QIRCUARRAY_DOPS_HPP

#include "qircuarray.hpp"
#include "zarovedo2.hpp"

#include <cstdio>

namespace qircuda {

/// Grid-stride kernels over buffer[0 .. N-1]; callable with any grid.
/// Writes value into every element.
template <typename T>
__global__ void dbuff_setall_kf(T* buffer, int N, T value);
/// sums[i0] = buffer[i0] + buffer[i0 + S] + ..., from 0; every launched thread writes its slot.
template <typename T>
__global__ void dbuff_sum_kf(T* buffer, int N, T* sums);
/// maxs[i0] / mins[i0] = extremes of the thread's elements, the first met winning ties;
/// a thread without elements writes nothing.
template <typename T>
__global__ void dbuff_minmax_kf(T* buffer, int N, T* maxs, T* mins);
/// buffer[i0 + k S] = draw k + 1 of dpr32_randf from seeds[i0]; seeds has an entry per launched thread.
__global__ void dbuff_rand_dpr32_kf(float* buffer, int N, int* seeds);
/// As dbuff_rand_dpr32_kf with dpr32_randnf (two generator steps per element).
__global__ void dbuff_rand_dpr32n_kf(float* buffer, int N, int* seeds);
/// buffer[i - first] for i in [first, first + count) = element i of the field
/// that dbuff_rand_dpr32_kf writes from the same seed table with the same grid:
/// each thread jumps its seed ahead to its first element of the slice.
__global__ void dbuff_rand_dpr32_slice_kf(float* buffer, long long first, int count, const int* seeds);
/// As dbuff_rand_dpr32_slice_kf for the field of dbuff_rand_dpr32n_kf.
__global__ void dbuff_rand_dpr32n_slice_kf(float* buffer, long long first, int count, const int* seeds);

/// Writes value into buffer[0 .. N-1] with nblocks x nthreads device threads.
/// Nothing happens for a null buffer or N <= 0. Instantiated for float.
template <typename T>
void dbuff_setall(T* buffer, int N, T value, int nblocks, int nthreads);

/// Sum of buffer[0 .. N-1] in a fixed order (per-thread strided sums, then the
/// partial sums in slot order). 0 for a null buffer, N <= 0 or when the device
/// scratch cannot be allocated. Instantiated for float.
template <typename T>
T dbuff_sum(T* buffer, int N);

/// Smallest and largest element through the non-null host pointers; NaN exactly
/// when buffer[0] is NaN, other NaNs skipped, the first met of equal values
/// kept. 0 into both for a null buffer, N <= 0 or when the device scratch cannot
/// be allocated. Instantiated for float.
template <typename T>
void dbuff_minmax(T* buffer, int N, T* minout, T* maxout);

/// Fills buffer[0 .. N-1] with dpr32 uniform deviates in [0, 1] from one
/// seed per device thread derived from *seed (1 when seed is null), and
/// advances *seed to the last derived seed. A null buffer or N <= 0 returns at
/// once; when the seed tables cannot be allocated (the CUDA build keeps one on
/// the device; the host backend's twins derive the seeds as they go) the error
/// line is printed and neither buffer nor seed changes. A negative thread count throws
/// std::bad_array_new_length.
void dbuff_rand_dpr32(float* buffer, int N, int* seed, int nblocks, int nthreads);
/// As dbuff_rand_dpr32 with standard normal deviates (dpr32_randnf).
void dbuff_rand_dpr32n(float* buffer, int N, int* seed, int nblocks, int nthreads);

/// Writes elements [first, first + count) of the N-element field that
/// dbuff_rand_dpr32(field, N, &s, nblocks, nthreads) would write from s =
/// *seed, bit for bit, into buffer[0 .. count-1]; element i is draw i / (nblocks
/// x nthreads) + 1 of device thread i mod (nblocks x nthreads). *seed is not
/// advanced: slices of one field, in any order and on any devices, put
/// together give the whole field. Refused with the error line and nothing
/// written: a null seed, a null buffer with count > 0, a negative first or
/// count, N < 0 or first + count > N ("invalid argument"), fewer than one
/// block or thread, or more than the current device's maximum threads per
/// block or blocks per grid ("invalid configuration argument"), more than
/// 2^31 - 1 threads in all ("out of memory"). count = 0 returns at once.
void dbuff_rand_dpr32_slice(float* buffer, long long first, int count, int N, const int* seed, int nblocks,
                            int nthreads);
/// As dbuff_rand_dpr32_slice for the field of dbuff_rand_dpr32n (each element
/// takes two generator steps of its thread).
void dbuff_rand_dpr32n_slice(float* buffer, long long first, int count, int N, const int* seed, int nblocks,
                             int nthreads);
/// Reserved for the 64-bit generator: touches nothing and makes no runtime call.
void dbuff_rand_dpr64(float* buffer, int N, long* seed, int nblocks, int nthreads);

/// Status of fwrite_ndarray and fread_ndarray.
enum ndarray_status : int {
    ndarray_ok = 1,
    ndarray_end_of_stream = 0,   ///< reader: no record left, nothing consumed
    ndarray_no_stream = -1,      ///< null stream
    ndarray_size_mismatch = -2,  ///< writer: buffer length differs from the shape's product
    ndarray_bad_argument = -3,   ///< null shape or buffer, or a non-empty one without data
    ndarray_io_error = -4,       ///< writer: a short write
    ndarray_truncated = -5,      ///< reader: the stream ends inside the record
    ndarray_malformed = -6,      ///< reader: more elements than a cuarray can count
};

/// Appends one record to fp: int32 number of dimensions d = shape->length, then
/// (d > 0) the d int32 sizes, then (d > 0 and product P != 0) the buffer's
/// elements, native byte order. P is 1 for d <= 0 and 0 when a size is 0 or
/// negative. When the buffer length differs from P (or P overflows) prints
/// "fwrite_ndarray: buffer is size <n>, while shape is size <P>" and writes
/// nothing; a null fp prints "fwrite_ndarray: fp=NULL". Returns ndarray_status.
/// Instantiated for float.
template <typename T>
int fwrite_ndarray(FILE* fp, const cuarray<int>* shape, const cuarray<T>* buffer);

/// Reads the record at fp's position into shape and buffer, the inverse of
/// fwrite_ndarray: shape gets the d sizes (empty for d <= 0), buffer the
/// elements (empty when the record has none). Returns ndarray_ok, or
/// ndarray_end_of_stream at a clean end, or an error status with shape and
/// buffer unchanged. Allocates only as much as the stream actually delivers.
/// Instantiated for float.
template <typename T>
int fread_ndarray(FILE* fp, cuarray<int>* shape, cuarray<T>* buffer);

/// Benchmark: fills a 5000 x 5000 device buffer with dbuff_rand_dpr32 and then
/// dbuff_rand_dpr32n (256 x 512 threads, seed 15), prints the time of each fill
/// and download, and writes both as records to
/// "./test_scripts/test_dbuff_rand_dpr32.bin" (200,000,024 bytes).
void test_dbuff_rand_dpr32();

}  // namespace qircuda

#endif
