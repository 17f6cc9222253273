/// @file
/// cuda::pipeline in the CPU stand-in: stages of asynchronous copies that
/// producers acquire and commit and consumers wait for and release, unified
/// or partitioned among a group's threads, with CUDA's names and meaning. What
/// <cuda/pipeline> names in the host backend.
///
/// Copies complete when issued; a consumer still waits until every producer of
/// its stage has committed, and a producer until every consumer has released
/// the stage it reuses.
#ifndef QIRCU_HOSTRT_PIPELINE_HPP
#define QIRCU_HOSTRT_PIPELINE_HPP

#include "qircu_hostrt_barrier.hpp"

#include <cstddef>
#include <cstdint>

namespace cuda {

/// A thread's part in a partitioned pipeline.
enum class pipeline_role : int {
    producer,  ///< acquires and commits stages
    consumer   ///< waits for and releases them
};

template <thread_scope Scope>
class pipeline;

}  // namespace cuda

namespace qircu_hostrt {
struct pipeline_access;
}  // namespace qircu_hostrt

namespace cuda {

/// What the threads of a pipeline share: `StagesCount` stages, each with the
/// commits and releases it has received so far, and who takes part.
template <thread_scope Scope, std::uint8_t StagesCount>
class pipeline_shared_state {
    static_assert(StagesCount >= 1, "a pipeline has at least one stage");

public:
    pipeline_shared_state() = default;
    pipeline_shared_state(const pipeline_shared_state&) = delete;
    pipeline_shared_state& operator=(const pipeline_shared_state&) = delete;

private:
    std::uint64_t committed_[StagesCount] = {};
    std::uint64_t released_[StagesCount] = {};
    std::size_t producers_ = 0;
    std::size_t consumers_ = 0;
    friend struct qircu_hostrt::pipeline_access;
};

/// One thread's view of a pipeline: the stage it acquires next as a producer
/// and the stage it waits for next as a consumer.
template <thread_scope Scope>
class pipeline {
public:
    pipeline(const pipeline&) = delete;
    pipeline& operator=(const pipeline&) = delete;
    /// Takes over the view that make_pipeline returned.
    pipeline(pipeline&&) = default;

    /// Waits until the next stage is free: every consumer has released it
    /// from its previous round.
    void producer_acquire() {
        if (stages_ == 0) return;
        const stage_wait w{released_ + head_ % stages_, head_ / stages_ * *consumers_};
        qircu_hostrt::wait_until(&stage_wait::reached, &w);
        qircu_hostrt::race_acquire(w.counter);
    }
    /// Commits the calling thread's copies to the current stage.
    void producer_commit() {
        if (stages_ != 0) {
            qircu_hostrt::race_release(committed_ + head_ % stages_);
            __atomic_fetch_add(committed_ + head_ % stages_, 1, __ATOMIC_RELAXED);
        }
        ++head_;
    }
    /// Waits until every producer has committed the oldest stage that the
    /// calling thread has not released.
    void consumer_wait() {
        if (stages_ == 0) return;
        const stage_wait w{committed_ + tail_ % stages_, (tail_ / stages_ + 1) * *producers_};
        qircu_hostrt::wait_until(&stage_wait::reached, &w);
        qircu_hostrt::race_acquire(w.counter);
    }
    /// Releases that stage for the producers to reuse.
    void consumer_release() {
        if (stages_ != 0) {
            qircu_hostrt::race_release(released_ + tail_ % stages_);
            __atomic_fetch_add(released_ + tail_ % stages_, 1, __ATOMIC_RELAXED);
        }
        ++tail_;
    }
    /// Leaves the pipeline; the copies it issued are complete already.
    bool quit() { return true; }

private:
    pipeline(std::uint64_t* committed, std::uint64_t* released, unsigned int stages, const std::size_t* producers,
             const std::size_t* consumers)
        : committed_(committed), released_(released), stages_(stages), producers_(producers), consumers_(consumers) {}

    // Waits until a counter of the shared state reaches its target.
    struct stage_wait {
        const std::uint64_t* counter;
        std::uint64_t target;
        static bool reached(const void* p) {
            const stage_wait& w = *static_cast<const stage_wait*>(p);
            return __atomic_load_n(w.counter, __ATOMIC_RELAXED) >= w.target;
        }
    };

    std::uint64_t* committed_;
    std::uint64_t* released_;
    unsigned int stages_;  // 0: the calling thread's own pipeline
    const std::size_t* producers_;
    const std::size_t* consumers_;
    std::uint64_t head_ = 0;
    std::uint64_t tail_ = 0;
    friend struct qircu_hostrt::pipeline_access;
};

}  // namespace cuda

