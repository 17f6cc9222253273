// Guarded allocations and the reports of faults in them. An allocation keeps
// the alignment device memory has here (512 bytes, textures need it): its
// size rounded up to that ends where its guard page starts, and the bytes
// between its end and the guard (fewer than 512) hold a pattern that every
// launch is checked against afterwards; so do the bytes between the guard
// page below it and its start (less than a page). So an access beyond the
// rounding or that lead faults at once, in the device thread that made it; a
// write into them is found when its launch ends, without the thread; a read
// of them is not seen. A fault in the loop over a block's threads, whose
// threadIdx need not follow them, has the block run again one call per
// thread, and that run's fault is reported.
#include "check_memory.hpp"

#include "check_names.hpp"
#include "checks.hpp"
#include "qircu_hostrt_device.hpp"
#include "state.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// AddressSanitizer's, when the program was built with it (the runtime need not be).
extern "C" void __asan_set_error_report_callback(void (*callback)(const char*)) __attribute__((weak));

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

constexpr std::size_t body_alignment = 512;
constexpr unsigned char tail_pattern = 0xfd;
// Freed allocations kept inaccessible before the oldest is unmapped: use
// after free is seen while the memory is this recent. Each takes a mapping of
// its own, and a process has some 65000 of them.
constexpr std::size_t quarantine_bytes = std::size_t(1) << 30;
constexpr std::size_t quarantine_allocations = 4096;

struct guarded_allocation {
    std::uintptr_t start;  // of the allocation; its mapping begins at the key
    std::size_t bytes;     // asked for
    std::size_t mapping_bytes;
    std::size_t lead_bytes;  // between the lower guard page and the start
    const void* made_by;
    const void* freed_by = nullptr;
    bool freed = false;
};

struct guard_registry {
    std::mutex mutex;
    std::map<std::uintptr_t, guarded_allocation> by_mapping;
    std::map<std::uintptr_t, std::uintptr_t> mapping_of_start;  // live ones
    std::deque<std::uintptr_t> quarantine;                      // freed mappings, oldest first
    std::size_t quarantined = 0;
};

// Set once the registry exists: the fault handler, which may interrupt a
// malloc, must not be the one to make it.
std::atomic<guard_registry*> made_registry{nullptr};

// A fault in a loop over a block's threads that names none: kept while the
// block runs again one call per thread, whose fault is the one reported.
struct unnamed_fault {
    std::uintptr_t address;
    const void* pc;
    bool write;
    bool pending;
};
__thread unnamed_fault fault_to_name = {0, nullptr, false, false};

guard_registry& registry() {
    static guard_registry& r = [] () -> guard_registry& {
        auto* made = new guard_registry;
        made_registry.store(made, std::memory_order_release);
        return *made;
    }();
    return r;
}

std::size_t page_bytes() {
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

std::string hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
    return text;
}

std::string device_thread_line() {
    char text[96];
    std::snprintf(text, sizeof text, "by thread (%u,%u,%u) in block (%u,%u,%u)", threadIdx.x, threadIdx.y, threadIdx.z,
                  blockIdx.x, blockIdx.y, blockIdx.z);
    return text + (" of kernel " + running_kernel_name());
}

// ", <verb> at <site>", or nothing when the site is unknown.
std::string where(const char* verb, const void* site) {
    return site == nullptr ? std::string() : std::string(", ") + verb + " " + describe_caller(site);
}

// Where `address` lies against the allocation: before its start, after its
// end, or inside it once freed.
std::string against(std::uintptr_t address, const guarded_allocation& a) {
    const std::string allocation =
        "the " + std::to_string(a.bytes) + "-byte allocation at " + hex(a.start) + where("made", a.made_by);
    if (address < a.start)
        return "Address " + hex(address) + " is " + std::to_string(a.start - address) + " bytes before the start of " +
               allocation;
    if (!a.freed || address >= a.start + a.bytes)
        return "Address " + hex(address) + " is " + std::to_string(address - (a.start + a.bytes)) +
               " bytes after the end of " + allocation;
    return "Address " + hex(address) + " is " + std::to_string(address - a.start) + " bytes inside " + allocation +
           where("since freed", a.freed_by);
}

}  // namespace

