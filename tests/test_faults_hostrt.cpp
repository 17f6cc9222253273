// Faults in device code on the CPU stand-in, reported as a GPU reports them: a
// failing assert, __trap and a stack overflow fail their launch with the
// device's error, wherever the device thread runs (alone, on the CPU thread's
// own stack, on a fiber, in a grid launched from device code), and the runtime
// goes on. Outside device code, assert and faults behave as without it.
#undef NDEBUG
#include "qircu_test_support.hpp"
#include "runtime_usable.hpp"
#include "qircu_hostrt_control.hpp"
#include "zarovedo2.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <cassert>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool tool_owns_faults = true;
#else
constexpr bool tool_owns_faults = false;
#endif

#define SKIP_WHERE_A_TOOL_OWNS_FAULTS()                                                                      \
    if (tool_owns_faults || RUNNING_ON_VALGRIND)                                                             \
    GTEST_SKIP() << "the sanitizer or valgrind owns SIGSEGV and reports a stack overflow itself"

class DeviceFaults : public ::testing::Test {
protected:
    void SetUp() override { qircu_hostrt::reset(); }
    void TearDown() override { qircu_hostrt::reset(); }
};

// What stdout and stderr receive while f runs, in the order they receive it.
template <typename F>
std::string captured_output(F f) {
    return qircu_test::capture_output(f, true);
}

using qircu_test::double_kf;

// The launch failed with err, reported once by the last error and once by the
// next synchronisation; then the runtime launches, copies and synchronises cleanly.
void expect_failed_once_then_usable(cudaError_t err) {
    EXPECT_EQ(cudaPeekAtLastError(), err);
    EXPECT_EQ(cudaDeviceSynchronize(), err);
    EXPECT_EQ(cudaGetLastError(), err);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    qircu_test::expect_runtime_usable();
}

// Where the faulting device thread runs.
struct placement {
    const char* name;
    dim3 grid, block;
    uint3 faulting_block, faulting_thread;
    bool after_barrier;  // the fault comes after a barrier, on a fiber
    bool in_child_grid;  // in a grid of this shape launched by a lone device thread
};

const placement placements[] = {
    {"a lone device thread", dim3(1), dim3(1), {0, 0, 0}, {0, 0, 0}, false, false},
    {"a block on the CPU thread's own stack", dim3(1), dim3(64), {0, 0, 0}, {5, 0, 0}, false, false},
    {"a block in a grid of many", dim3(16), dim3(32), {11, 0, 0}, {31, 0, 0}, false, false},
    {"a fiber after a barrier", dim3(4), dim3(64), {2, 0, 0}, {40, 0, 0}, true, false},
    {"the first thread to wait, after a barrier", dim3(4), dim3(64), {1, 0, 0}, {0, 0, 0}, true, false},
    {"three-dimensional indices", dim3(2, 2, 1), dim3(4, 2, 2), {1, 1, 0}, {3, 1, 1}, false, false},
    {"a grid launched from device code", dim3(4), dim3(32), {3, 0, 0}, {7, 0, 0}, true, true},
};

__device__ bool is_faulting(const placement& p) {
    return blockIdx.x == p.faulting_block.x && blockIdx.y == p.faulting_block.y && blockIdx.z == p.faulting_block.z &&
           threadIdx.x == p.faulting_thread.x && threadIdx.y == p.faulting_thread.y &&
           threadIdx.z == p.faulting_thread.z;
}

enum class fault_kind { assertion, trap, unbounded_recursion };

// Recurses `depth` frames deep (not a tail call, so each frame stays).
__device__ int descend(volatile char* caller, int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    frame[sizeof frame - 1] = caller[0];
    if (depth == 0) return frame[0];
    return descend(frame, depth - 1) + frame[sizeof frame - 1];
}

// Traps from a frame that must not be unwound.
__device__ void trap_without_unwinding() noexcept { __trap(); }

