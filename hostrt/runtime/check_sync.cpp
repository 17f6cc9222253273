// The barrier check's record of waits: per CPU thread, per block it runs (a
// launch from device code runs a child block inside its parent's), each
// device thread's latest wait. A thread that has not returned when its block
// cannot go on still waits at its latest one.
#include "check_sync.hpp"

#include "qircu_hostrt_device.hpp"
#include "state.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qircu_hostrt {
namespace {

struct wait_record {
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
           std::to_string(blockIdx.y) + "," + std::to_string(blockIdx.z) + ")";
}

std::string waits_at(const wait_record& w) {
    return std::string("waiting at ") + wait_name(w.kind) + ", " + describe_caller(w.site);
}

}  // namespace

void note_wait(const void* block, unsigned int thread, wait_kind kind, const void* site) {
    std::vector<wait_record>& threads = waits_of(block);
    if (threads.size() <= thread) threads.resize(thread + 1);
    threads[thread] = wait_record{site, kind};
}

void report_stuck_block(const void* block, dim3 shape, const std::vector<unsigned int>& exited) {
    std::vector<wait_record>& threads = waits_of(block);
    const unsigned int size = shape.x * shape.y * shape.z;
    threads.resize(size);
    line_builder lines{shape, {}, {}};
    for (unsigned int t = 0; t < size; ++t)
        lines.add(t, (exited[t / 32] >> (t % 32) & 1u) ? "returned" : waits_at(threads[t]));
    lines.flush();
    report_check_error(block_head("Divergent thread(s)") + lines.lines);
}

namespace {

// True, or a report and false when the barrier's threads called it from different sites.
bool same_barrier_sites(const void* block, dim3 shape, unsigned int last, const void* site, const unsigned int* waiters,
                        unsigned int origin) {
    std::vector<wait_record>& threads = waits_of(block);
    const unsigned int size = shape.x * shape.y * shape.z;
    const void* first = last == origin ? nullptr : site;
    bool same = true;
    for (unsigned int k = 0; k + 1 < size && same; ++k) {
        if (waiters[k] == origin) continue;
        if (first == nullptr) first = threads[waiters[k]].site;
        same = threads[waiters[k]].site == first;
    }
    if (same) return true;
    threads.resize(size);
    threads[last] = wait_record{site, wait_kind::barrier};
    line_builder lines{shape, {}, {}};
    for (unsigned int t = 0; t < size; ++t)
        lines.add(t,
                  t == origin ? "called it in the block's first run" : "called it " + describe_caller(threads[t].site));
    lines.flush();
    report_check_error(block_head("Threads reached one __syncthreads at different calls") + lines.lines);
    return false;
}

}  // namespace

// The report's strings are gone before the thread is abandoned, which unwinds nothing.
void check_barrier_sites(const void* block, dim3 shape, unsigned int last, const void* site,
                         const unsigned int* waiters, unsigned int origin) {
    if (!same_barrier_sites(block, shape, last, site, waiters, origin)) abandon_device_thread(cudaErrorLaunchFailure);
}

}  // namespace qircu_hostrt