void* guarded_memory(std::size_t bytes) {
    if (!check_on(check::memory) || tool_owns_faults || RUNNING_ON_VALGRIND) return nullptr;
    const std::size_t page = page_bytes();
    const std::size_t body = (bytes + body_alignment - 1) / body_alignment * body_alignment;
    const std::size_t mapping_bytes = (body + page - 1) / page * page + 2 * page;
    void* mapping = mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return nullptr;
    const auto base = reinterpret_cast<std::uintptr_t>(mapping);
    mprotect(reinterpret_cast<void*>(base), page, PROT_NONE);
    mprotect(reinterpret_cast<void*>(base + mapping_bytes - page), page, PROT_NONE);
    const std::uintptr_t start = base + mapping_bytes - page - body;
    std::memset(reinterpret_cast<void*>(base + page), tail_pattern, start - (base + page));
    std::memset(reinterpret_cast<void*>(start + bytes), tail_pattern, body - bytes);
    const void* made_by = user_caller(nullptr);
    guard_registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.by_mapping[base] = guarded_allocation{start, bytes, mapping_bytes, start - (base + page), made_by};
    r.mapping_of_start[start] = base;
    return reinterpret_cast<void*>(start);
}

bool release_guarded_memory(void* p) {
    guard_registry& r = registry();
    const void* freed_by = user_caller(nullptr);
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto live = r.mapping_of_start.find(reinterpret_cast<std::uintptr_t>(p));
    if (live == r.mapping_of_start.end()) return false;
    guarded_allocation& a = r.by_mapping.at(live->second);
    void* mapping = reinterpret_cast<void*>(live->second);
    // The pages go back to the system; the addresses stay taken.
    madvise(mapping, a.mapping_bytes, MADV_DONTNEED);
    mprotect(mapping, a.mapping_bytes, PROT_NONE);
    a.freed = true;
    a.freed_by = freed_by;
    r.quarantine.push_back(live->second);
    r.quarantined += a.mapping_bytes;
    r.mapping_of_start.erase(live);
    while (r.quarantined > quarantine_bytes || r.quarantine.size() > quarantine_allocations) {
        const auto oldest = r.by_mapping.find(r.quarantine.front());
        r.quarantine.pop_front();
        r.quarantined -= oldest->second.mapping_bytes;
        munmap(reinterpret_cast<void*>(oldest->first), oldest->second.mapping_bytes);
        r.by_mapping.erase(oldest);
    }
    return true;
}

namespace {

// The guarded allocation whose mapping holds `address`, or null; with the
// registry's lock held.
const guarded_allocation* mapping_at(guard_registry& r, std::uintptr_t address) {
    auto it = r.by_mapping.upper_bound(address);
    if (it == r.by_mapping.begin()) return nullptr;
    --it;
    return address < it->first + it->second.mapping_bytes ? &it->second : nullptr;
}

std::string fault_head(bool write, const void* pc) {
    return std::string("Invalid __global__ ") + (write ? "write" : "read") + "\n    " + describe_caller(pc);
}

}  // namespace

bool report_memory_fault(const void* address, const void* context) {
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    guard_registry* made = made_registry.load(std::memory_order_acquire);
    if (made == nullptr) return false;
    std::string report;
    {
        guard_registry& r = *made;
        std::lock_guard<std::mutex> lock(r.mutex);
        const guarded_allocation* hit = mapping_at(r, a);
        if (hit == nullptr) return false;
        const auto* uc = static_cast<const ucontext_t*>(context);
        const bool write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
        const auto* pc = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
        if (run_block_again_thread_by_thread()) {
            fault_to_name = unnamed_fault{a, pc, write, true};
            return true;
        }
        fault_to_name.pending = false;
        report = fault_head(write, pc) + "\n    " + device_thread_line() + "\n    " + against(a, *hit);
    }
    report_check_error(report);
    return true;
}