namespace qircu_hostrt {

/// Makes pipelines and readies their shared state.
struct pipeline_access {
    /// The calling thread's own pipeline.
    static cuda::pipeline<cuda::thread_scope_thread> alone() {
        return cuda::pipeline<cuda::thread_scope_thread>(nullptr, nullptr, 0, nullptr, nullptr);
    }
    /// A thread's view of `state`, once one thread of `group` has readied it
    /// for `producers` and `consumers`. Every thread of the group calls it.
    template <typename Group, cuda::thread_scope Scope, std::uint8_t N>
    static cuda::pipeline<Scope> shared(const Group& group, cuda::pipeline_shared_state<Scope, N>* state,
                                        std::size_t producers, std::size_t consumers) {
        if (group.thread_rank() == 0) {
            for (std::uint8_t k = 0; k < N; ++k) state->committed_[k] = state->released_[k] = 0;
            state->producers_ = producers;
            state->consumers_ = consumers;
        }
        group.sync();
        return cuda::pipeline<Scope>(state->committed_, state->released_, N, &state->producers_,
                                     &state->consumers_);
    }
    /// As shared(), each thread of `group` telling its own role.
    template <typename Group, cuda::thread_scope Scope, std::uint8_t N>
    static cuda::pipeline<Scope> by_role(const Group& group, cuda::pipeline_shared_state<Scope, N>* state,
                                         cuda::pipeline_role role) {
        if (group.thread_rank() == 0) state->producers_ = 0;
        group.sync();
        __atomic_fetch_add(&state->producers_, role == cuda::pipeline_role::producer ? 1 : 0, __ATOMIC_RELAXED);
        group.sync();
        const std::size_t producers = state->producers_;
        group.sync();
        return shared(group, state, producers, group.num_threads() - producers);
    }
};

}  // namespace qircu_hostrt

namespace cuda {

/// The calling thread's own pipeline: it produces and consumes alone.
inline pipeline<thread_scope_thread> make_pipeline() { return qircu_hostrt::pipeline_access::alone(); }

/// A unified pipeline: every thread of `group` produces and consumes.
template <typename Group, thread_scope Scope, std::uint8_t StagesCount>
pipeline<Scope> make_pipeline(const Group& group, pipeline_shared_state<Scope, StagesCount>* shared_state) {
    const std::size_t n = group.num_threads();
    return qircu_hostrt::pipeline_access::shared(group, shared_state, n, n);
}

/// A partitioned pipeline: the first `producer_count` threads of `group` (by
/// rank) produce, the others consume.
template <typename Group, thread_scope Scope, std::uint8_t StagesCount>
pipeline<Scope> make_pipeline(const Group& group, pipeline_shared_state<Scope, StagesCount>* shared_state,
                              std::size_t producer_count) {
    return qircu_hostrt::pipeline_access::shared(group, shared_state, producer_count,
                                                 group.num_threads() - producer_count);
}

/// A partitioned pipeline: each thread of `group` tells its role.
template <typename Group, thread_scope Scope, std::uint8_t StagesCount>
pipeline<Scope> make_pipeline(const Group& group, pipeline_shared_state<Scope, StagesCount>* shared_state,
                              pipeline_role role) {
    return qircu_hostrt::pipeline_access::by_role(group, shared_state, role);
}

///@{
/// Copies `size` bytes (a byte count or an aligned_size_t) from src to dst in
/// the stage the calling producer has acquired: alone, or shared among the
/// threads of `group`. The copy is complete when the call returns.
template <typename Shape, thread_scope Scope>
void memcpy_async(void* dst, const void* src, Shape size, pipeline<Scope>&) {
    std::memcpy(dst, src, static_cast<std::size_t>(size));
}
template <typename Group, typename Shape, thread_scope Scope>
void memcpy_async(const Group& group, void* dst, const void* src, Shape size, pipeline<Scope>&) {
    cooperative_groups::memcpy_async(group, dst, src, static_cast<std::size_t>(size));
}
///@}

/// Commits the calling thread's copies and has `bar` await them: they are
/// complete, so the barrier's phase needs nothing more.
template <thread_scope Scope, typename CompletionFunction>
void pipeline_producer_commit(pipeline<thread_scope_thread>& pipe, barrier<Scope, CompletionFunction>&) {
    pipe.producer_commit();
}

}  // namespace cuda

#endif
