/// @file
/// The device-side language of CUDA C++ in the CPU stand-in: shared memory,
/// barriers, warp operations, atomics, fences, bit helpers and the fast-math
/// names, with CUDA's names and meaning.
///
/// The threads of a block run on one CPU thread; a barrier or warp operation
/// that must wait suspends the device thread (a fiber) until the others have
/// arrived. Warps are 32 consecutive threads in lane order. Atomics are real
/// atomics, as blocks run in parallel. Included by qircu_hostrt.hpp.
#ifndef QIRCU_HOSTRT_DEVICE_HPP
#define QIRCU_HOSTRT_DEVICE_HPP

#include <cmath>
#include <cstring>
#include <type_traits>

#include "qircu_hostrt_launch.hpp"
#include "qircu_hostrt_clock_memory.hpp"
#include "qircu_hostrt_fp16.hpp"
#include "qircu_hostrt_integer.hpp"
#include "qircu_hostrt_math.hpp"
#include "qircu_hostrt_rounding.hpp"
#include "qircu_hostrt_vector_functions.hpp"

///@{
/// Built-in indices of the device thread that the calling CPU thread runs.
/// The compiler's own TLS model: in a program the linker turns every access
/// into a direct one, and a module that holds the stand-in still loads with
/// dlopen.
extern __thread uint3 threadIdx;
extern __thread uint3 blockIdx;
extern __thread dim3 blockDim;
extern __thread dim3 gridDim;
///@}

/// A block's threads share their CPU thread, a CPU thread runs one block at a
/// time, and a grid launched from device code runs on a CPU thread of its own:
/// per-thread storage is per-block storage. The compiler's own TLS model keeps
/// modules that declare large tiles loadable with dlopen. Dynamic shared memory
/// is `extern __shared__` in translated sources, QIRCU_DYNAMIC_SHARED otherwise.
#define __shared__ static thread_local

/// A built-in variable in CUDA, a constant of the same value here.
constexpr int warpSize = 32;

