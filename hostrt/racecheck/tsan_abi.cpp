// The entry points that code compiled with -fsanitize=thread calls, for the
// race check: plain accesses go to the shared-memory shadow, atomics are done
// here, the rest does nothing. Linked in place of ThreadSanitizer's runtime
// (qircu_racecheck), never together with it; this file itself is not
// instrumented.
#include "../runtime/check_race.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

inline void plain(const void* address, std::size_t bytes, bool write, const void* pc) {
    qircu_hostrt::race_access(address, bytes, write, pc);
}

}  // namespace

#define QIRCU_TSAN_ACCESS(size)                                                                                  \
    extern "C" void __tsan_read##size(void* a) { plain(a, size, false, __builtin_return_address(0)); }           \
    extern "C" void __tsan_write##size(void* a) { plain(a, size, true, __builtin_return_address(0)); }           \
    extern "C" void __tsan_unaligned_read##size(void* a) { plain(a, size, false, __builtin_return_address(0)); } \
    extern "C" void __tsan_unaligned_write##size(void* a) { plain(a, size, true, __builtin_return_address(0)); }

extern "C" void __tsan_read1(void* a) { plain(a, 1, false, __builtin_return_address(0)); }
extern "C" void __tsan_write1(void* a) { plain(a, 1, true, __builtin_return_address(0)); }
QIRCU_TSAN_ACCESS(2)
QIRCU_TSAN_ACCESS(4)
QIRCU_TSAN_ACCESS(8)
QIRCU_TSAN_ACCESS(16)
#undef QIRCU_TSAN_ACCESS

extern "C" void __tsan_read_range(void* a, std::size_t size) { plain(a, size, false, __builtin_return_address(0)); }
extern "C" void __tsan_write_range(void* a, std::size_t size) { plain(a, size, true, __builtin_return_address(0)); }
// clang's instrumentation calls these in place of the C library's.
extern "C" void* __tsan_memcpy(void* d, const void* s, std::size_t n) {
    plain(s, n, false, __builtin_return_address(0));
    plain(d, n, true, __builtin_return_address(0));
    return std::memcpy(d, s, n);
}
extern "C" void* __tsan_memmove(void* d, const void* s, std::size_t n) {
    plain(s, n, false, __builtin_return_address(0));
    plain(d, n, true, __builtin_return_address(0));
    return std::memmove(d, s, n);
}
extern "C" void* __tsan_memset(void* d, int c, std::size_t n) {
    plain(d, n, true, __builtin_return_address(0));
    return std::memset(d, c, n);
}
extern "C" void __tsan_init() {}
extern "C" void __tsan_func_entry(void*) {}
extern "C" void __tsan_func_exit() {}
extern "C" void __tsan_vptr_update(void**, void*) {}
extern "C" void __tsan_vptr_read(void**) {}
extern "C" void __tsan_atomic_thread_fence(int) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }
extern "C" void __tsan_atomic_signal_fence(int) { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

// Atomics, sequentially consistent whatever order they ask for; not the
// 16-byte ones, which need libatomic.
#define QIRCU_TSAN_FETCH(bits, T, op)                                        \
    extern "C" T __tsan_atomic##bits##_fetch_##op(volatile T* a, T v, int) { \
        return __atomic_fetch_##op(a, v, __ATOMIC_SEQ_CST);                  \
    }
#define QIRCU_TSAN_COMPARE_EXCHANGE(bits, T, strength, weak)                                                      \
    extern "C" int __tsan_atomic##bits##_compare_exchange_##strength(volatile T* a, T* expected, T v, int, int) { \
        return __atomic_compare_exchange_n(a, expected, v, weak, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);             \
    }
#define QIRCU_TSAN_ATOMIC(bits, T)                                                                                     \
    extern "C" T __tsan_atomic##bits##_load(const volatile T* a, int) { return __atomic_load_n(a, __ATOMIC_SEQ_CST); } \
    extern "C" void __tsan_atomic##bits##_store(volatile T* a, T v, int) { __atomic_store_n(a, v, __ATOMIC_SEQ_CST); } \
    extern "C" T __tsan_atomic##bits##_exchange(volatile T* a, T v, int) {                                             \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                                            \
    }                                                                                                                  \
    QIRCU_TSAN_FETCH(bits, T, add)                                                                                     \
    QIRCU_TSAN_FETCH(bits, T, sub)                                                                                     \
    QIRCU_TSAN_FETCH(bits, T, and)                                                                                     \
    QIRCU_TSAN_FETCH(bits, T, or)                                                                                      \
    QIRCU_TSAN_FETCH(bits, T, xor)                                                                                     \
    QIRCU_TSAN_FETCH(bits, T, nand)                                                                                    \
    QIRCU_TSAN_COMPARE_EXCHANGE(bits, T, strong, false)                                                                \
    QIRCU_TSAN_COMPARE_EXCHANGE(bits, T, weak, true)                                                                   \
    extern "C" T __tsan_atomic##bits##_compare_exchange_val(volatile T* a, T expected, T v, int, int) {                \
        __atomic_compare_exchange_n(a, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                       \
        return expected;                                                                                               \
    }

QIRCU_TSAN_ATOMIC(8, std::uint8_t)
QIRCU_TSAN_ATOMIC(16, std::uint16_t)
QIRCU_TSAN_ATOMIC(32, std::uint32_t)
QIRCU_TSAN_ATOMIC(64, std::uint64_t)
#undef QIRCU_TSAN_ATOMIC
#undef QIRCU_TSAN_COMPARE_EXCHANGE
#undef QIRCU_TSAN_FETCH
