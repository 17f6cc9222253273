// Seed tables of the random fills: one seed per device thread, derived from
// the caller's seed. Internal to qircuarray_dops.
#ifndef QIRCUARRAY_DOPS_SEED_TABLE_HPP
#define QIRCUARRAY_DOPS_SEED_TABLE_HPP

#include "qircu_random.hpp"

namespace qircuda::detail {

// The table from `start`: table[j] = dpr32_nextseed(table[j - 1] + j + 1) for
// j >= 0, with table[-1] = start. Its entries lie in [0, 2^29).

// m steps of the table from entry k: table[k + m] = (a table[k] + c0 + c1 k)
// mod 2^29, for any k >= -1. One step is table[k + 1] = 25137 (table[k] + k + 2) + 1,
// affine in both the entry and its index, so that any number of steps
// composes into one such map. Arithmetic modulo 2^32, reduced modulo 2^29 at
// the end: 2^29 divides 2^32.
struct table_jump {
    unsigned int a, c0, c1;
    unsigned int steps;  // m, modulo 2^32

    table_jump then(table_jump next) const {
        return {next.a * a, next.a * c0 + next.c0 + next.c1 * steps, next.a * c1 + next.c1, steps + next.steps};
    }
    int from(int entry, long long k) const {
        const unsigned int x = a * static_cast<unsigned int>(entry) + c0 + c1 * static_cast<unsigned int>(k);
        return static_cast<int>(x & (static_cast<unsigned int>(dpr32_mod) - 1u));
    }
};

// The jump of m >= 0 steps.
table_jump table_steps(long long m);

// table[j], computed without the entries before it.
int seed_table_entry(int start, long long j);

// out[k] = table[first + k] for k = 0 .. count-1: a run of the table derived
// on its own, whatever derived the entries before it; 0 <= first.
void build_seed_table_range(int start, long long first, long long count, int* out);

}  // namespace qircuda::detail

#endif
