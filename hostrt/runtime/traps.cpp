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
#include "check_memory.hpp"
#include "fiber.hpp"
#include "state.hpp"
#include "tuning.hpp"

#include <assert.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace qircu_hostrt {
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

void on_fault(int signal, siginfo_t* info, void* context) {
    // si_code > 0: raised by the CPU, not sent by kill or raise.
    if (info->si_code > 0 && in_device_code() && report_memory_fault(info->si_addr, context))
        leave_memory_fault(signal);
    if (info->si_code > 0 && in_device_code() && is_stack_overflow(info->si_addr)) {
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