constexpr unsigned int assert_line = __LINE__ + 6;  // the assert in faulting_kf
__global__ void faulting_kf(placement p, fault_kind kind) {
    if (p.after_barrier) __syncthreads();
    if (is_faulting(p)) {
        std::printf("printed before the fault ");  // no newline: only a flush writes it out
        if (kind == fault_kind::assertion) {
            assert(kind != fault_kind::assertion);
        } else if (kind == fault_kind::trap) {
            trap_without_unwinding();
        } else {
            volatile char top = 0;
            descend(&top, 1 << 30);
        }
    }
}

__global__ void launching_kf(placement p, fault_kind kind) { QIRCU_LAUNCH(faulting_kf, p.grid, p.block, p, kind); }

void launch_fault(const placement& p, fault_kind kind) {
    if (p.in_child_grid)
        QIRCU_LAUNCH(launching_kf, 1, 1, p, kind);
    else
        QIRCU_LAUNCH(faulting_kf, p.grid, p.block, p, kind);
}

// How the compiler names the anonymous namespace in a function's signature.
#ifdef __clang__
#define QIRCU_TEST_ANONYMOUS_NAMESPACE "(anonymous namespace)"
#else
#define QIRCU_TEST_ANONYMOUS_NAMESPACE "{anonymous}"
#endif

std::string cuda_assert_message(const placement& p) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s:%u: void " QIRCU_TEST_ANONYMOUS_NAMESPACE "::faulting_kf(placement, fault_kind): block: [%u,%u,%u], thread: "
                  "[%u,%u,%u] Assertion `kind != fault_kind::assertion` failed.\n",
                  __FILE__, assert_line, p.faulting_block.x, p.faulting_block.y, p.faulting_block.z,
                  p.faulting_thread.x, p.faulting_thread.y, p.faulting_thread.z);
    return text;
}

TEST_F(DeviceFaults, FailingAssertPrintsTheDevicesMessageAfterTheKernelsOutputAndFailsTheLaunch) {
    for (const placement& p : placements) {
        SCOPED_TRACE(p.name);
        const std::string output = captured_output([&] { launch_fault(p, fault_kind::assertion); });
        EXPECT_EQ(output, "printed before the fault " + cuda_assert_message(p));
        expect_failed_once_then_usable(cudaErrorAssert);
    }
}

TEST_F(DeviceFaults, TrapFailsTheLaunchWithAnIllegalInstructionWithoutUnwinding) {
    for (const placement& p : placements) {
        SCOPED_TRACE(p.name);
        const std::string output = captured_output([&] { launch_fault(p, fault_kind::trap); });
        // The thread stopped at once; its output stays where it was.
        EXPECT_EQ(output, "printed before the fault ");
        expect_failed_once_then_usable(cudaErrorIllegalInstruction);
    }
}

TEST_F(DeviceFaults, StackOverflowFailsTheLaunchWithAHardwareStackError) {
    SKIP_WHERE_A_TOOL_OWNS_FAULTS();
    for (const placement& p : placements) {
        SCOPED_TRACE(p.name);
        captured_output([&] { launch_fault(p, fault_kind::unbounded_recursion); });
        expect_failed_once_then_usable(cudaErrorHardwareStackError);
    }
}

// Thread 0 waits at the barrier on the CPU thread's own stack; thread 1 then
// recurses on a fiber.
__global__ void deep_after_barrier_kf(int depth, int* results) {
    __syncthreads();
    volatile char top = 0;
    results[threadIdx.x] = descend(&top, depth);
}

TEST_F(DeviceFaults, LargerStackLimitLetsDeepRecursionThroughOnAFiber) {
    SKIP_WHERE_A_TOOL_OWNS_FAULTS();
    // About 1 MiB of frames: more than a fiber's default stack.
    const int depth = 1600;
    volatile char top = 0;
    const int expected = descend(&top, depth);
    std::vector<int> results(2, -1);
    QIRCU_LAUNCH(deep_after_barrier_kf, 1, 2, depth, results.data());
    expect_failed_once_then_usable(cudaErrorHardwareStackError);

    // A GPU reserves the stack limit for every thread it holds: room for that.
    qircu_hostrt::set_device_capacity(std::size_t(1) << 40);
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, std::size_t(4) << 20), cudaSuccess);
    QIRCU_LAUNCH(deep_after_barrier_kf, 1, 2, depth, results.data());
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(results, std::vector<int>(2, expected));

    // Back at the default, fibers get the smaller stack again.
    ASSERT_EQ(cudaDeviceSetLimit(cudaLimitStackSize, 1024), cudaSuccess);
    QIRCU_LAUNCH(deep_after_barrier_kf, 1, 2, depth, results.data());
    expect_failed_once_then_usable(cudaErrorHardwareStackError);
}

