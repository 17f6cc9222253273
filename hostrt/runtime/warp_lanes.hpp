// What each lane of a warp receives from a warp operation (shuffles, votes,
// matches, reductions), given what the lanes bring: the same for blocks run
// as fibers and for blocks the kernel compiler has compiled. Inline, so that
// a compiled block's loop over its lanes keeps the operation's kind constant
// (always: the calls in two loops would otherwise make it a call).
#ifndef QIRCU_HOSTRT_WARP_LANES_HPP
#define QIRCU_HOSTRT_WARP_LANES_HPP

#include "qircu_hostrt_device.hpp"

namespace qircu_hostrt {

// The 32-bit reduction of the values of the lanes of `group`, compared as
// signed or unsigned numbers.
inline unsigned int reduce_lanes(const unsigned long long* values, unsigned int group, warp_kind kind, bool is_signed) {
    bool first = true;
    unsigned int result = 0;
    for (unsigned int k = 0; k < 32; ++k) {
        if (!(group >> k & 1u)) continue;
        const auto v = static_cast<unsigned int>(values[k]);
        if (first) {
            result = v;
            first = false;
            continue;
        }
        const bool less = is_signed ? static_cast<int>(v) < static_cast<int>(result) : v < result;
        switch (kind) {
            case warp_kind::reduce_add: result += v; break;
            case warp_kind::reduce_min: result = less ? v : result; break;
            case warp_kind::reduce_max: result = (!less && v != result) ? v : result; break;
            case warp_kind::reduce_and: result &= v; break;
            case warp_kind::reduce_or: result |= v; break;
            case warp_kind::reduce_xor: result ^= v; break;
            default: break;
        }
    }
    return result;
}

// What lane `lane` receives from operation `kind` over the lanes of `group`
// (itself included), lane k having brought values[k]; `mask` is the lanes it
// named itself (a ballot reports only those), `parameter` and `width` its own.
[[gnu::always_inline]] inline unsigned long long lane_result(warp_kind kind, const unsigned long long* values,
                                                             unsigned int group, unsigned int mask, unsigned int lane,
                                                             int parameter, int width) {
    if (width < 1 || width > 32 || (width & (width - 1)) != 0) width = 32;
    const auto segment = static_cast<unsigned int>(width);
    const unsigned int base = lane & ~(segment - 1);
    const unsigned int offset = lane - base;
    const auto p = static_cast<unsigned int>(parameter);
    const unsigned long long own = values[lane];
    unsigned int source = lane;
    switch (kind) {
        case warp_kind::sync:
            return 0;
        case warp_kind::match_any:
        case warp_kind::match_all: {
            unsigned int same = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && values[k] == own) same |= 1u << k;
            if (kind == warp_kind::match_any) return same;
            return same == group ? group : 0u;
        }
        case warp_kind::reduce_add:
        case warp_kind::reduce_min:
        case warp_kind::reduce_max:
        case warp_kind::reduce_and:
        case warp_kind::reduce_or:
        case warp_kind::reduce_xor:
            return reduce_lanes(values, group, kind, parameter != 0);
        case warp_kind::ballot: {
            unsigned int votes = 0;
            for (unsigned int k = 0; k < 32; ++k)
                if ((group >> k & 1u) && values[k] != 0) votes |= 1u << k;
            return votes & mask;
        }
        case warp_kind::shuffle:
            source = base + (p & (segment - 1));
            break;
        case warp_kind::shuffle_up:
            if (offset >= p) source = lane - p;
            break;
        case warp_kind::shuffle_down:
            if (p < segment && offset + p < segment) source = lane + p;
            break;
        case warp_kind::shuffle_xor:
            // Lanes may read earlier segments, not later ones.
            source = lane ^ p;
            if (source >= base + segment) source = lane;
            break;
    }
    return (group >> source & 1u) ? values[source] : own;
}

}  // namespace qircu_hostrt

#endif
