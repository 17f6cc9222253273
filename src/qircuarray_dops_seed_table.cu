#include "qircuarray_dops_seed_table.hpp"

namespace qircuda::detail {

table_jump table_steps(long long m) {
    const unsigned int mult = static_cast<unsigned int>(dpr32_mult);
    table_jump result{1u, 0u, 0u, 0u};
    table_jump power{mult, 2u * mult + 1u, mult, 1u};
    for (; m > 0; m >>= 1) {
        if (m & 1) result = result.then(power);
        power = power.then(power);
    }
    return result;
}

int seed_table_entry(int start, long long j) { return table_steps(j + 1).from(start, -1); }

// After its first `leap` entries, a run is `leap` interleaved chains that each
// jump `leap` entries at once: the values of the one-step recurrence, without
// its step-after-step dependency.
void build_seed_table_range(int start, long long first, long long count, int* out) {
    constexpr long long leap = 8;
    if (count <= 0) return;
    out[0] = seed_table_entry(start, first);
    const table_jump step = table_steps(1);
    for (long long k = 1; k < count && k < leap; ++k) out[k] = step.from(out[k - 1], first + k - 1);
    const table_jump jump = table_steps(leap);
    for (long long k = leap; k < count; ++k) out[k] = jump.from(out[k - leap], first + k - leap);
}

}  // namespace qircuda::detail
