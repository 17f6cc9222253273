// Host twins of the buffer kernels, for the host backend: each runs device
// threads first .. last - 1 of a 1-D grid of `threads` threads in runs of
// consecutive threads that walk the buffer row by row (one element per thread
// and row), each thread keeping its own order of operations. They leave the
// kernels' results bit for bit, with contiguous loads instead of one strided
// walk per thread. Internal to qircuarray_dops.
#ifndef QIRCUARRAY_DOPS_HOST_RUNS_HPP
#define QIRCUARRAY_DOPS_HOST_RUNS_HPP

#include "qircu_random.hpp"
#include "qircuarray_dops_seed_table.hpp"

#include <algorithm>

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
// draw taking `steps` generator steps. The threads' seeds come from the seed
// table from `start`, each run deriving its own part of it. A thread's seed
// jumps ahead to its first row in the slice; the full fill is the slice from
// 0 without a jump.
template <float (*draw)(int*), long long steps>
void random_fill(long long first, long long last, long long threads, float* out, long long origin, int count,
                 int start) {
    const long long end = origin + count;
    const long long first_row = origin / threads;
    for (long long lane0 = first; lane0 < last; lane0 += lanes) {
        const long long width = std::min(lanes, last - lane0);
        const long long row0 = first_row * threads + lane0;
        int seed[lanes];
        detail::build_seed_table_range(start, lane0, width, seed);
        for (long long j = 0; j < width; ++j)
            dpr32_skipahead(&seed[j], steps * (row0 + j < origin ? first_row + 1 : first_row));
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

// Along a row, thread t's value before scaling is u_t = A s_t + C, s_t its
// seed and (A, C) the row's draw. The seed table's jump over L entries,
// s_{t+L} = a s_t + c0 + c1 t, carries over to the values:
// u_{t+L} = a u_t + (C (1 - a) + A c0) + A c1 t. A row is then L interleaved
// chains that each step L threads at once from the row's first L seeds: no
// table to read, and independent products for the vector units. Exact modulo
// 2^32, reduced modulo 2^29 as each value is written.
constexpr long long row_chains = 32;

// out[k] for k = 0 .. count-1 is thread t0 + k's element in the row drawn by
// `draw`; seeds[k] = table[t0 + k] for the first min(count, row_chains) of them.
QIRCU_VECTOR_CLONES static void uniform_row(float* out, long long t0, long long count, affine_step draw,
                                            const int* seeds, detail::table_jump leap) {
    constexpr float scale = 0x1p-29f;
    const unsigned int mask = static_cast<unsigned int>(dpr32_mod) - 1u;
    unsigned int value[row_chains] = {};  // u of threads t .. t + row_chains - 1, t advancing
    unsigned int offset[row_chains];      // what the next step adds to each
    for (long long k = 0; k < std::min(count, row_chains); ++k)
        value[k] = draw.a * static_cast<unsigned int>(seeds[k]) + draw.c;
    const unsigned int by_index = draw.a * leap.c1;
    const unsigned int constant = draw.c * (1u - leap.a) + draw.a * leap.c0;
    for (long long k = 0; k < row_chains; ++k) offset[k] = constant + by_index * static_cast<unsigned int>(t0 + k);
    long long done = 0;
    for (; count - done >= row_chains; done += row_chains) {
        for (long long k = 0; k < row_chains; ++k)
            out[done + k] = static_cast<float>(static_cast<int>(value[k] & mask)) * scale;
        for (long long k = 0; k < row_chains; ++k) {
            value[k] = leap.a * value[k] + offset[k];
            offset[k] += by_index * static_cast<unsigned int>(row_chains);
        }
    }
    for (long long k = 0; done + k < count; ++k)
        out[done + k] = static_cast<float>(static_cast<int>(value[k] & mask)) * scale;
}

// out[j] for j = first .. last - 1 is element origin + j of the field, the
// threads' seeds those of the table from `start`. Stores are plain: with no
// seed table to keep in the caches, streaming stores only cost.
static void uniform_fill_elements(long long first, long long last, long long threads, float* out, long long origin,
                                  int start) {
    const affine_step step{static_cast<unsigned int>(dpr32_mult), 1u};
    const detail::table_jump leap = detail::table_steps(row_chains);
    // Every row but a run's first starts with thread 0.
    int row_seeds[row_chains];
    detail::build_seed_table_range(start, 0, std::min(threads, row_chains), row_seeds);
    long long row = (origin + first) / threads;
    affine_step draw = dpr32_steps(row + 1);
    for (long long j = first; j < last; ++row, draw = draw.then(step)) {
        const long long t0 = origin + j - row * threads;
        const long long count = std::min(last - j, threads - t0);
        int run_seeds[row_chains];
        if (t0 != 0) detail::build_seed_table_range(start, t0, std::min(count, row_chains), run_seeds);
        uniform_row(out + j, t0, count, draw, t0 != 0 ? run_seeds : row_seeds, leap);
        j += count;
    }
}

}  // namespace host_runs

// A normal deviate costs about as much as this many element updates: the
// stand-in's estimate of a grid's work, to choose between the caller's thread
// and the worker pool.
constexpr long long normal_deviate_cost = 16;

}  // namespace qircuda

#endif
