// The entry points that code compiled with -fsanitize=thread calls, for the
// race and initialisation checks: plain accesses go to the shared-memory
// shadow and the device memory's, atomics are done here, the rest does
// nothing. Linked in place of ThreadSanitizer's runtime
// (qircu_racecheck), never together with it; this file itself is not
// instrumented.
#include "../runtime/check_access.hpp"
#include "../runtime/check_init.hpp"
#include "../runtime/check_names.hpp"
#include "../runtime/check_race.hpp"
#include "../runtime/checks.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Each check only when it is on: an instrumented program makes these calls
// for every access, most of them with no check on. The memory check comes
// first: it abandons the device thread before a bad access is made.
inline void plain(const void* address, std::size_t bytes, bool write, bool aligned, const void* pc) {
    // One load of the mask serves the whole access, so the three tests below agree with each
    // other. The mask holds one bit per check: with memory and init set, check_access and
    // init_access run and race_access is skipped.
    const unsigned int checks = qircu_hostrt::enabled_checks();
    // While reading_program_symbols() holds, the access passes unseen by all three checks, even
    // with their bits set.
    if (checks == 0 || qircu_hostrt::reading_program_symbols()) return;
    // When this call abandons the device thread, the race and initialisation checks below never
    // record the access.
    if (checks & static_cast<unsigned int>(qircu_hostrt::check::memory))
        qircu_hostrt::check_access(address, bytes, write, aligned, pc);
    // Alignment matters to the memory check alone, so `aligned` goes no further than the call
    // above.
    if (checks & static_cast<unsigned int>(qircu_hostrt::check::race))
        qircu_hostrt::race_access(address, bytes, write, pc);
    if (checks & static_cast<unsigned int>(qircu_hostrt::check::init))
        qircu_hostrt::init_access(address, bytes, write, pc);
}

// An atomic: held to its alignment by the memory check; one that writes
// counts as a write to the initialisation check.
inline void atomic(const volatile void* address, std::size_t bytes, bool write, const void* pc) {
    const unsigned int checks = qircu_hostrt::enabled_checks();
    // Returning here skips only the checks: the entry point that called still carries out the
    // atomic operation itself. The branch hint favours runs with no check on.
    if (__builtin_expect(checks == 0, 1) || qircu_hostrt::reading_program_symbols()) return;
    // Drops only the volatile qualifier, which check_access and init_access do not take; the
    // location is not read here.
    const void* a = const_cast<const void*>(address);
    if (checks & static_cast<unsigned int>(qircu_hostrt::check::memory))
        qircu_hostrt::check_access(a, bytes, write, true, pc);
    // An atomic load stops before this point, and a read-modify-write is reported once, as a write
    // and with no code address. The race check is not told of atomics at all.
    if (write && (checks & static_cast<unsigned int>(qircu_hostrt::check::init)))
        qircu_hostrt::init_access(a, bytes, true, nullptr);
}

}  // namespace

// `size` is both pasted into the names and passed as the byte count: 4 gives __tsan_read4,
// __tsan_write4 and their unaligned forms, each reporting 4 bytes. __builtin_return_address(0) has
// to stand in the entry point itself, where it yields the place in the instrumented code that made
// the access; inside plain() it could yield the entry point instead.
#define QIRCU_TSAN_ACCESS(size)                                                                              \
    extern "C" void __tsan_read##size(void* a) { plain(a, size, false, true, __builtin_return_address(0)); } \
    extern "C" void __tsan_write##size(void* a) { plain(a, size, true, true, __builtin_return_address(0)); } \
    extern "C" void __tsan_unaligned_read##size(void* a) {                                                   \
        plain(a, size, false, false, __builtin_return_address(0));                                           \
    }                                                                                                        \
    extern "C" void __tsan_unaligned_write##size(void* a) { plain(a, size, true, false, __builtin_return_address(0)); }

// Single bytes are written out by hand because every address is aligned for them, so they need no
// unaligned forms.
extern "C" void __tsan_read1(void* a) { plain(a, 1, false, true, __builtin_return_address(0)); }
extern "C" void __tsan_write1(void* a) { plain(a, 1, true, true, __builtin_return_address(0)); }
QIRCU_TSAN_ACCESS(2)
QIRCU_TSAN_ACCESS(4)
QIRCU_TSAN_ACCESS(8)
QIRCU_TSAN_ACCESS(16)
#undef QIRCU_TSAN_ACCESS

