// Faults in device code, reported as a GPU reports them: __trap, a failing
// assert and a stack overflow abandon the device thread at once and fail its
// launch with the device's error, and the process goes on.
//
// A stack overflow is a SIGSEGV (or SIGBUS) in the guard region below the
// stack the device thread runs on. Its handler runs on an alternate signal
// stack, as the faulting stack has no room left; any other fault is left to
// the handler installed before the stand-in's, or kills the process as usual.
// Under AddressSanitizer and ThreadSanitizer (and valgrind) the tool owns
// SIGSEGV and reports an overflow itself.
//
// Abandoning a thread in the middle of a C library call would leave the
// call's locks held (malloc's arena, stdio's stream lock): the next call
// deadlocks. An overflow whose instruction lies in a C or C++ runtime library
// therefore lets the call finish on the reserve at the top of the fiber's
// guard region, and the thread is abandoned at its next barrier, warp
// operation or return. Where there is no reserve left (or none: the CPU
// thread's own stack) the process ends with a message instead.
#include "check_memory.hpp"
#include "checks.hpp"
#include "fiber.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <assert.h>
#include <dlfcn.h>
#include <link.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

// Where a library call that overflowed its fiber's stack returns to: it
// aligns the stack for a call and abandons the device thread.
asm(R"(
    .text
    .p2align 4
    .globl qircu_hostrt_overflow_return
    .hidden qircu_hostrt_overflow_return
    .type qircu_hostrt_overflow_return, @function
qircu_hostrt_overflow_return:
    .cfi_startproc
    .cfi_undefined rip
    andq $-16, %rsp
    callq qircu_hostrt_abandon_overflowed
    ud2
    .cfi_endproc
    .size qircu_hostrt_overflow_return, .-qircu_hostrt_overflow_return
)");
extern "C" void qircu_hostrt_overflow_return();
extern "C" [[noreturn]] __attribute__((used, visibility("hidden"))) void qircu_hostrt_abandon_overflowed() {
    qircu_hostrt::abandon_device_thread(cudaErrorHardwareStackError);
}

namespace qircu_hostrt {

__thread cudaError_t deferred_device_fault = cudaSuccess;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool tool_owns_faults = true;
#else
constexpr bool tool_owns_faults = false;
#endif

bool faults_are_caught() { return !tool_owns_faults && !RUNNING_ON_VALGRIND; }

// The alternate signal stack that the stand-in gave the calling CPU thread,
// unmapped when the thread exits.
struct signal_stack {
    void* mapping = nullptr;
    std::size_t bytes = 0;
    signal_stack() = default;
    signal_stack(const signal_stack&) = delete;
    signal_stack& operator=(const signal_stack&) = delete;
    ~signal_stack() {
        if (mapping == nullptr) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, bytes);
    }
};

thread_local bool signals_prepared = false;
thread_local signal_stack alternate_stack;
// The CPU thread's own stack: its lowest usable byte, and how far below it a
// fault counts as its overflow.
thread_local const char* own_stack_low = nullptr;
thread_local std::size_t own_guard_bytes = 0;

struct sigaction handler_before_segv;
struct sigaction handler_before_bus;

bool is_stack_overflow(const void* address) {
    const char* a = static_cast<const char*>(address);
    const fiber::guard_region guard = fiber::running_stack_guard();
    if (guard.begin != nullptr) return a >= guard.begin && a < guard.end;
    return own_stack_low != nullptr && a < own_stack_low && a >= own_stack_low - own_guard_bytes;
}

// The code of the C and C++ runtime libraries, whose calls take locks, and
// that of every other loaded object (the program's); found before the first
// fault, as the handler may not ask the loader.
struct code_range {
    std::uintptr_t begin, end;
};
struct code_ranges {
    code_range ranges[64];
    std::size_t count = 0;
    const code_range* find(std::uintptr_t pc) const {
        for (std::size_t k = 0; k < count; ++k)
            if (pc >= ranges[k].begin && pc < ranges[k].end) return &ranges[k];
        return nullptr;
    }
};
code_ranges library_code;
code_ranges program_code;