// Recurses without end, calling a C library function at every level: its
// frames reach deeper than the caller's, so the overflow hits inside it.
enum class library_call { malloc, printf };

__device__ void* volatile allocation_sink;
__device__ const char* volatile empty_format = "%.0s";

__device__ int descend_calling(library_call call, int depth) {
    if (depth == 1 << 30) return 0;
    if (call == library_call::malloc) {
        void* p = std::malloc(3000);  // above the thread cache: the arena's lock
        allocation_sink = p;
        std::free(p);
    } else {
        std::printf(empty_format, "");  // stdout's lock
    }
    volatile int here = depth;  // a frame per level: no loop in disguise
    const int below = descend_calling(call, depth + 1);
    return below + here;
}

__global__ void overflow_in_library_kf(library_call call, unsigned int recursing, int* out) {
    __syncthreads();
    if (threadIdx.x == recursing) out[0] = descend_calling(call, 0);
}

__global__ void allocate_and_print_kf(int* done) {
    void* p = std::malloc(3000);
    allocation_sink = p;
    std::free(p);
    if (threadIdx.x == 0 && blockIdx.x % 64 == 0) std::printf("%u ", blockIdx.x / 64);
    atomicAdd(done, 1);
}

TEST_F(DeviceFaults, StackOverflowInsideALibraryCallLeavesTheLibraryUsable) {
    SKIP_WHERE_A_TOOL_OWNS_FAULTS();
    for (const library_call call : {library_call::malloc, library_call::printf}) {
        SCOPED_TRACE(call == library_call::malloc ? "malloc" : "printf");
        int out = 0;
        // On a fiber: the call finishes on the stack's reserve, then the
        // thread is abandoned.
        captured_output([&] { QIRCU_LAUNCH(overflow_in_library_kf, 4, 2, call, 1u, &out); });
        expect_failed_once_then_usable(cudaErrorHardwareStackError);
        // Every CPU thread that runs blocks allocates and prints again.
        int done = 0;
        const std::string output = captured_output([&] {
            QIRCU_LAUNCH(allocate_and_print_kf, 256, 32, &done);
            EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
            std::printf("and the host");
        });
        EXPECT_EQ(done, 256 * 32);
        EXPECT_EQ(output.size(), std::string("0 1 2 3 and the host").size());
        EXPECT_EQ(output.substr(output.size() - 12), "and the host");
        void* p = std::malloc(3000);
        EXPECT_NE(p, nullptr);
        std::free(p);
    }
}

// How a launch in the table below ends.
enum class outcome { refused_geometry, refused_by_fault, thrown, trapped, asserted, hung, returned_early, overflowed,
                     child_failed };

__global__ void outcome_kf(outcome o, int* data) {
    const unsigned int t = threadIdx.x;
    if (o == outcome::returned_early && t % 3 == 0) return;
    if (o == outcome::hung && t == 5) {
        __syncwarp();
    } else {
        __syncthreads();
    }
    data[blockIdx.x * blockDim.x + t] = static_cast<int>(t);
    if (blockIdx.x != 1 || t != 40) return;
    if (o == outcome::thrown) throw std::runtime_error("thrown on a fiber");
    if (o == outcome::trapped) trap_without_unwinding();
    if (o == outcome::asserted) assert(o != outcome::asserted);
    if (o == outcome::overflowed) {
        volatile char top = 0;
        descend(&top, 1 << 30);
    }
}

__global__ void outcome_parent_kf(int* data) {
    __syncthreads();
    if (threadIdx.x == 3) QIRCU_LAUNCH(outcome_kf, 2, 64, outcome::trapped, data);
}