namespace qircu_hostrt {

/// The calling block's dynamic shared memory, of the size its launch gave.
void* dynamic_shared_memory();

/// Which barrier: __syncthreads, _count, _and, _or.
enum class barrier_kind : int { sync, count, all, any };
/// The source line of the barrier (or __syncwarp) the calling CPU thread's
/// device thread is entering, for the barrier check's reports; file null
/// when unknown.
struct barrier_site {
    const char* file;  ///< as the compiler names it
    int line;          ///< its line
};
/// Where the calling CPU thread's device thread enters a barrier now.
extern __thread barrier_site entering_barrier;
/// Waits until every thread of the block has arrived; returns the count, and or
/// or of the threads' predicates as `kind` asks (0 for sync).
int block_barrier(barrier_kind kind, int predicate);

/// Which warp operation: __syncwarp, the four shuffles, the votes, the
/// matches and the reductions (qircu_hostrt_warp.hpp).
enum class warp_kind : int {
    sync, shuffle, shuffle_up, shuffle_down, shuffle_xor, ballot,
    match_any, match_all, reduce_add, reduce_min, reduce_max, reduce_and, reduce_or, reduce_xor
};
/// Waits until every lane of `mask` has arrived at a warp operation, then
/// returns what this lane receives: for the shuffles the value of their source
/// lane (the lane's own where the source lies outside its segment of `width`
/// lanes), for ballot the lanes of `mask` with a non-zero value.
unsigned long long warp_collective(warp_kind kind, unsigned int mask, unsigned long long value, int parameter,
                                   int width);
/// Lanes of the calling warp that have not exited.
unsigned int active_lanes();

/// warp_collective on the bits of a value of any trivially copyable type;
/// one wider than 64 bits moves in pieces of 64, each from the same source
/// lane, as CUDA moves it in pieces of 32.
template <typename T>
T shuffle(warp_kind kind, unsigned int mask, T value, int parameter, int width) {
    static_assert(std::is_trivially_copyable<T>::value, "a shuffle moves trivially copyable values");
    unsigned long long bits[(sizeof(T) + 7) / 8] = {};
    std::memcpy(bits, &value, sizeof(T));
    for (unsigned long long& piece : bits) piece = warp_collective(kind, mask, piece, parameter, width);
    std::memcpy(&value, bits, sizeof(T));
    return value;
}

/// Abandons the calling device thread at once and fails its launch with err,
/// as a fault on a GPU does; in host code, aborts the process.
[[noreturn]] void device_fault(cudaError_t err);

/// Polling: a device thread that keeps calling atomics on one address (or
/// fences) lets the other threads of its block run now and then, as a GPU's
/// other warps go on while one spins.
extern __thread const void* polled_address;
/// How many more polls of polled_address before the thread gives way.
extern __thread unsigned int polls_left;
/// Lets the block's other device threads run, if any can.
void yield_after_polls();
/// For the race check: the calling device thread's accesses so far come
/// before those of every thread that later acquires `object` (the stand-in's
/// own synchronisation objects: a tile's barrier, cuda::barrier, a pipeline's
/// stage). Nothing when the check is off.
void race_release(const void* object);
/// For the race check: the calling device thread's later accesses come after
/// those of every thread that released `object` before.
void race_acquire(const void* object);
/// Counts a poll of `address`; gives way after many in a row.
inline void note_poll(const void* address) {
    if (address != polled_address) {
        polled_address = address;
        polls_left = 1024;
        return;
    }
    if (__builtin_expect(--polls_left == 0, 0)) yield_after_polls();
}

/// Atomic read-modify-write through f, as a compare-and-swap loop on the bits.
template <typename T, typename F>
T atomic_update(T* address, F f) {
    note_poll(address);
    T old;
    __atomic_load(address, &old, __ATOMIC_RELAXED);
    T desired;
    do {
        desired = f(old);
    } while (!__atomic_compare_exchange(address, &old, &desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return old;
}

}  // namespace qircu_hostrt

#include "qircu_hostrt_shared.hpp"

///@{
/// Barriers, each knowing the source line it is called from: the barrier
/// check (QIRCU_CHECK=sync) tells barriers apart by it and reports it.
#define QIRCU_HOSTRT_BARRIER inline __attribute__((always_inline))
#define QIRCU_HOSTRT_SITE const char *site_file = __builtin_FILE(), int site_line = __builtin_LINE()
QIRCU_HOSTRT_BARRIER void __syncthreads(QIRCU_HOSTRT_SITE) {
    qircu_hostrt::entering_barrier = {site_file, site_line};
    qircu_hostrt::block_barrier(qircu_hostrt::barrier_kind::sync, 0);
}
QIRCU_HOSTRT_BARRIER int __syncthreads_count(int predicate, QIRCU_HOSTRT_SITE) {
    qircu_hostrt::entering_barrier = {site_file, site_line};
    return qircu_hostrt::block_barrier(qircu_hostrt::barrier_kind::count, predicate);
}
QIRCU_HOSTRT_BARRIER int __syncthreads_and(int predicate, QIRCU_HOSTRT_SITE) {
    qircu_hostrt::entering_barrier = {site_file, site_line};
    return qircu_hostrt::block_barrier(qircu_hostrt::barrier_kind::all, predicate);
}
QIRCU_HOSTRT_BARRIER int __syncthreads_or(int predicate, QIRCU_HOSTRT_SITE) {
    qircu_hostrt::entering_barrier = {site_file, site_line};
    return qircu_hostrt::block_barrier(qircu_hostrt::barrier_kind::any, predicate);
}
QIRCU_HOSTRT_BARRIER void __syncwarp(unsigned int mask = 0xffffffffu, QIRCU_HOSTRT_SITE) {
    qircu_hostrt::entering_barrier = {site_file, site_line};
    qircu_hostrt::warp_collective(qircu_hostrt::warp_kind::sync, mask, 0, 0, warpSize);
    qircu_hostrt::entering_barrier.file = nullptr;  // the shuffles and votes set none
}
#undef QIRCU_HOSTRT_SITE
#undef QIRCU_HOSTRT_BARRIER
///@}

/// Warp shuffles of CUDA's overloads, and of any other trivially copyable type.
///@{
#define QIRCU_HOSTRT_SHUFFLES(T)                                                                      \
    inline T __shfl_sync(unsigned int mask, T var, int src_lane, int width = warpSize) {              \
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle, mask, var, src_lane, width);   \
    }                                                                                                 \
    inline T __shfl_up_sync(unsigned int mask, T var, unsigned int delta, int width = warpSize) {     \
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_up, mask, var,                  \
                                     static_cast<int>(delta), width);                                 \
    }                                                                                                 \
    inline T __shfl_down_sync(unsigned int mask, T var, unsigned int delta, int width = warpSize) {   \
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_down, mask, var,                \
                                     static_cast<int>(delta), width);                                 \
    }                                                                                                 \
    inline T __shfl_xor_sync(unsigned int mask, T var, int lane_mask, int width = warpSize) {         \
        return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_xor, mask, var, lane_mask, width); \
    }
