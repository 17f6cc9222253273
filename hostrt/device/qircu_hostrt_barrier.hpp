/// @file
/// cuda::barrier in the CPU stand-in: a split arrive/wait barrier of an
/// expected number of threads, with CUDA's names and meaning, and
/// cuda::memcpy_async that the barrier tracks. What <cuda/barrier> names in the
/// host backend.
///
/// A block's threads share one CPU thread, so a thread that waits at a
/// barrier suspends until the phase it arrived in completes, and the block's
/// other threads run meanwhile. Asynchronous copies complete when issued.
#ifndef QIRCU_HOSTRT_BARRIER_HPP
#define QIRCU_HOSTRT_BARRIER_HPP

#include "qircu_hostrt_cooperative_groups.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qircu_hostrt {

/// Does nothing when a barrier's phase completes.
struct empty_completion {
    /// Nothing.
    void operator()() const noexcept {}
};

}  // namespace qircu_hostrt

namespace cuda {

/// The threads that a synchronisation object is shared among.
enum thread_scope {
    thread_scope_system = 0,  ///< every thread of the system, host threads too
    thread_scope_device = 1,  ///< the threads of one device
    thread_scope_block = 2,   ///< the threads of one block
    thread_scope_thread = 3   ///< the calling thread alone
};

/// A barrier that `expected` threads arrive at in each phase, completing the
/// phase (and calling the completion) when the last one arrives; arrival and
/// waiting are split, so a thread may work between them. In device code the
/// threads that arrive belong to one block, whatever the scope.
template <thread_scope Scope, typename CompletionFunction = qircu_hostrt::empty_completion>
class barrier {
public:
    /// The phase a thread arrived in, to wait for.
    class arrival_token {
    public:
        arrival_token() = default;

    private:
        explicit arrival_token(std::uint64_t phase) : phase_(phase) {}
        std::uint64_t phase_ = 0;
        friend class barrier;
    };

    /// Uninitialised, as a __shared__ barrier is until init().
    barrier() = default;
    /// Of `expected` threads, calling `completion` at the end of each phase.
    explicit barrier(std::ptrdiff_t expected, CompletionFunction completion = CompletionFunction())
        : completion_(completion) {
        reset(expected);
    }
    barrier(const barrier&) = delete;
    barrier& operator=(const barrier&) = delete;

    /// Arrives `update` times in the current phase and returns its token.
    [[nodiscard]] arrival_token arrive(std::ptrdiff_t update = 1) {
        qircu_hostrt::race_release(this);
        const std::uint64_t phase = phase_.load(std::memory_order_acquire);
        if (pending_.fetch_sub(update, std::memory_order_acq_rel) == update) {
            // The completion comes after every arrival and before every wait.
            qircu_hostrt::race_acquire(this);
            completion_();
            qircu_hostrt::race_release(this);
            pending_.store(expected_.load(std::memory_order_relaxed), std::memory_order_relaxed);
            phase_.store(phase + 1, std::memory_order_release);
        }
        return arrival_token(phase);
    }
    /// Waits until the phase of `token` has completed.
    void wait(arrival_token&& token) const {
        struct waiting {
            const barrier* self;
            std::uint64_t phase;
        } const w{this, token.phase_};
        qircu_hostrt::wait_until(
            [](const void* p) {
                const waiting& x = *static_cast<const waiting*>(p);
                return x.self->phase_.load(std::memory_order_acquire) != x.phase;
            },
            &w);
        qircu_hostrt::race_acquire(this);
    }
    /// Arrives and waits until the phase completes.
    void arrive_and_wait() { wait(arrive()); }
    /// Arrives, and leaves: later phases expect one thread fewer.
    void arrive_and_drop() {
        expected_.fetch_sub(1, std::memory_order_relaxed);
        (void)arrive();
    }
    /// The largest expected count.
    static constexpr std::ptrdiff_t max() noexcept { return PTRDIFF_MAX; }

    /// Readies `b` for `expected` threads per phase; one thread calls it
    /// before any arrives.
    friend void init(barrier* b, std::ptrdiff_t expected, CompletionFunction completion = CompletionFunction()) {
        b->completion_ = completion;
        b->reset(expected);
    }

private:
    void reset(std::ptrdiff_t expected) {
        expected_.store(expected, std::memory_order_relaxed);
        pending_.store(expected, std::memory_order_relaxed);
        phase_.store(0, std::memory_order_release);
    }

    std::atomic<std::ptrdiff_t> expected_{0};
    std::atomic<std::ptrdiff_t> pending_{0};
    std::atomic<std::uint64_t> phase_{0};
    CompletionFunction completion_{};
};

///@{
/// Copies `size` bytes (a byte count or an aligned_size_t) from src to dst;
/// `bar`'s current phase completes only after the copy, which here is done
/// when the call returns.
template <typename Shape, thread_scope Scope, typename CompletionFunction>
void memcpy_async(void* dst, const void* src, Shape size, barrier<Scope, CompletionFunction>&) {
    std::memcpy(dst, src, static_cast<std::size_t>(size));
}
template <typename Group, typename Shape, thread_scope Scope, typename CompletionFunction>
void memcpy_async(const Group& group, void* dst, const void* src, Shape size, barrier<Scope, CompletionFunction>&) {
    cooperative_groups::memcpy_async(group, dst, src, static_cast<std::size_t>(size));
}
///@}

}  // namespace cuda

#endif
