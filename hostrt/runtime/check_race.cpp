// The race check's shadow, per CPU thread for the block it runs. Static
// __shared__ variables are the program's thread_local storage here, so the
// static range is the program's TLS block; dynamic shared memory is the
// block's own.
#include "check_race.hpp"

#include "check_names.hpp"
#include "checks.hpp"
#include "qircu_hostrt_device.hpp"
#include "state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace qircu_hostrt {
namespace {

// A mark is packed so that a cell of three fits a cache line: the shadow
// of a block's shared memory is read and written at every access, and its
// size is most of what the check costs. A block has at most 1024 threads.
constexpr unsigned int thread_bits = 11;
constexpr unsigned int nobody = (1u << thread_bits) - 1;

// What an access left: the thread; the block's barrier count then, its
// warp's (modulo 2^21: accesses exactly a multiple of 2^21 __syncwarp apart,
// with no block barrier between, would count as unordered) and the thread's
// own clock; and the instruction.
struct access_mark {
    std::uint32_t who = nobody;  // the thread, and the warp's count above it
    std::uint32_t epoch = 0;
    std::uint32_t clock = 0;
    std::uint32_t pc_low = 0, pc_high = 0;

    static access_mark of(unsigned int thread, unsigned int epoch, unsigned int warp_epoch, unsigned int clock,
                          const void* pc) {
        const auto address = reinterpret_cast<std::uintptr_t>(pc);
        return access_mark{thread | warp_epoch << thread_bits, epoch, clock, static_cast<std::uint32_t>(address),
                           static_cast<std::uint32_t>(std::uint64_t(address) >> 32)};
    }
    unsigned int thread() const { return who & nobody; }
    // Comparable with a warp's count as warp_count() gives it.
    unsigned int warp_epoch() const { return who >> thread_bits; }
    const void* pc() const {
        return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(std::uint64_t(pc_high) << 32 | pc_low));
    }
};

unsigned int warp_count(unsigned int epoch) { return epoch & ((1u << (32 - thread_bits)) - 1); }

// The marks of a byte, or of a word of four whose bytes were last accessed
// alike.
constexpr std::uint32_t split_bit = 1u << 31;
struct alignas(64) cell_shadow {
    access_mark writer;
    access_mark readers[2];  // two different threads: any third differs from one
    // The block it describes (older ones are empty) and, for a word, whether
    // it split: its bytes' own cells hold its marks.
    std::uint32_t tag = 0;
    unsigned int block() const { return tag & ~split_bit; }
    bool split() const { return (tag & split_bit) != 0; }
};
static_assert(sizeof(cell_shadow) == 64, "a cell per cache line");

// The shadow of a range, a cell per word of four bytes, and a cell per byte
// for the words whose bytes were accessed apart (a byte or two at a time),
// made a page at a time where the blocks touch it: the static range is all
// of the program's thread-local storage. Accesses of whole words, most of
// them, keep to the word's cell.
class range_shadow {
public:
    static constexpr std::size_t word = 4;
    void cover(std::size_t bytes) {
        words_.resize((bytes + word * page - 1) / (word * page));
        bytes_.resize(words_.size() * word);
    }
    cell_shadow& word_at(std::size_t offset) { return at(words_, offset / word); }
    cell_shadow& byte_at(std::size_t offset) { return at(bytes_, offset); }
    // Forgets every mark, when the block numbers wrap.
    void clear() {
        for (std::unique_ptr<cell_shadow[]>& p : words_) p.reset();
        for (std::unique_ptr<cell_shadow[]>& p : bytes_) p.reset();
    }

private:
    static constexpr std::size_t page = 4096;
    using pages = std::vector<std::unique_ptr<cell_shadow[]>>;
    static cell_shadow& at(pages& of, std::size_t index) {
        std::unique_ptr<cell_shadow[]>& p = of[index / page];
        if (!p) p = std::make_unique<cell_shadow[]>(page);
        return p[index % page];
    }
    pages words_, bytes_;
};