QIRCU_HOSTRT_SHUFFLES(int)
QIRCU_HOSTRT_SHUFFLES(unsigned int)
QIRCU_HOSTRT_SHUFFLES(long)
QIRCU_HOSTRT_SHUFFLES(unsigned long)
QIRCU_HOSTRT_SHUFFLES(long long)
QIRCU_HOSTRT_SHUFFLES(unsigned long long)
QIRCU_HOSTRT_SHUFFLES(float)
QIRCU_HOSTRT_SHUFFLES(double)
#undef QIRCU_HOSTRT_SHUFFLES
template <typename T, typename = std::enable_if_t<std::is_trivially_copyable<T>::value>>
T __shfl_sync(unsigned int mask, T var, int src_lane, int width = warpSize) {
    return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle, mask, var, src_lane, width);
}
template <typename T, typename = std::enable_if_t<std::is_trivially_copyable<T>::value>>
T __shfl_up_sync(unsigned int mask, T var, unsigned int delta, int width = warpSize) {
    return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_up, mask, var, static_cast<int>(delta), width);
}
template <typename T, typename = std::enable_if_t<std::is_trivially_copyable<T>::value>>
T __shfl_down_sync(unsigned int mask, T var, unsigned int delta, int width = warpSize) {
    return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_down, mask, var, static_cast<int>(delta), width);
}
template <typename T, typename = std::enable_if_t<std::is_trivially_copyable<T>::value>>
T __shfl_xor_sync(unsigned int mask, T var, int lane_mask, int width = warpSize) {
    return qircu_hostrt::shuffle(qircu_hostrt::warp_kind::shuffle_xor, mask, var, lane_mask, width);
}
///@}

///@{
/// Votes of the lanes of `mask`: their ballot, whether any, whether all voted
/// yes; the lanes that have not returned.
inline unsigned int __ballot_sync(unsigned int mask, int predicate) {
    return static_cast<unsigned int>(
        qircu_hostrt::warp_collective(qircu_hostrt::warp_kind::ballot, mask, predicate != 0, 0, warpSize));
}
inline int __any_sync(unsigned int mask, int predicate) { return __ballot_sync(mask, predicate) != 0; }
inline int __all_sync(unsigned int mask, int predicate) {
    // The vote covers the lanes of mask that exist; ballot reports exactly those that voted yes.
    const unsigned int voters = mask & qircu_hostrt::active_lanes();
    return (__ballot_sync(mask, predicate) & voters) == voters;
}
inline unsigned int __activemask() { return qircu_hostrt::active_lanes(); }
///@}

///@{
/// Traps: the device thread stops at once and its launch fails with
/// cudaErrorIllegalInstruction, as on a GPU without a debugger attached.
inline void __trap() { qircu_hostrt::device_fault(cudaErrorIllegalInstruction); }
inline void __brkpt() { qircu_hostrt::device_fault(cudaErrorIllegalInstruction); }
///@}

