// Alignment and shared-memory bounds of instrumented accesses. The
// instrumentation calls its aligned entry points for any access the compiler
// takes to be aligned to its size or to 8 bytes, whichever is less: so a
// 16-byte access is held to 8 bytes, and one the compiler knows may be
// misaligned (a packed structure's member, a vector of a loop) is not held
// at all. Static __shared__ variables are the program's thread-local
// variables here: an access to its thread-local storage block (or just past
// its end, at the thread pointer) that lies in no variable of the symbol
// table is out of bounds; a map of the block's bytes, made once, tells. The
// dynamic shared memory has room after it under this check
// (tuning::shared_check_room_bytes), where an access past the launch's size
// lands.
#include "check_access.hpp"

#include "block.hpp"
#include "check_names.hpp"
#include "checks.hpp"
#include "fiber.hpp"
#include "qircu_hostrt_device.hpp"
#include "state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace qircu_hostrt {
namespace {

// Bytes past the end of the thread-local storage block still taken as an
// access to a __shared__ variable (the last one's) rather than to the C
// library's thread control block above it.
constexpr std::size_t static_room_bytes = 256;

struct static_shared {
    bool known = false;
    tls_block block;
    const unsigned char* covered = nullptr;  // tls_coverage's, or null
    std::size_t covered_bytes = 0;
};
thread_local static_shared statics;

std::string hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
    return text;
}

[[noreturn]] void report(const char* space, bool write, std::size_t bytes, const void* pc, const std::string& where,
                         cudaError_t error) {
    char thread[96];
    std::snprintf(thread, sizeof thread, "by thread (%u,%u,%u) in block (%u,%u,%u)", threadIdx.x, threadIdx.y,
                  threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z);
    report_check_error(std::string("Invalid ") + space + (write ? " write" : " read") + " of size " +
                       std::to_string(bytes) + " bytes\n    " + describe_caller(pc) + "\n    " + thread +
                       " of kernel " + running_kernel_name() + "\n    " + where);
    abandon_device_thread(error);
}

std::string misaligned(std::uintptr_t address) { return "Address " + hex(address) + " is misaligned"; }

// "the 5-byte __shared__ variable s"
std::string variable(const std::string& name, std::size_t bytes) {
    return "the " + std::to_string(bytes) + "-byte __shared__ variable " + name;
}

// How far byte `offset` of the thread-local block lies from the variables
// around the gap `e`: after the end of the one below, unless the one above
// is nearer.
std::string outside(std::uintptr_t address, std::size_t offset, const tls_extent& e) {
    const std::string head = "Address " + hex(address) + " is out of bounds, ";
    const bool below = !e.below.empty();
    const bool above = !e.above.empty();
    if (above && (!below || e.end - offset < offset - e.begin))
        return head + std::to_string(e.end - offset) + " bytes before the start of " + variable(e.above, e.above_size);
    if (below)
        return head + std::to_string(offset - e.begin) + " bytes after the end of " + variable(e.below, e.below_size);
    return head + "outside every __shared__ variable";
}

// In a variable of the thread-local block, or in a gap (described in *gap).
bool in_variable(std::size_t offset, tls_extent* gap) {
    if (statics.covered == nullptr || (offset < statics.covered_bytes && statics.covered[offset] != 0)) return true;
    *gap = tls_extent_at(offset);
    return false;
}

void check_static(std::uintptr_t a, std::size_t bytes, bool write, bool bad_alignment, const void* pc) {
    const std::size_t offset = a - statics.block.low;
    if (bad_alignment) {
        const std::string place = shared_variable_at(offset);
        report("__shared__", write, bytes, pc, misaligned(a) + (place.empty() ? "" : ", __shared__ " + place),
               cudaErrorMisalignedAddress);
    }
    tls_extent gap;
    if (!in_variable(offset, &gap))
        report("__shared__", write, bytes, pc, outside(a, offset, gap), cudaErrorLaunchFailure);
    const std::size_t last = offset + bytes - 1;
    if (bytes > 1 && !in_variable(last, &gap))
        report("__shared__", write, bytes, pc, outside(a + bytes - 1, last, gap), cudaErrorLaunchFailure);
}

}  // namespace

void check_access(const void* address, std::size_t bytes, bool write, bool aligned, const void* pc) {
    if (bytes == 0) return;
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    const std::size_t unit = std::min<std::size_t>(bytes, 8);
    const bool bad_alignment = aligned && (a & (unit - 1)) != 0;
    // A running block is device code: most accesses are settled before
    // asking whether host code made them.
    if (const block_run* b = running_block) {
        const auto low = reinterpret_cast<std::uintptr_t>(b->dynamic_shared);
        const std::size_t room = b->storage.shared.size() * sizeof(std::max_align_t);
        if (a >= low && a < low + room) {
            if (bad_alignment)
                report("__shared__", write, bytes, pc,
                       misaligned(a) + ", dynamic shared memory, byte " + std::to_string(a - low),
                       cudaErrorMisalignedAddress);
            const std::uintptr_t end = low + b->dynamic_bytes;
            if (a + bytes > end)
                report("__shared__", write, bytes, pc,
                       "Address " + hex(a) + " is out of bounds, " + std::to_string(a >= end ? a - end : 0) +
                           " bytes after the end of the " + std::to_string(b->dynamic_bytes) +
                           "-byte dynamic shared memory at " + hex(low),
                       cudaErrorLaunchFailure);
            return;
        }
    }
    if (!statics.known) {
        statics.block = program_tls_block();
        statics.covered = tls_coverage(&statics.covered_bytes);
        statics.known = true;
    }
    if (a >= statics.block.low && a < statics.block.high + static_room_bytes) {
        if (in_device_code()) check_static(a, bytes, write, bad_alignment, pc);
        return;
    }
    if (!bad_alignment || !in_device_code()) return;
    const fiber::stack_range stack = fiber::running_stack();
    const bool local = address >= static_cast<const void*>(stack.low) && address < static_cast<const void*>(stack.high);
    report(local ? "__local__" : "__global__", write, bytes, pc, misaligned(a), cudaErrorMisalignedAddress);
}

}  // namespace qircu_hostrt
