// The barrier check (synccheck): where each device thread of a block waits,
// so that a block whose threads cannot all go on, or whose threads complete
// one __syncthreads at different calls, is reported thread by thread.
#ifndef QIRCU_HOSTRT_CHECK_SYNC_HPP
#define QIRCU_HOSTRT_CHECK_SYNC_HPP

#include "checks.hpp"
#include "qircu_hostrt.hpp"

#include <vector>

namespace qircu_hostrt {

enum class wait_kind : unsigned char { barrier, warp, condition };

// Device thread `thread` (flat index) of the block run `block` waits at
// `kind`, called from `site` (a return address in the kernel) and, for a
// barrier or __syncwarp, from the source line it gave (entering_barrier).
void note_wait(const void* block, unsigned int thread, wait_kind kind, const void* site);
// The block's threads cannot go on: reports each one's wait, or its return
// (`exited`: a mask of the lanes that returned, per warp).
void report_stuck_block(const void* block, dim3 shape, const std::vector<unsigned int>& exited);
// The barrier completes with `last` arriving from `site` and the block's
// other threads waiting (waiters, in order of arrival) or returned (`exited`,
// as above): when they called it from different source lines, a report, and
// the launch fails.
void check_barrier_sites(const void* block, dim3 shape, unsigned int last, const void* site,
                         const unsigned int* waiters, unsigned int waiter_count,
                         const std::vector<unsigned int>& exited);
// The barrier completes as the last thread that has not reached it returns:
// false, after a report, when its waiters called it from different lines.
bool waiting_barrier_sites_agree(const void* block, dim3 shape, const unsigned int* waiters,
                                 unsigned int waiter_count, const std::vector<unsigned int>& exited);

}  // namespace qircu_hostrt

#endif