///@{
/// Bit helpers.
inline int __popc(unsigned int x) { return __builtin_popcount(x); }
inline int __popcll(unsigned long long x) { return __builtin_popcountll(x); }
inline int __clz(int x) { return x == 0 ? 32 : __builtin_clz(static_cast<unsigned int>(x)); }
inline int __clzll(long long x) { return x == 0 ? 64 : __builtin_clzll(static_cast<unsigned long long>(x)); }
inline int __ffs(int x) { return __builtin_ffs(x); }
inline int __ffsll(long long x) { return __builtin_ffsll(x); }
inline unsigned int __brev(unsigned int x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    return __builtin_bswap32(x);
}
inline unsigned long long __brevll(unsigned long long x) {
    return (static_cast<unsigned long long>(__brev(static_cast<unsigned int>(x))) << 32) | __brev(static_cast<unsigned int>(x >> 32));
}
inline unsigned int __umulhi(unsigned int a, unsigned int b) {
    return static_cast<unsigned int>((static_cast<unsigned long long>(a) * b) >> 32);
}
inline unsigned long long __umul64hi(unsigned long long a, unsigned long long b) {
    return static_cast<unsigned long long>((static_cast<unsigned __int128>(a) * b) >> 64);
}
///@}

///@{
/// Reinterpretation and read-only loads.
inline int __float_as_int(float x) {
    int i;
    std::memcpy(&i, &x, sizeof i);
    return i;
}
inline unsigned int __float_as_uint(float x) { return static_cast<unsigned int>(__float_as_int(x)); }
inline float __int_as_float(int i) {
    float x;
    std::memcpy(&x, &i, sizeof x);
    return x;
}
inline float __uint_as_float(unsigned int i) { return __int_as_float(static_cast<int>(i)); }
inline long long __double_as_longlong(double x) {
    long long i;
    std::memcpy(&i, &x, sizeof i);
    return i;
}
inline double __longlong_as_double(long long i) {
    double x;
    std::memcpy(&x, &i, sizeof x);
    return x;
}
template <typename T>
T __ldg(const T* address) {
    return *address;
}
///@}

/// Atomics on device and shared memory: the old value, as in CUDA; relaxed
/// ordering, as CUDA's atomics promise no more.
#define QIRCU_HOSTRT_ATOMIC_OPS(T)                                                                              \
    inline T atomicAdd(T* a, T v) { qircu_hostrt::note_poll(a); return __atomic_fetch_add(a, v, __ATOMIC_RELAXED); }                       \
    inline T atomicExch(T* a, T v) { qircu_hostrt::note_poll(a); return __atomic_exchange_n(a, v, __ATOMIC_RELAXED); }                     \
    inline T atomicMin(T* a, T v) {                                                                              \
        return qircu_hostrt::atomic_update(a, [v](T old) { return v < old ? v : old; });                        \
    }                                                                                                            \
    inline T atomicMax(T* a, T v) {                                                                              \
        return qircu_hostrt::atomic_update(a, [v](T old) { return v > old ? v : old; });                        \
    }                                                                                                            \
    inline T atomicCAS(T* a, T compare, T v) {                                                                   \
        qircu_hostrt::note_poll(a);                                                                              \
        __atomic_compare_exchange_n(a, &compare, v, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);                  \
        return compare;                                                                                          \
    }                                                                                                            \
    inline T atomicAnd(T* a, T v) { qircu_hostrt::note_poll(a); return __atomic_fetch_and(a, v, __ATOMIC_RELAXED); }                       \
    inline T atomicOr(T* a, T v) { qircu_hostrt::note_poll(a); return __atomic_fetch_or(a, v, __ATOMIC_RELAXED); }                         \
    inline T atomicXor(T* a, T v) { qircu_hostrt::note_poll(a); return __atomic_fetch_xor(a, v, __ATOMIC_RELAXED); }
QIRCU_HOSTRT_ATOMIC_OPS(int)
QIRCU_HOSTRT_ATOMIC_OPS(unsigned int)
QIRCU_HOSTRT_ATOMIC_OPS(unsigned long long)
#undef QIRCU_HOSTRT_ATOMIC_OPS

