// Warp operations: exchanges among a warp's lanes (shuffles, votes, matches,
// reductions) and convergence (which lanes reach a site together).
#include "block.hpp"
#include "check_race.hpp"
#include "check_sync.hpp"
#include "qircu_hostrt_cooperative_groups.hpp"
#include "state.hpp"
#include "tuning.hpp"
#include "warp_lanes.hpp"

#include <cstdint>
#include <vector>

namespace qircu_hostrt {

// What wmma's mma_sync gathers its warp's operands in (qircu_hostrt_wmma.hpp):
// its vector's own bookkeeping, written by whichever lane first needs more,
// stays out of the race check's sight here, as the hardware's is.
double* wmma_exchange_storage(unsigned int doubles) {
    static thread_local std::vector<double> exchange;
    if (exchange.size() < 32u * doubles) exchange.resize(32u * doubles);
    return exchange.data();
}

// The lanes of warp w that wait to learn which lanes reached their site
// (coalesced_threads) learn it once every live lane of the warp has stopped:
// those that stopped at the same site are the group. Some lane asks.
void settle_converging_lanes(block_run& b, unsigned int w) {
    block_storage& s = b.storage;
    unsigned int& converging = s.warp_converging[w];
    device_thread* warp = &s.threads[32 * w];
    const unsigned int live = lanes_of_warp(b, w) & ~s.warp_exited[w];
    for (unsigned int k = 0; k < 32; ++k)
        if ((live >> k & 1u) && warp[k].state != thread_state::at_warp && !waits_at_barrier(b, warp[k]) &&
            warp[k].state != thread_state::at_condition)
            return;
    while (converging != 0) {
        const device_thread& first = warp[__builtin_ctz(converging)];
        unsigned int group = 0;
        for (unsigned int k = 0; k < 32; ++k)
            if ((converging >> k & 1u) && warp[k].value == first.value && warp[k].parameter == first.parameter)
                group |= 1u << k;
        converging &= ~group;
        for (unsigned int k = 0; k < 32; ++k) {
            if (!(group >> k & 1u)) continue;
            warp[k].received = group;
            if (32 * w + k == running_thread(b))
                warp[k].state = thread_state::ready;  // the caller goes on without waiting
            else
                make_ready(b, 32 * w + k);
        }
    }
}

namespace {

// The warp operation of the lanes of `group` (all waiting) completes: each
// receives its result, and all but `caller` (who goes on) are made ready.
void complete_warp_operation(block_run& b, unsigned int w, unsigned int group, unsigned int caller) {
    device_thread* warp = &b.storage.threads[32 * w];
    if (check_on(check::race) && group != 0 && warp[__builtin_ctz(group)].kind == warp_kind::sync)
        race_warp_synced(w);
    unsigned long long values[32] = {};
    for (unsigned int k = 0; k < 32; ++k)
        if (group >> k & 1u) values[k] = warp[k].value;
    for (unsigned int k = 0; k < 32; ++k)
        if (group >> k & 1u)
            warp[k].received =
                lane_result(warp[k].kind, values, group, warp[k].group, k, warp[k].parameter, warp[k].width);
    b.storage.warp_waiting[w] &= ~group;
    for (unsigned int k = 0; k < 32; ++k)
        if ((group >> k & 1u) && k != caller) make_ready(b, 32 * w + k);
}

}  // namespace

void settle_warp_operations(block_run& b, unsigned int w) {
    const device_thread* warp = &b.storage.threads[32 * w];
    const unsigned int& waiting = b.storage.warp_waiting[w];
    for (unsigned int pending = waiting; pending != 0;) {
        const unsigned int k = static_cast<unsigned int>(__builtin_ctz(pending));
        const unsigned int live = warp[k].group & ~b.storage.warp_exited[w];
        pending &= ~(1u << k);
        if ((waiting & live) != live) continue;
        complete_warp_operation(b, w, live, 32);
        pending &= waiting;
    }
}

unsigned long long warp_collective(warp_kind kind, unsigned int mask, unsigned long long value, int parameter,
                                   int width) {
    block_run* running = running_block;
    if (running == nullptr) return kind == warp_kind::ballot ? (value != 0 ? mask & 1u : 0u) : value;
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    abandon_on_deferred_fault();
    prepare_sync_state(b);
    const unsigned int self = running_thread(b);
    const unsigned int w = self / 32;
    const unsigned int lane = self % 32;
    device_thread* warp = &b.storage.threads[32 * w];
    device_thread& me = warp[lane];
    // A warp that spins in warp operations lets the block's other warps run.
    if (++me.warp_polls == tuning::warp_polls_before_yield) {
        me.warp_polls = 0;
        yield_device_thread();
    }
    const unsigned int group = (mask & lanes_of_warp(b, w)) | (1u << lane);
    me.kind = kind;
    me.group = group;
    me.value = value;
    me.parameter = parameter;
    me.width = width;
    unsigned int& waiting = b.storage.warp_waiting[w];
    waiting |= 1u << lane;
    // Lanes that have returned neither hold the others up nor take part.
    const unsigned int live = group & ~exited_lanes(b, w);
    if ((waiting & live) == live) {
        complete_warp_operation(b, w, live, lane);
    } else {
        me.state = thread_state::at_warp;
        settle_convergence(b, w);
        if (check_on(check::sync)) note_wait(&b, self, wait_kind::warp, __builtin_return_address(0));
        wait(b);
    }
    return me.received;
}

unsigned int converged_lanes(const char* site_file, int site_line) {
    block_run* running = running_block;
    if (running == nullptr) return 1u;
    block_run& b = *running;
    if (b.scheduler_finished) throw block_abandoned{};
    abandon_on_deferred_fault();
    prepare_sync_state(b);
    // Which lanes arrive here is known once the others have all stopped.
    if (!b.cooperative) become_cooperative(b);
    const unsigned int self = running_thread(b);
    device_thread& me = b.storage.threads[self];
    me.value = reinterpret_cast<std::uintptr_t>(site_file);
    me.parameter = site_line;
    me.state = thread_state::at_warp;
    b.storage.warp_converging[self / 32] |= 1u << (self % 32);
    settle_convergence(b, self / 32);
    if (me.state != thread_state::ready) wait(b);
    return me.received;
}

unsigned int active_lanes() {
    const block_run* running = running_block;
    if (running == nullptr) return 1u;
    const block_run& b = *running;
    const unsigned int w = running_thread(b) / 32;
    const unsigned int lane = running_thread(b) % 32;
    const unsigned int lanes = lanes_of_warp(b, w);
    if (!b.cooperative) return lanes & ~((1u << lane) - 1u);  // the earlier lanes have returned
    return lanes & ~b.storage.warp_exited[w];
}

}  // namespace qircu_hostrt
