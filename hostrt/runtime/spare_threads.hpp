// CPU threads of their own for grids that must not share one: a grid launched
// from device code (its __shared__ variables and built-in indices are
// per-CPU-thread storage), and each block of a cooperative grid (all resident
// at once, waiting for each other at grid barriers).
#ifndef QIRCU_HOSTRT_SPARE_THREADS_HPP
#define QIRCU_HOSTRT_SPARE_THREADS_HPP

namespace qircu_hostrt {

// A job for spare threads: work(context, index) runs on one of them.
struct spare_job {
    void (*work)(void* context, unsigned int index);
    void* context;
};

// Runs job.work(job.context, i) for every i in [0, count), each on a spare CPU
// thread of its own, and returns when all have returned. The threads are kept
// for later calls; false when the threads could not be started (nothing ran).
bool run_on_spare_threads(unsigned int count, spare_job job);

}  // namespace qircu_hostrt

#endif
