// Host twins of the buffer kernels, for the host backend: each runs device
// threads first .. last - 1 of a 1-D grid of `threads` threads in runs of
// consecutive threads that walk the buffer row by row (one element per thread
// and row), each thread keeping its own order of operations. They leave the
// kernels' results bit for bit, with contiguous loads instead of one strided
// walk per thread. Internal to qircuarray_dops.
#ifndef QIRCUARRAY_DOPS_HOST_RUNS_HPP
#define QIRCUARRAY_DOPS_HOST_RUNS_HPP

#include <algorithm>

namespace qircuda {

namespace host_runs {

constexpr long long lanes = 512;  // threads whose running values are kept together

// Rows lie a whole grid apart: ask for the next one while this one is read.
template <typename T>
void prefetch_row(const T* row, long long count) {
    for (long long j = 0; j < count; j += 64 / static_cast<long long>(sizeof(T))) __builtin_prefetch(row + j);
}

template <typename T>
void setall(long long first, long long last, long long threads, T* buffer, int N, T value) {
    for (long long base = first; base < N; base += threads) {
        const long long end = std::min<long long>(N, base - first + last);
        for (long long i = base; i < end; ++i) buffer[i] = value;
    }
}

template <typename T>
void sum(long long first, long long last, long long threads, T* buffer, int N, T* sums) {
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        T running[lanes];
        for (long long j = 0; j < width; ++j) running[j] = T(0);
        for (long long base = lane0; base < N; base += threads) {
            const long long count = std::min<long long>(width, N - base);
            const T* row = buffer + base;
            prefetch_row(row + threads, count);
            for (long long j = 0; j < count; ++j) running[j] = running[j] + row[j];
        }
        for (long long j = 0; j < width; ++j) sums[lane0 + j] = running[j];
    }
}

template <typename T>
void minmax(long long first, long long last, long long threads, T* buffer, int N, T* maxs, T* mins) {
    for (long long lane0 = first; lane0 < last && lane0 < N; lane0 += lanes) {
        const long long active = std::min<long long>(std::min(lanes, last - lane0), N - lane0);
        T mx[lanes];
        T mn[lanes];
        for (long long j = 0; j < active; ++j) mx[j] = mn[j] = buffer[lane0 + j];
        for (long long base = lane0 + threads; base < N; base += threads) {
            const long long count = std::min<long long>(active, N - base);
            const T* row = buffer + base;
            prefetch_row(row + threads, count);
            for (long long j = 0; j < count; ++j) {
                if (row[j] > mx[j]) mx[j] = row[j];
                if (row[j] < mn[j]) mn[j] = row[j];
            }
        }
        for (long long j = 0; j < active; ++j) {
            maxs[lane0 + j] = mx[j];
            mins[lane0 + j] = mn[j];
        }
    }
}

template <float (*draw)(int*)>
void random_fill(long long first, long long last, long long threads, float* buffer, int N, int* seeds) {
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        int seed[lanes];
        for (long long j = 0; j < width; ++j) seed[j] = seeds[lane0 + j];
        for (long long base = lane0; base < N; base += threads) {
            const long long count = std::min<long long>(width, N - base);
            float* row = buffer + base;
            for (long long j = 0; j < count; ++j) {
                // A local copy per lane keeps the seeds out of memory the row could alias.
                int lane_seed = seed[j];
                row[j] = draw(&lane_seed);
                seed[j] = lane_seed;
            }
        }
    }
}

}  // namespace host_runs

// A normal deviate costs about as much as this many element updates: the
// stand-in's estimate of a grid's work, to choose between the caller's thread
// and the worker pool.
constexpr long long normal_deviate_cost = 16;

}  // namespace qircuda

#endif