TEST_F(DeviceFaults, EveryLaunchOutcomeLeavesTheRuntimesMemorySound) {
    const struct {
        const char* name;
        outcome o;
        cudaError_t reported;
    } cases[] = {
        {"refused geometry", outcome::refused_geometry, cudaErrorInvalidConfiguration},
        {"refused by an injected fault", outcome::refused_by_fault, cudaErrorLaunchOutOfResources},
        {"a thread throws on a fiber", outcome::thrown, cudaErrorLaunchFailure},
        {"a thread traps on a fiber", outcome::trapped, cudaErrorIllegalInstruction},
        {"a thread asserts on a fiber", outcome::asserted, cudaErrorAssert},
        {"a block that can never go on", outcome::hung, cudaErrorLaunchFailure},
        {"threads return before the barrier", outcome::returned_early, cudaSuccess},
        {"a thread overflows its stack", outcome::overflowed, cudaErrorHardwareStackError},
        {"a child grid fails", outcome::child_failed, cudaErrorIllegalInstruction},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.o == outcome::overflowed && (tool_owns_faults || RUNNING_ON_VALGRIND)) continue;
        int* data = nullptr;
        int* managed = nullptr;
        ASSERT_EQ(cudaMalloc(&data, 3 * 64 * sizeof(int)), cudaSuccess);
        ASSERT_EQ(cudaMallocManaged(&managed, 100000 * sizeof(int)), cudaSuccess);
        captured_output([&] {
            if (c.o == outcome::refused_geometry) {
                QIRCU_LAUNCH(outcome_kf, 3, 2048, c.o, data);
            } else if (c.o == outcome::child_failed) {
                QIRCU_LAUNCH(outcome_parent_kf, 1, 8, data);
            } else {
                if (c.o == outcome::refused_by_fault)
                    qircu_hostrt::inject_fault(qircu_hostrt::runtime_call::launch, 1, cudaErrorLaunchOutOfResources);
                QIRCU_LAUNCH(outcome_kf, 3, 64, c.o, data);
            }
            cudaDeviceSynchronize();
        });
        EXPECT_EQ(cudaGetLastError(), c.reported);
        EXPECT_EQ(cudaFree(data), cudaSuccess);
        EXPECT_EQ(cudaFree(managed), cudaSuccess);
        EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
        qircu_test::expect_runtime_usable();
        ASSERT_EQ(cudaMalloc(&data, 1 << 20), cudaSuccess);
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(qircu_hostrt::live_allocations().count, 0u);
        qircu_test::expect_runtime_usable();
    }
}

__global__ void null_write_kf(int* volatile* target) { **target = 1; }

class FaultsOutsideDeviceCode : public DeviceFaults {
protected:
    void SetUp() override {
        DeviceFaults::SetUp();
        // The pool's workers are running: the child re-executes the test.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

TEST_F(FaultsOutsideDeviceCode, HostAssertStillAborts) {
    QIRCU_LAUNCH(double_kf, 1, 1, nullptr, 0);  // the stand-in is ready for device faults
    volatile int host_value = 1;
    EXPECT_DEATH(assert(host_value == 0), "Assertion `host_value == 0' failed");
}

TEST_F(FaultsOutsideDeviceCode, TrapInHostCodeAborts) { EXPECT_DEATH(__trap(), ""); }

TEST_F(FaultsOutsideDeviceCode, InvalidAccessInDeviceCodeStillKillsTheProcess) {
    SKIP_WHERE_A_TOOL_OWNS_FAULTS();
    int* volatile null_target = nullptr;
    EXPECT_EXIT(QIRCU_LAUNCH(null_write_kf, 1, 1, &null_target), ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(FaultsOutsideDeviceCode, StackOverflowInsideALibraryCallOnTheCPUThreadsOwnStackEndsTheProcess) {
    SKIP_WHERE_A_TOOL_OWNS_FAULTS();
    int out = 0;
    // A lone device thread runs on the launching thread's own stack: no reserve.
    EXPECT_EXIT(QIRCU_LAUNCH(overflow_in_library_kf, 1, 1, library_call::malloc, 0u, &out), ::testing::ExitedWithCode(1),
                "qircu_hostrt: device thread \\[0,0,0\\] of block \\[0,0,0\\] overflowed its stack inside a C library "
                "call, whose state cannot be recovered: the process ends \\(raise cudaLimitStackSize\\)");
}

}  // namespace
