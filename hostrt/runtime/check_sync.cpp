// The barrier check's record of waits: per CPU thread, per block it runs (a
// launch from device code runs a child block inside its parent's), each
// device thread's latest wait. A thread that has not returned when its block
// cannot go on still waits at its latest one. Barriers are told apart by
// their source lines (the compiler may copy one call into several places),
// other waits are named by their return address.
#include "check_sync.hpp"

#include "check_names.hpp"
#include "qircu_hostrt_device.hpp"
#include "state.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qircu_hostrt {

__thread barrier_site entering_barrier = {nullptr, 0};

namespace {

struct wait_record {
    barrier_site line = {nullptr, 0};
    const void* site = nullptr;
    wait_kind kind = wait_kind::barrier;
};

struct block_waits {
    const void* block;
    std::vector<wait_record> threads;
};

thread_local std::vector<block_waits> waits_by_block;

std::vector<wait_record>& waits_of(const void* block) {
    for (block_waits& w : waits_by_block)
        if (w.block == block) return w.threads;
    waits_by_block.push_back(block_waits{block, {}});
    return waits_by_block.back().threads;
}

// The wait the calling device thread enters at `site`, with the barrier's line
// when it has one (taken: later waits set their own).
wait_record entering(wait_kind kind, const void* site) {
    const wait_record w{entering_barrier, site, kind};
    entering_barrier.file = nullptr;
    return w;
}

bool same_line(const wait_record& a, const wait_record& b) {
    if (a.line.file == nullptr || b.line.file == nullptr) return a.line.file == b.line.file && a.site == b.site;
    return a.line.line == b.line.line && std::strcmp(a.line.file, b.line.file) == 0;
}

std::string coordinates(unsigned int flat, dim3 shape) {
    char text[48];
    std::snprintf(text, sizeof text, "(%u,%u,%u)", flat % shape.x, flat / shape.x % shape.y,
                  flat / (shape.x * shape.y));
    return text;
}

const char* wait_name(wait_kind kind) {
    switch (kind) {
        case wait_kind::barrier:
            return "__syncthreads";
        case wait_kind::warp:
            return "a warp operation (__syncwarp, shuffle, vote or match)";
        case wait_kind::condition:
            return "a cuda::barrier or pipeline wait";
    }
    return "a wait";
}

std::string site_of(const wait_record& w) {
    if (w.line.file == nullptr) return describe_caller(w.site);
    return std::string("at ") + w.line.file + ":" + std::to_string(w.line.line);
}

// One line per run of consecutive threads in the same state: "thread
// (x,y,z) <state>" or "threads (x,y,z)..(x,y,z) <state>".
struct line_builder {
    dim3 shape;
    std::string lines;
    std::string what;
    unsigned int first = 0, last = 0;
    bool open = false;

    void add(unsigned int t, const std::string& doing) {
        if (open && doing == what && t == last + 1) {
            last = t;
            return;
        }
        flush();
        what = doing;
        first = last = t;
        open = true;
    }
    void flush() {
        if (!open) return;
        lines += first == last ? "\n    thread " + coordinates(first, shape)
                               : "\n    threads " + coordinates(first, shape) + ".." + coordinates(last, shape);
        lines += " " + what;
        open = false;
    }
};

std::string block_head(const char* what) {
    return std::string("Barrier error detected. ") + what + " in block (" + std::to_string(blockIdx.x) + "," +
           std::to_string(blockIdx.y) + "," + std::to_string(blockIdx.z) + ") of kernel " + running_kernel_name();
}

// True, or a report and false when the barrier's waiters (and `mine`, when
// given) called it from different lines.
bool same_barrier_lines(const void* block, dim3 shape, const wait_record* mine, unsigned int last,
                        const unsigned int* waiters, unsigned int waiter_count, const std::vector<unsigned int>& exited) {
    std::vector<wait_record>& threads = waits_of(block);
    const unsigned int size = shape.x * shape.y * shape.z;
    threads.resize(size);
    const wait_record first = mine != nullptr ? *mine : threads[waiters[0]];
    bool same = true;
    for (unsigned int k = 0; k < waiter_count && same; ++k) same = same_line(threads[waiters[k]], first);
    if (same) return true;
    if (mine != nullptr) threads[last] = *mine;
    line_builder lines{shape, {}, {}};
    for (unsigned int t = 0; t < size; ++t)
        lines.add(t, (exited[t / 32] >> (t % 32) & 1u) ? "returned" : "called it " + site_of(threads[t]));
    lines.flush();
    report_check_error(block_head("Threads reached one __syncthreads at different calls") + lines.lines);
    return false;
}

}  // namespace

void note_wait(const void* block, unsigned int thread, wait_kind kind, const void* site) {
    std::vector<wait_record>& threads = waits_of(block);
    if (threads.size() <= thread) threads.resize(thread + 1);
    threads[thread] = entering(kind, site);
}

void report_stuck_block(const void* block, dim3 shape, const std::vector<unsigned int>& exited) {
    std::vector<wait_record>& threads = waits_of(block);
    const unsigned int size = shape.x * shape.y * shape.z;
    threads.resize(size);
    line_builder lines{shape, {}, {}};
    for (unsigned int t = 0; t < size; ++t)
        lines.add(t, (exited[t / 32] >> (t % 32) & 1u)
                         ? "returned"
                         : std::string("waiting at ") + wait_name(threads[t].kind) + ", " + site_of(threads[t]));
    lines.flush();
    report_check_error(block_head("Divergent thread(s)") + lines.lines);
}

// The report's strings are gone before the thread is abandoned, which unwinds nothing.
void check_barrier_sites(const void* block, dim3 shape, unsigned int last, const void* site,
                         const unsigned int* waiters, unsigned int waiter_count,
                         const std::vector<unsigned int>& exited) {
    const wait_record mine = entering(wait_kind::barrier, site);
    if (!same_barrier_lines(block, shape, &mine, last, waiters, waiter_count, exited))
        abandon_device_thread(cudaErrorLaunchFailure);
}

bool waiting_barrier_sites_agree(const void* block, dim3 shape, const unsigned int* waiters,
                                 unsigned int waiter_count, const std::vector<unsigned int>& exited) {
    return waiter_count == 0 || same_barrier_lines(block, shape, nullptr, 0, waiters, waiter_count, exited);
}

}  // namespace qircu_hostrt
