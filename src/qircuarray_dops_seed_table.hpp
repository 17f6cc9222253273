// Seed tables of the random fills: one seed per device thread, derived from
// the caller's seed. Internal to qircuarray_dops.
#ifndef QIRCUARRAY_DOPS_SEED_TABLE_HPP
#define QIRCUARRAY_DOPS_SEED_TABLE_HPP

namespace qircuda::detail {

// table[j] = dpr32_nextseed(table[j - 1] + j + 1) for j = 0 .. count-1, with
// table[-1] = start.
void build_seed_table(int start, int count, int* table);

}  // namespace qircuda::detail

#endif