// The shadow of the static range and of the dynamic shared memory, kept from
// block to block: a block starts with a new number rather than clearing it.
struct block_shadow {
    std::uintptr_t static_low = 0, static_high = 0;
    std::uintptr_t dynamic_low = 0, dynamic_high = 0;
    unsigned int block = 0;
    unsigned int epoch = 0;
    std::vector<unsigned int> warp_epochs;
    range_shadow static_bytes, dynamic_bytes;  // of the static range and of the dynamic shared memory
    std::size_t dynamic_covered = 0;
    // What orders some of the block's threads and not all: the stand-in's
    // synchronisation objects, as vector clocks. Each thread's own clock, what
    // it has acquired of every other's (made for this block when it first
    // acquires) and, per object, what its releases carried.
    std::vector<unsigned int> own_clocks;
    std::vector<std::vector<unsigned int>> seen_clocks;
    std::vector<unsigned int> seen_block;
    std::unordered_map<const void*, std::vector<unsigned int>> released;
};

// Each CPU thread's shadow, made when it first starts a block under the
// check; a plain pointer, which asks for no initialisation check on every
// access as a thread_local object would.
thread_local block_shadow* shadow = nullptr;
// Owns it, and forgets it when the CPU thread ends, before it is freed.
struct shadow_owner {
    std::unique_ptr<block_shadow> owned;
    ~shadow_owner() { shadow = nullptr; }
};
thread_local shadow_owner owned_shadow;
thread_local bool static_range_known = false;

void find_runtime_variables();

void find_static_range() {
    static_range_known = true;
    const tls_block block = program_tls_block();
    shadow->static_low = block.low;
    shadow->static_high = block.high;
    shadow->static_bytes.cover(shadow->static_high - shadow->static_low);
    find_runtime_variables();
}

struct reported_hazards {
    std::mutex mutex;
    std::set<std::tuple<const void*, const void*, int>> seen;  // each pair of instructions once
};

reported_hazards& reported() {
    static reported_hazards& r = *new reported_hazards;
    return r;
}

unsigned int flat_thread() { return threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z); }

std::string coordinates(unsigned int flat) {
    char text[48];
    std::snprintf(text, sizeof text, "(%u,%u,%u)", flat % blockDim.x, flat / blockDim.x % blockDim.y,
                  flat / (blockDim.x * blockDim.y));
    return text;
}

bool acquired_any(unsigned int thread) { return shadow->seen_block[thread] == shadow->block; }

// Whether `earlier` (by another thread) and an access by `thread` now are
// ordered: a barrier of the block, or of their warp, completed between them,
// or `thread` acquired an object after the earlier one released it.
bool ordered(const access_mark& earlier, unsigned int thread) {
    if (earlier.epoch != shadow->epoch) return true;
    if (earlier.thread() / 32 == thread / 32 && earlier.warp_epoch() != warp_count(shadow->warp_epochs[thread / 32]))
        return true;
    return acquired_any(thread) && shadow->seen_clocks[thread][earlier.thread()] >= earlier.clock;
}

// The runtime's own thread_local variables, which the inline code of launches
// and barriers writes for each device thread: their ranges, found once per
// CPU thread (each look-up of a thread_local is a call here).
struct variable_range {
    std::uintptr_t low, high;
};
thread_local variable_range runtime_variables[7];

void find_runtime_variables() {
    const auto range = [](const void* v, std::size_t bytes) {
        const auto low = reinterpret_cast<std::uintptr_t>(v);
        return variable_range{low, low + bytes};
    };
    const variable_range found[] = {
        range(&threadIdx, sizeof threadIdx),
        range(&blockIdx, sizeof blockIdx),
        range(&blockDim, sizeof blockDim),
        range(&gridDim, sizeof gridDim),
        range(&entering_barrier, sizeof entering_barrier),
        range(&polled_address, sizeof polled_address),
        range(&polls_left, sizeof polls_left),
    };
    std::copy(std::begin(found), std::end(found), runtime_variables);
}

bool runtime_variable(std::uintptr_t address) {
    for (const variable_range& v : runtime_variables)
        if (address >= v.low && address < v.high) return true;
    return false;
}

enum hazard_kind { read_after_write, write_after_read, write_after_write };