extern "C" void __tsan_read_range(void* a, std::size_t size) {
    // A range can start at any address and have any length, so no alignment is demanded. It is
    // reported as one access: 40 bytes make one call, not ten of 4.
    plain(a, size, false, false, __builtin_return_address(0));
}
extern "C" void __tsan_write_range(void* a, std::size_t size) {
    plain(a, size, true, false, __builtin_return_address(0));
}
// clang's instrumentation calls these in place of the C library's.
extern "C" void* __tsan_memcpy(void* d, const void* s, std::size_t n) {
    // Source and destination are both checked before anything is copied, so an access abandoned on
    // either side leaves the destination untouched.
    plain(s, n, false, false, __builtin_return_address(0));
    plain(d, n, true, false, __builtin_return_address(0));
    // As this code is not instrumented, the call reaches the C library's memcpy and does not come
    // back to this function.
    return std::memcpy(d, s, n);
}
extern "C" void* __tsan_memmove(void* d, const void* s, std::size_t n) {
    // Reporting the whole read before the whole write also fits overlapping buffers, since memmove
    // acts as if it copied through a temporary.
    plain(s, n, false, false, __builtin_return_address(0));
    plain(d, n, true, false, __builtin_return_address(0));
    return std::memmove(d, s, n);
}
extern "C" void* __tsan_memset(void* d, int c, std::size_t n) {
    // Only the destination is memory; the fill value arrives as an argument and needs no check.
    plain(d, n, true, false, __builtin_return_address(0));
    return std::memset(d, c, n);
}
// Instrumented modules call this at start-up, so it must exist for the program to link, though
// there is nothing to set up.
extern "C" void __tsan_init() {}
// Function entry and exit need no tracking, because each access takes its code address from its
// own return address.
extern "C" void __tsan_func_entry(void*) {}
extern "C" void __tsan_func_exit() {}
// Updates and reads of virtual table pointers reach none of the checks.
extern "C" void __tsan_vptr_update(void**, void*) {}
extern "C" void __tsan_vptr_read(void**) {}
// The requested order is ignored; sequential consistency is at least as strong as any order the
// caller can name.
extern "C" void __tsan_atomic_thread_fence(int) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
// Restrains only the compiler's reordering and emits no processor fence.
extern "C" void __tsan_atomic_signal_fence(int) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// Atomics, sequentially consistent whatever order they ask for; not the
// 16-byte ones, which need libatomic.
#define QIRCU_TSAN_ATOMIC(bits, T)                                                                            \
    extern "C" T __tsan_atomic##bits##_load(const volatile T* a, int) {                                       \
        atomic(a, sizeof(T), false, __builtin_return_address(0));                                             \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                                          \
    }                                                                                                         \
    extern "C" void __tsan_atomic##bits##_store(volatile T* a, T v, int) {                                    \
        atomic(a, sizeof(T), true, __builtin_return_address(0));                                              \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                         \
    extern "C" T __tsan_atomic##bits##_exchange(volatile T* a, T v, int) {                                    \
        atomic(a, sizeof(T), true, __builtin_return_address(0));                                              \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                                   \
    }                                                                                                         \
    QIRCU_TSAN_FETCH(bits, T, add)                                                                            \
    QIRCU_TSAN_FETCH(bits, T, sub)                                                                            \
    QIRCU_TSAN_FETCH(bits, T, and)                                                                            \
    QIRCU_TSAN_FETCH(bits, T, or)                                                                             \
    QIRCU_TSAN_FETCH(bits, T, xor)                                                                            \
    QIRCU_TSAN_FETCH(bits, T, nand)                                                                           \
    extern "C" int __tsan_atomic##bits##_compare_exchange_strong(volatile T* a, T* expected, T v, int, int) { \
        atomic(a, sizeof(T), true, __builtin_return_address(0));                                              \
        return __atomic_compare_exchange_n(a, expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);        \
    }                                                                                                         \
    extern "C" int __tsan_atomic##bits##_compare_exchange_weak(volatile T* a, T* expected, T v, int, int) {   \
        atomic(a, sizeof(T), true, __builtin_return_address(0));                                              \
        return __atomic_compare_exchange_n(a, expected, v, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);         \
    }                                                                                                         \
    extern "C" T __tsan_atomic##bits##_compare_exchange_val(volatile T* a, T expected, T v, int, int) {       \
        atomic(a, sizeof(T), true, __builtin_return_address(0));                                              \
        __atomic_compare_exchange_n(a, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);              \
        return expected;                                                                                      \
    }

// Defined after the macro that uses it, which works because expansion happens only at the uses
// below. The result is the value before the operation: adding 5 to 7 stores 12 and returns 7. nand
// stores ~(a & v), so 6 and 3 in 8 bits leave 253.
#define QIRCU_TSAN_FETCH(bits, T, op)                                        \
    extern "C" T __tsan_atomic##bits##_fetch_##op(volatile T* a, T v, int) { \
        atomic(a, sizeof(T), true, __builtin_return_address(0));             \
        return __atomic_fetch_##op(a, v, __ATOMIC_SEQ_CST);                  \
    }

// The types are unsigned, so sums wrap: adding 1 to an 8-bit 255 stores 0. Each compare-exchange
// is reported as a write before its outcome is known, so a failed one counts too. The _val form
// returns the old value either way: on failure the builtin puts the current value in `expected`,
// and on success the two were already equal.
QIRCU_TSAN_ATOMIC(8, std::uint8_t)
QIRCU_TSAN_ATOMIC(16, std::uint16_t)
QIRCU_TSAN_ATOMIC(32, std::uint32_t)
QIRCU_TSAN_ATOMIC(64, std::uint64_t)
#undef QIRCU_TSAN_ATOMIC
#undef QIRCU_TSAN_FETCH
