/// @file
/// CUDA's device clocks, sleep and cache-hinted loads and stores.
///
/// clock() is the C library's processor time (CLOCKS_PER_SEC = 10^6, which is
/// why the stand-in reports a clock rate of 1000 kHz); clock64() counts at the
/// same 1 MHz, as monotonic microseconds. The cache hints have nothing to steer
/// on a CPU: the loads and stores are plain ones.
#ifndef QIRCU_HOSTRT_CLOCK_MEMORY_HPP
#define QIRCU_HOSTRT_CLOCK_MEMORY_HPP

#include <chrono>
#include <ctime>

/// Monotonic microseconds.
inline long long clock64() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace qircu_hostrt {
/// Lets the other device threads of the calling one's block run, if any can;
/// false when none could (block.cpp).
bool yield_device_thread();
}  // namespace qircu_hostrt

/// Lets the block's other device threads run, as a GPU's other warps run
/// while one sleeps; when none can, suspends the CPU thread for about ns
/// nanoseconds.
inline void __nanosleep(unsigned int ns) {
    if (qircu_hostrt::yield_device_thread()) return;
    const struct timespec duration = {0, static_cast<long>(ns)};
    ::nanosleep(&duration, nullptr);
}

///@{
/// Loads with a cache hint (global, all levels, streaming, last use, volatile).
template <typename T>
T __ldcg(const T* address) {
    return *address;
}
template <typename T>
T __ldca(const T* address) {
    return *address;
}
template <typename T>
T __ldcs(const T* address) {
    return *address;
}
template <typename T>
T __ldlu(const T* address) {
    return *address;
}
template <typename T>
T __ldcv(const T* address) {
    return *address;
}
///@}

///@{
/// Stores with a cache hint (global, streaming, write-back, write-through).
template <typename T>
void __stcg(T* address, T value) {
    *address = value;
}
template <typename T>
void __stcs(T* address, T value) {
    *address = value;
}
template <typename T>
void __stwb(T* address, T value) {
    *address = value;
}
template <typename T>
void __stwt(T* address, T value) {
    *address = value;
}
///@}

#endif