[[gnu::cold, gnu::noinline]] void report_hazard(hazard_kind kind, const access_mark& earlier, unsigned int thread, const void* pc,
                   std::uintptr_t address) {
    {
        reported_hazards& r = reported();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.seen.insert({earlier.pc(), pc, kind}).second) return;
    }
    static const char* const names[] = {"Read after write", "Write after read", "Write after write"};
    static const char* const verbs[][2] = {{"wrote", "read"}, {"read", "wrote"}, {"wrote", "wrote"}};
    const bool dynamic = address >= shadow->dynamic_low && address < shadow->dynamic_high;
    const std::size_t offset = address - (dynamic ? shadow->dynamic_low : shadow->static_low);
    std::string place = dynamic ? std::string() : shared_variable_at(offset);
    if (!place.empty())
        place = "__shared__ " + place;
    else
        place =
            std::string(dynamic ? "dynamic shared" : "static __shared__") + " memory, byte " + std::to_string(offset);
    report_check_error(std::string("Race reported: ") + names[kind] + " hazard in block (" +
                       std::to_string(blockIdx.x) + "," + std::to_string(blockIdx.y) + "," +
                       std::to_string(blockIdx.z) + ") of kernel " + running_kernel_name() + ", " + place +
                       "\n    thread " + coordinates(earlier.thread()) + " " + verbs[kind][0] + " it " +
                       describe_caller(earlier.pc()) + "\n    thread " + coordinates(thread) + " " + verbs[kind][1] +
                       " it " + describe_caller(pc) + ", no barrier between");
}

void access_cell(cell_shadow& s, std::uintptr_t address, bool write, unsigned int thread, const void* pc) {
    if (s.block() != shadow->block) s = cell_shadow{{}, {}, shadow->block};
    const access_mark now = access_mark::of(thread, shadow->epoch, warp_count(shadow->warp_epochs[thread / 32]),
                                            shadow->own_clocks[thread], pc);
    const unsigned int writer = s.writer.thread();
    if (writer != nobody && writer != thread && !ordered(s.writer, thread))
        report_hazard(write ? write_after_write : read_after_write, s.writer, thread, pc, address);
    if (!write) {
        for (access_mark& reader : s.readers) {
            const unsigned int by = reader.thread();
            if (by == thread || by == nobody || ordered(reader, thread)) {
                reader = now;
                break;
            }
        }
        return;
    }
    for (const access_mark& reader : s.readers) {
        const unsigned int by = reader.thread();
        if (by != nobody && by != thread && !ordered(reader, thread)) {
            report_hazard(write_after_read, reader, thread, pc, address);
            break;
        }
    }
    s.writer = now;
    s.readers[0] = s.readers[1] = access_mark{};
}

// An access to bytes [first, first + count) of the word at `offset` of a
// range that starts at `low`.
void access_word(range_shadow& marks, std::uintptr_t low, std::size_t offset, std::size_t first, std::size_t count,
                 bool write, unsigned int thread, const void* pc) {
    cell_shadow& w = marks.word_at(offset);
    if (w.block() != shadow->block) w = cell_shadow{{}, {}, shadow->block};
    const bool whole = count == range_shadow::word;
    if (whole && !w.split()) return access_cell(w, low + offset, write, thread, pc);
    if (!w.split()) {
        // Its bytes go their own ways from here: each starts with the word's marks.
        for (std::size_t k = 0; k < range_shadow::word; ++k) marks.byte_at(offset + k) = w;
        w.tag |= split_bit;
    }
    for (std::size_t k = first; k < first + count; ++k) access_cell(marks.byte_at(offset + k), low + offset + k, write, thread, pc);
    // A write of the whole word leaves its bytes alike again.
    if (whole && write) w = cell_shadow{marks.byte_at(offset).writer, {}, shadow->block};
}

}  // namespace