bool is_runtime_library(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    for (const char* prefix : {"libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "ld-linux", "libpthread.so"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

int note_code(dl_phdr_info* info, std::size_t, void*) {
    code_ranges& into =
        info->dlpi_name != nullptr && is_runtime_library(info->dlpi_name) ? library_code : program_code;
    for (int k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        if (into.count == sizeof into.ranges / sizeof into.ranges[0]) return 0;
        const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        into.ranges[into.count++] = code_range{begin, begin + segment.p_memsz};
    }
    return 0;
}

std::uintptr_t register_of(const void* context, int r) {
    return static_cast<std::uintptr_t>(static_cast<const ucontext_t*>(context)->uc_mcontext.gregs[r]);
}

// The unwinding of the faulting thread's frames, outward from the fault: the
// slot holding the return address of the outermost library frame, through
// which the library call returns into the program.
struct return_search {
    std::uintptr_t fault_pc;
    bool reached_fault = false;
    void** slot = nullptr;
};

_Unwind_Reason_Code visit_frame(_Unwind_Context* frame, void* argument) {
    return_search& search = *static_cast<return_search*>(argument);
    int before_instruction = 0;
    const std::uintptr_t ip = _Unwind_GetIPInfo(frame, &before_instruction);
    if (!search.reached_fault) {
        // The handler's frames and the signal frame come first.
        search.reached_fault = ip == search.fault_pc;
        return _URC_NO_REASON;
    }
    if (library_code.find(ip) != nullptr) return _URC_NO_REASON;
    // The frame address handed over with a return address is its callee's:
    // the return address lies just below it.
    auto** slot = reinterpret_cast<void**>(_Unwind_GetCFA(frame) - sizeof(void*));
    if (program_code.find(ip) != nullptr && reinterpret_cast<std::uintptr_t>(*slot) == ip) search.slot = slot;
    return _URC_NORMAL_STOP;
}

// Null when the frames cannot be followed to the program's code.
void** library_call_return(const void* context) {
    return_search search{register_of(context, REG_RIP)};
    _Unwind_Backtrace(&visit_frame, &search);
    return search.slot;
}

// Appends `text`, or `value` in decimal, to the message at `end`.
char* append(char* end, const char* text) {
    while (*text != '\0') *end++ = *text++;
    return end;
}
char* append(char* end, unsigned int value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *end++ = digits[--n];
    return end;
}
char* append(char* end, uint3 index) {
    end = append(end, "[");
    end = append(end, index.x);
    end = append(end, ",");
    end = append(end, index.y);
    end = append(end, ",");
    end = append(end, index.z);
    return append(end, "]");
}

// No stdio and no exit handlers: the call that overflowed may hold their locks.
[[noreturn]] void end_process_after_library_overflow() {
    char message[256];
    char* end = append(message, "qircu_hostrt: device thread ");
    end = append(end, threadIdx);
    end = append(end, " of block ");
    end = append(end, blockIdx);
    end = append(end, " overflowed its stack inside a C library call, whose state cannot be recovered: the process "
                      "ends (raise cudaLimitStackSize)\n");
    const ssize_t written = write(STDERR_FILENO, message, static_cast<std::size_t>(end - message));
    (void)written;
    _exit(EXIT_FAILURE);
}

void on_fault(int signal, siginfo_t* info, void* context) {
    // si_code > 0: raised by the CPU, not sent by kill or raise.
    // Only under the memory check: its lookup takes a lock, which a fault
    // inside a C library call must not.
    if (info->si_code > 0 && in_device_code() && check_on(check::memory) &&
        report_memory_fault(info->si_addr, context))
        leave_memory_fault(signal);
    if (info->si_code > 0 && in_device_code() && is_stack_overflow(info->si_addr)) {
        if (library_code.find(register_of(context, REG_RIP)) != nullptr) {
            // The faulting instruction runs again on return, on the reserve;
            // the call then returns into the abandoning of its thread.
            if (!fiber::open_running_reserve()) end_process_after_library_overflow();
            if (void** slot = library_call_return(context))
                *slot = reinterpret_cast<void*>(&qircu_hostrt_overflow_return);
            else
                deferred_device_fault = cudaErrorHardwareStackError;
            return;
        }
        // The thread leaves the handler by a jump, not a return: the signal
        // must not stay blocked.
        sigset_t this_signal;
        sigemptyset(&this_signal);
        sigaddset(&this_signal, signal);
        pthread_sigmask(SIG_UNBLOCK, &this_signal, nullptr);
        abandon_device_thread(cudaErrorHardwareStackError);
    }
    const struct sigaction& before = signal == SIGSEGV ? handler_before_segv : handler_before_bus;
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
        return;
    }
    // The faulting instruction runs again on return and, with the default
    // disposition back, kills the process as it would have without the stand-in.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
}

void install_fault_handler() {
    dl_iterate_phdr(&note_code, nullptr);
    struct sigaction mine {};
    mine.sa_sigaction = &on_fault;
    mine.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGSEGV, &mine, &handler_before_segv);
    sigaction(SIGBUS, &mine, &handler_before_bus);
}

void give_thread_signal_stack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // the program's own
    const std::size_t bytes =
        std::max<std::size_t>(tuning::signal_stack_bytes, static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)));
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    stack_t mine{};
    mine.ss_sp = mapping;
    mine.ss_size = bytes;
    if (sigaltstack(&mine, nullptr) != 0) {
        munmap(mapping, bytes);
        return;
    }
    alternate_stack.mapping = mapping;
    alternate_stack.bytes = bytes;
}

void find_own_stack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    std::size_t size = 0, guard = 0;
    if (pthread_attr_getstack(&attributes, &low, &size) == 0 && pthread_attr_getguardsize(&attributes, &guard) == 0) {
        own_stack_low = static_cast<const char*>(low);
        own_guard_bytes = std::max(guard, tuning::stack_guard_bytes);
    }
    pthread_attr_destroy(&attributes);
}

using assert_fail_function = void (*)(const char*, const char*, unsigned int, const char*);

// glibc's __assert_fail: its message, then abort.
[[noreturn]] void host_assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) {
    const auto next = reinterpret_cast<assert_fail_function>(dlsym(RTLD_NEXT, "__assert_fail"));
    if (next != nullptr) next(assertion, file, line, function);
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, file, line, function,
                 assertion);
    std::abort();
}

}  // namespace

void prepare_device_thread_signals() {
    if (signals_prepared) return;
    signals_prepared = true;
    if (!faults_are_caught()) return;
    static std::once_flag installed;
    std::call_once(installed, &install_fault_handler);
    give_thread_signal_stack();
    find_own_stack();
}

void device_fault(cudaError_t err) {
    // A trap instruction in host code ends the process.
    if (!in_device_code()) std::abort();
    abandon_device_thread(err);
}

}  // namespace qircu_hostrt

// Every assert of the program comes here. In device code it reports as the
// device does and fails the launch with cudaErrorAssert; elsewhere it is glibc's.
extern "C" void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    if (!qircu_hostrt::in_device_code()) qircu_hostrt::host_assert_fail(assertion, file, line, function);
    // What the kernel printed comes first, even when stdout is a pipe.
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n", file, line,
                 function, blockIdx.x, blockIdx.y, blockIdx.z, threadIdx.x, threadIdx.y, threadIdx.z, assertion);
    qircu_hostrt::abandon_device_thread(cudaErrorAssert);
}