bool report_unnamed_memory_fault() {
    if (!fault_to_name.pending) return false;
    const unnamed_fault fault = fault_to_name;
    fault_to_name.pending = false;
    char block[64];
    std::snprintf(block, sizeof block, "(%u,%u,%u)", blockIdx.x, blockIdx.y, blockIdx.z);
    std::string report = fault_head(fault.write, fault.pc) + "\n    by a thread in block " + block + " of kernel " +
                         running_kernel_name() + ", not found again when its threads ran one by one";
    {
        guard_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (const guarded_allocation* hit = mapping_at(r, fault.address)) report += "\n    " + against(fault.address, *hit);
    }
    report_check_error(report);
    return true;
}

bool memory_faults_run_again() {
    return !tool_owns_faults && !RUNNING_ON_VALGRIND && __asan_set_error_report_callback == nullptr;
}

cudaError_t checked_free(cudaError_t result, const void* p) {
    if (result != cudaErrorInvalidValue || p == nullptr || !check_on(check::memory)) return result;
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    std::string what = "no device allocation starts there";
    {
        guard_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.by_mapping.upper_bound(a);
        if (it != r.by_mapping.begin()) {
            --it;
            const guarded_allocation& g = it->second;
            if (a >= it->first && a < it->first + g.mapping_bytes) {
                if (g.freed && a == g.start)
                    what = "the " + std::to_string(g.bytes) + "-byte allocation there was freed already" +
                           where("made", g.made_by) + where("freed", g.freed_by);
                else if (a > g.start && a < g.start + g.bytes)
                    what = "it is " + std::to_string(a - g.start) + " bytes inside the " + std::to_string(g.bytes) +
                           "-byte allocation at " + hex(g.start) + where("made", g.made_by);
            }
        }
    }
    const void* caller = user_caller(nullptr);
    report_check_error("Invalid cudaFree of " + hex(a) + ": " + what +
                       (caller != nullptr ? "\n    " + describe_caller(caller) : std::string()));
    return result;
}

void check_guard_zones(const device_thread_body& kernel) {
    std::vector<std::string> reports;
    {
        guard_registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        for (const auto& live : r.mapping_of_start) {
            const guarded_allocation& a = r.by_mapping.at(live.second);
            const std::size_t tail_bytes = (a.bytes + body_alignment - 1) / body_alignment * body_alignment - a.bytes;
            // Each zone's lowest written byte: of a write just before the start, its first.
            const std::uintptr_t zones[][2] = {{a.start - a.lead_bytes, a.start},
                                               {a.start + a.bytes, a.start + a.bytes + tail_bytes}};
            for (const auto& zone : zones) {
                auto* bytes = reinterpret_cast<unsigned char*>(zone[0]);
                const std::size_t size = zone[1] - zone[0];
                std::size_t k = 0;
                while (k < size && bytes[k] == tail_pattern) ++k;
                if (k == size) continue;
                reports.push_back("Invalid __global__ write, found when kernel " + kernel_name(kernel) +
                                  " ended\n    " + against(zone[0] + k, a));
                std::memset(bytes, tail_pattern, size);
            }
        }
    }
    for (const std::string& report : reports) report_check_error(report);
    if (!reports.empty()) note_launch_failure(cudaErrorLaunchFailure);
}

void leave_memory_fault(int signal) {
    // The thread leaves the handler by a jump, not a return: the signal must
    // not stay blocked.
    sigset_t this_signal;
    sigemptyset(&this_signal);
    sigaddset(&this_signal, signal);
    pthread_sigmask(SIG_UNBLOCK, &this_signal, nullptr);
    abandon_device_thread(cudaErrorLaunchFailure);
}

namespace {

void on_asan_report(const char*) {
    if (!in_device_code()) return;
    std::fprintf(stderr, "========= In device code, %s\n", device_thread_line().c_str());
}

}  // namespace

void prepare_memory_check() {
    if (__asan_set_error_report_callback == nullptr) return;
    static std::once_flag registered;
    std::call_once(registered, [] { __asan_set_error_report_callback(on_asan_report); });
}

}  // namespace qircu_hostrt
