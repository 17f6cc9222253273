#include "qircuarray_dops_seed_table.hpp"

#include "qircu_random.hpp"

namespace qircuda::detail {

// table[j] = dpr32_nextseed(table[j - 1] + j + 1) with table[-1] = start.
// A step maps x to (25137 (x + j + 1) + 1) mod 2^29, an affine map, and eight
// steps compose to x -> (A x + C0 + C1 j) mod 2^29: after the first eight
// entries, eight interleaved chains each jump eight steps at once. The
// values are those of the one-step recurrence, computed without its
// step-after-step dependency.
void build_seed_table(int start, int count, int* table) {
    constexpr int jump = 8;
    int x = start;
    for (int j = 0; j < count && j < jump; ++j) {
        x = static_cast<int>(static_cast<unsigned int>(x) + static_cast<unsigned int>(j) + 1u);
        dpr32_nextseed(&x);
        table[j] = x;
    }
    // Arithmetic modulo 2^32, reduced modulo 2^29 at the end: 2^29 divides 2^32.
    const unsigned int a = static_cast<unsigned int>(dpr32_mult);
    const unsigned int mask = static_cast<unsigned int>(dpr32_mod) - 1u;
    unsigned int a_power = 1;  // a^(jump - m) for m from jump down to 1
    unsigned int c0 = 0;
    unsigned int c1 = 0;
    for (int m = jump; m >= 1; --m) {
        c0 += a_power * (a * static_cast<unsigned int>(m + 1) + 1u);
        c1 += a_power * a;
        a_power *= a;
    }
    const unsigned int a_jump = a_power;
    for (int j = jump; j < count; ++j) {
        const unsigned int from = static_cast<unsigned int>(table[j - jump]);
        const unsigned int step = static_cast<unsigned int>(j - jump);
        table[j] = static_cast<int>((a_jump * from + c0 + c1 * step) & mask);
    }
}

}  // namespace qircuda::detail