void race_block_started(const void* dynamic_shared, std::size_t dynamic_bytes) {
    if (shadow == nullptr) {
        owned_shadow.owned = std::make_unique<block_shadow>();
        shadow = owned_shadow.owned.get();
    }
    if (!static_range_known) find_static_range();
    shadow->dynamic_low = reinterpret_cast<std::uintptr_t>(dynamic_shared);
    shadow->dynamic_high = shadow->dynamic_low + dynamic_bytes;
    if (shadow->dynamic_covered < dynamic_bytes) {
        shadow->dynamic_bytes.cover(dynamic_bytes);
        shadow->dynamic_covered = dynamic_bytes;
    }
    if (++shadow->block == split_bit) {  // the numbers wrapped: old marks must not match
        shadow->static_bytes.clear();
        shadow->dynamic_bytes.clear();
        shadow->block = 1;
    }
    shadow->epoch = 0;
    const unsigned int threads = blockDim.x * blockDim.y * blockDim.z;
    shadow->warp_epochs.assign((threads + 31) / 32, 0);
    shadow->own_clocks.assign(threads, 1);
    if (shadow->seen_clocks.size() < threads) shadow->seen_clocks.resize(threads);
    shadow->seen_block.assign(threads, 0);
    shadow->released.clear();
}

void race_barrier_completed() {
    if (shadow != nullptr) ++shadow->epoch;
}

void race_warp_synced(unsigned int warp) {
    if (shadow != nullptr && warp < shadow->warp_epochs.size()) ++shadow->warp_epochs[warp];
}

namespace {

// The calling device thread's number, if the race check follows its block.
bool followed_thread(unsigned int& thread) {
    if (!check_on(check::race) || shadow == nullptr || !in_device_code()) return false;
    thread = flat_thread();
    return thread < shadow->own_clocks.size() && shadow->own_clocks.size() > 1;
}

void join(std::vector<unsigned int>& into, const std::vector<unsigned int>& from) {
    for (std::size_t k = 0; k < into.size(); ++k) into[k] = std::max(into[k], from[k]);
}

}  // namespace

void race_release(const void* object) {
    unsigned int thread;
    if (!followed_thread(thread)) return;
    std::vector<unsigned int>& carried = shadow->released[object];
    carried.resize(shadow->own_clocks.size());
    if (acquired_any(thread)) join(carried, shadow->seen_clocks[thread]);
    carried[thread] = std::max(carried[thread], shadow->own_clocks[thread]++);
}

void race_acquire(const void* object) {
    unsigned int thread;
    if (!followed_thread(thread)) return;
    const auto found = shadow->released.find(object);
    if (found == shadow->released.end()) return;
    std::vector<unsigned int>& seen = shadow->seen_clocks[thread];
    if (!acquired_any(thread)) {
        seen.assign(shadow->own_clocks.size(), 0);
        shadow->seen_block[thread] = shadow->block;
    }
    join(seen, found->second);
}

void race_access(const void* address, std::size_t bytes, bool write, const void* pc) {
    if (!check_on(check::race) || shadow == nullptr) return;
    // Most accesses are to other memory: the ranges first, the device thread's
    // state (more thread-local lookups) after.
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    const bool in_static = first >= shadow->static_low && first < shadow->static_high;
    const bool in_dynamic = first >= shadow->dynamic_low && first < shadow->dynamic_high;
    if (!in_static && !in_dynamic) return;
    if (in_static && runtime_variable(first)) return;
    // A lone device thread (a grid of one) has no block shadow, and no one to race with.
    if (!in_device_code() || blockDim.x * blockDim.y * blockDim.z == 1) return;
    const unsigned int thread = flat_thread();
    if (thread >= shadow->own_clocks.size()) return;  // a block that started with the check off
    const std::uintptr_t high = in_static ? shadow->static_high : shadow->dynamic_high;
    range_shadow& marks = in_static ? shadow->static_bytes : shadow->dynamic_bytes;
    const std::size_t offset = first - (in_static ? shadow->static_low : shadow->dynamic_low);
    const std::uintptr_t low = in_static ? shadow->static_low : shadow->dynamic_low;
    const std::size_t end = offset + std::min<std::size_t>(bytes, high - first);
    for (std::size_t at = offset; at < end;) {
        const std::size_t word = at - at % range_shadow::word;
        const std::size_t count = std::min(word + range_shadow::word, end) - at;
        access_word(marks, low, word, at - word, count, write, thread, pc);
        at += count;
    }
}

}  // namespace qircu_hostrt