///@{
/// The atomics of the remaining types, with the same meaning.
inline long long atomicMin(long long* a, long long v) {
    return qircu_hostrt::atomic_update(a, [v](long long old) { return v < old ? v : old; });
}
inline long long atomicMax(long long* a, long long v) {
    return qircu_hostrt::atomic_update(a, [v](long long old) { return v > old ? v : old; });
}
inline int atomicSub(int* a, int v) { qircu_hostrt::note_poll(a); return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }
inline unsigned int atomicSub(unsigned int* a, unsigned int v) { qircu_hostrt::note_poll(a); return __atomic_fetch_sub(a, v, __ATOMIC_RELAXED); }
inline float atomicAdd(float* a, float v) {
    return qircu_hostrt::atomic_update(a, [v](float old) { return old + v; });
}
inline double atomicAdd(double* a, double v) {
    return qircu_hostrt::atomic_update(a, [v](double old) { return old + v; });
}
inline __half atomicAdd(__half* a, __half v) {
    return qircu_hostrt::atomic_update(a, [v](__half old) { return __hadd(old, v); });
}
inline __half2 atomicAdd(__half2* a, __half2 v) {
    return qircu_hostrt::atomic_update(a, [v](__half2 old) { return __hadd2(old, v); });
}
inline float atomicExch(float* a, float v) {
    qircu_hostrt::note_poll(a);
    float old;
    __atomic_exchange(a, &v, &old, __ATOMIC_RELAXED);
    return old;
}
///@}
///@{
/// ((old >= limit) ? 0 : old + 1) and (((old == 0) || (old > limit)) ? limit : old - 1).
inline unsigned int atomicInc(unsigned int* a, unsigned int limit) {
    return qircu_hostrt::atomic_update(a, [limit](unsigned int old) { return old >= limit ? 0u : old + 1u; });
}
inline unsigned int atomicDec(unsigned int* a, unsigned int limit) {
    return qircu_hostrt::atomic_update(
        a, [limit](unsigned int old) { return (old == 0u || old > limit) ? limit : old - 1u; });
}
///@}

/// Defines name_system and name_block as the atomic `name`: the stand-in's
/// atomics are atomic for the whole system already.
#define QIRCU_HOSTRT_SCOPED_ATOMIC(name)                                       \
    template <typename... Args>                                                \
    auto name##_system(Args... args) -> decltype(name(args...)) {              \
        return name(args...);                                                  \
    }                                                                          \
    template <typename... Args>                                                \
    auto name##_block(Args... args) -> decltype(name(args...)) {               \
        return name(args...);                                                  \
    }
///@{
/// The atomics scoped to the system or the block, with the plain ones' meaning.
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicAdd)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicSub)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicExch)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicMin)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicMax)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicInc)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicDec)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicCAS)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicAnd)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicOr)
QIRCU_HOSTRT_SCOPED_ATOMIC(atomicXor)
///@}
#undef QIRCU_HOSTRT_SCOPED_ATOMIC

///@{
/// Fences: blocks run on different CPU threads, a block's threads on one.
inline void __threadfence() {
    qircu_hostrt::note_poll(&qircu_hostrt::polls_left);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_system() {
    qircu_hostrt::note_poll(&qircu_hostrt::polls_left);
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline void __threadfence_block() {
    qircu_hostrt::note_poll(&qircu_hostrt::polls_left);
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}
///@}

///@{
/// Fast-math intrinsics: the host's correctly rounded or library functions,
/// so results may differ from a GPU's in the last bits.
inline float __expf(float x) { return ::expf(x); }
inline float __exp10f(float x) { return ::powf(10.0f, x); }
inline float __logf(float x) { return ::logf(x); }
inline float __log2f(float x) { return ::log2f(x); }
inline float __log10f(float x) { return ::log10f(x); }
inline float __sinf(float x) { return ::sinf(x); }
inline float __cosf(float x) { return ::cosf(x); }
inline float __tanf(float x) { return ::tanf(x); }
inline float __powf(float x, float y) { return ::powf(x, y); }
inline void __sincosf(float x, float* s, float* c) {
    *s = ::sinf(x);
    *c = ::cosf(x);
}
inline float __fdividef(float x, float y) { return x / y; }
inline float rsqrtf(float x) { return 1.0f / ::sqrtf(x); }
inline double rsqrt(double x) { return 1.0 / std::sqrt(x); }
///@}
/// Clamps to [0, 1]; NaN gives 0.
inline float __saturatef(float x) { return x >= 1.0f ? 1.0f : (x > 0.0f ? x : 0.0f); }

#include "qircu_hostrt_warp.hpp"
#include "qircu_hostrt_texture.hpp"

#endif
