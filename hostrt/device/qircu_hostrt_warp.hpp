/// @file
/// Warp matches and reductions of the CPU stand-in (__match_any_sync,
/// __match_all_sync, __reduce_*_sync), and the lanes that reach one site
/// together, which coalesced_threads() needs. Included by
/// qircu_hostrt_device.hpp.
#ifndef QIRCU_HOSTRT_WARP_HPP
#define QIRCU_HOSTRT_WARP_HPP

#include <cstring>
#include <type_traits>

namespace qircu_hostrt {

/// The bits of a value of 32 or 64 bits, as a warp operation compares them.
template <typename T>
unsigned long long bits_of(T value) {
    static_assert(std::is_trivially_copyable<T>::value && (sizeof(T) == 4 || sizeof(T) == 8),
                  "a warp match compares 32 or 64 bits");
    unsigned long long bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

/// The lanes of the calling warp that call this from the same site (file and
/// line): known once every other live lane of the warp has returned or waits
/// at a barrier or warp operation, so that lanes of a divergent branch find
/// each other.
unsigned int converged_lanes(const char* site_file, int site_line);

/// The 32-bit reduction `kind` over the lanes of `mask`, compared as signed
/// numbers when `is_signed`.
inline unsigned int reduce_warp(warp_kind kind, unsigned int mask, unsigned int value, bool is_signed) {
    return static_cast<unsigned int>(warp_collective(kind, mask, value, is_signed ? 1 : 0, warpSize));
}

}  // namespace qircu_hostrt

/// The lanes of `mask` whose `value` has the same bits as the calling lane's.
template <typename T>
unsigned int __match_any_sync(unsigned int mask, T value) {
    return static_cast<unsigned int>(qircu_hostrt::warp_collective(qircu_hostrt::warp_kind::match_any, mask,
                                                                   qircu_hostrt::bits_of(value), 0, warpSize));
}

/// `mask` when every lane of it has the same bits of `value` (and *pred set to
/// 1), 0 otherwise (and *pred set to 0).
template <typename T>
unsigned int __match_all_sync(unsigned int mask, T value, int* pred) {
    const auto lanes = static_cast<unsigned int>(qircu_hostrt::warp_collective(
        qircu_hostrt::warp_kind::match_all, mask, qircu_hostrt::bits_of(value), 0, warpSize));
    *pred = lanes != 0;
    return lanes != 0 ? mask : 0u;
}

///@{
/// The sum, minimum or maximum of `value` over the lanes of `mask`, for every
/// lane; sums wrap around as 32-bit integers do.
inline unsigned int __reduce_add_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_add, mask, value, false);
}
inline int __reduce_add_sync(unsigned int mask, int value) {
    return static_cast<int>(qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_add, mask,
                                                      static_cast<unsigned int>(value), true));
}
inline unsigned int __reduce_min_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_min, mask, value, false);
}
inline int __reduce_min_sync(unsigned int mask, int value) {
    return static_cast<int>(qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_min, mask,
                                                      static_cast<unsigned int>(value), true));
}
inline unsigned int __reduce_max_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_max, mask, value, false);
}
inline int __reduce_max_sync(unsigned int mask, int value) {
    return static_cast<int>(qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_max, mask,
                                                      static_cast<unsigned int>(value), true));
}
///@}

///@{
/// The bitwise and, or and exclusive or of `value` over the lanes of `mask`.
inline unsigned int __reduce_and_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_and, mask, value, false);
}
inline unsigned int __reduce_or_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_or, mask, value, false);
}
inline unsigned int __reduce_xor_sync(unsigned int mask, unsigned int value) {
    return qircu_hostrt::reduce_warp(qircu_hostrt::warp_kind::reduce_xor, mask, value, false);
}
///@}

#endif
