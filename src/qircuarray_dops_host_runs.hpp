// Host twins of the buffer kernels, for the host backend: each runs device
// threads first .. last - 1 of a 1-D grid of `threads` threads in runs of
// consecutive threads that walk the buffer row by row (one element per thread
// and row), each thread keeping its own order of operations. They leave the
// kernels' results bit for bit, with contiguous loads instead of one strided
// walk per thread. Internal to qircuarray_dops.
#ifndef QIRCUARRAY_DOPS_HOST_RUNS_HPP
#define QIRCUARRAY_DOPS_HOST_RUNS_HPP

#include "qircu_random.hpp"

#include <algorithm>
#include <cstdint>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

// The loops below vectorise across device threads; with AVX2 a vector holds
// twice the lanes, and integer products are single instructions. The loader
// picks the version the processor runs. ThreadSanitizer cannot follow that
// choice, so its builds keep one version.
#if defined(__SANITIZE_THREAD__)
#define QIRCU_VECTOR_CLONES
#else
#define QIRCU_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
// Clang clones no function templates.
#if defined(__clang__)
#define QIRCU_VECTOR_TEMPLATE_CLONES
#else
#define QIRCU_VECTOR_TEMPLATE_CLONES QIRCU_VECTOR_CLONES
#endif

namespace qircuda {

namespace host_runs {

constexpr long long lanes = 512;  // threads whose running values are kept together

// Rows lie a whole grid apart: ask for the next one while this one is read.
template <typename T>
void prefetch_row(const T* row, long long count) {
    for (long long j = 0; j < count; j += 64 / static_cast<long long>(sizeof(T))) __builtin_prefetch(row + j);
}

// Every element gets the value, whichever thread owns it: elements first ..
// last - 1, contiguous.
template <typename T>
void setall(long long first, long long last, long long, T* buffer, int, T value) {
    for (long long i = first; i < last; ++i) buffer[i] = value;
}

template <typename T>
QIRCU_VECTOR_TEMPLATE_CLONES void sum(long long first, long long last, long long threads, T* buffer, int N, T* sums) {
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
QIRCU_VECTOR_TEMPLATE_CLONES void minmax(long long first, long long last, long long threads, T* buffer, int N, T* maxs, T* mins) {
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

// Elements origin .. origin + count - 1 of the field into out[0 .. count-1],
// element i drawn by thread i % threads as its draw i / threads + 1, each
// draw taking `steps` generator steps. A thread's seed jumps ahead to its
// first row in the slice; the full fill is the slice from 0 without a jump.
template <float (*draw)(int*), long long steps>
void random_fill(long long first, long long last, long long threads, float* out, long long origin, int count,
                 const int* seeds) {
    const long long end = origin + count;
    const long long first_row = origin / threads;
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        const long long row0 = first_row * threads + lane0;
        int seed[lanes];
        for (long long j = 0; j < width; ++j) {
            seed[j] = seeds[lane0 + j];
            dpr32_skipahead(&seed[j], steps * (row0 + j < origin ? first_row + 1 : first_row));
        }
        for (long long base = row0; base < end; base += threads) {
            const long long from = std::max(0LL, origin - base);
            const long long to = std::min(width, end - base);
            // The row's first element in the slice, so that the pointer stays inside it.
            float* row = out + (base + from - origin);
            for (long long j = from; j < to; ++j) {
                // A local copy per lane keeps the seeds out of memory the row could alias.
                int lane_seed = seed[j];
                row[j - from] = draw(&lane_seed);
                seed[j] = lane_seed;
            }
        }
    }
}

// Element i of the uniform fill is draw i / threads + 1 of thread i % threads.
// The generator step x -> 25137 x + 1 (mod 2^29) is affine, so that draw k of
// a thread is A_k seed + C_k with the step composed k times: every element
// follows from its thread's seed alone, bit for bit, and elements first ..
// last - 1 are computed contiguously.
struct affine_step {
    unsigned int a, c;  // x -> a x + c, modulo 2^32 (2^29 divides it)
    affine_step then(affine_step next) const { return {next.a * a, next.a * c + next.c}; }
};

inline affine_step dpr32_steps(long long k) {
    affine_step result{1u, 0u};
    affine_step power{static_cast<unsigned int>(dpr32_mult), 1u};
    for (; k > 0; k >>= 1) {
        if (k & 1) result = result.then(power);
        power = power.then(power);
    }
    return result;
}

inline float uniform_value(affine_step draw, int seed) {
    constexpr float scale = 0x1p-29f;
    const unsigned int mask = static_cast<unsigned int>(dpr32_mod) - 1u;
    const unsigned int x = (draw.a * static_cast<unsigned int>(seed) + draw.c) & mask;
    return static_cast<float>(static_cast<int>(x)) * scale;
}

// A run of at least this many bytes writes its whole cache lines with
// streaming stores: the lines would leave the caches before the next pass
// over the buffer came back to them, and a streaming store spares each one
// its read for ownership. Below it, a CPU thread's part of a repeated fill
// is partly still in its caches, and plain stores find it there.
constexpr long long streaming_run_bytes = 8LL << 20;
constexpr long long streamed_block = 256;  // floats computed, then streamed out

// out[j] for j = first .. last - 1 is element origin + j of the field.
QIRCU_VECTOR_CLONES static void uniform_fill_elements(long long first, long long last, long long threads, float* out,
                                                      long long origin, const int* seeds) {
    const affine_step step{static_cast<unsigned int>(dpr32_mult), 1u};
    const bool streaming = (last - first) * static_cast<long long>(sizeof(float)) >= streaming_run_bytes;
    long long row = (origin + first) / threads;
    affine_step draw = dpr32_steps(row + 1);
    for (long long j = first; j < last; ++row, draw = draw.then(step)) {
        const long long row_end = std::min(last, (row + 1) * threads - origin);
        const long long row_start = row * threads - origin;
#if defined(__SSE__)
        if (streaming) {
            constexpr long long line = 64 / sizeof(float);
            const auto to_line = static_cast<long long>((64 - reinterpret_cast<std::uintptr_t>(out + j) % 64) % 64);
            const long long line_start = std::min(row_end, j + to_line / static_cast<long long>(sizeof(float)));
            for (; j < line_start; ++j) out[j] = uniform_value(draw, seeds[j - row_start]);
            // Computed into the first-level cache, where the loop vectorises, then streamed out.
            alignas(64) float block[streamed_block];
            while (row_end - j >= line) {
                const long long count = std::min(streamed_block, (row_end - j) / line * line);
                for (long long k = 0; k < count; ++k) block[k] = uniform_value(draw, seeds[j + k - row_start]);
                for (long long k = 0; k < count; k += 4) _mm_stream_ps(out + j + k, _mm_load_ps(block + k));
                j += count;
            }
        }
#endif
        for (; j < row_end; ++j) out[j] = uniform_value(draw, seeds[j - row_start]);
    }
#if defined(__SSE__)
    // Streaming stores are weakly ordered: the run's stores must all be visible when it returns.
    if (streaming) _mm_sfence();
#endif
}

}  // namespace host_runs

// A normal deviate costs about as much as this many element updates: the
// stand-in's estimate of a grid's work, to choose between the caller's thread
// and the worker pool.
constexpr long long normal_deviate_cost = 16;

}  // namespace qircuda

#endif
