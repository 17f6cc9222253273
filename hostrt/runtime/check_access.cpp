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
// Set while the check's own code runs: what it calls may be instrumented
// code (the program's copies of inline library functions), which must not
// come back into it.
thread_local bool checking = false;

std::string hex(std::uintptr_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", static_cast<std::size_t>(value));
    return text;
}

void report(const char* space, bool write, std::size_t bytes, const void* pc, const std::string& where) {
    char thread[96];
    std::snprintf(thread, sizeof thread, "by thread (%u,%u,%u) in block (%u,%u,%u)", threadIdx.x, threadIdx.y,
                  threadIdx.z, blockIdx.x, blockIdx.y, blockIdx.z);
    report_check_error(std::string("Invalid ") + space + (write ? " write" : " read") + " of size " +
                       std::to_string(bytes) + " bytes\n    " + describe_caller(pc) + "\n    " + thread +
                       " of kernel " + running_kernel_name() + "\n    " + where);
}

std::string misaligned(std::uintptr_t address) { return "Address " + hex(address) + " is misaligned"; }

// "the 5-byte __shared__ variable s"
std::string variable(const std::string& name, std::size_t bytes) {
    return "the " + std::to_string(bytes) + "-byte __shared__ variable " + name;
}

// How far byte `offset` of the thread-local block lies from the variables
// around its gap `g`: after the end of the one below, unless the one above
// is nearer.
std::string outside(std::uintptr_t address, std::size_t offset, const tls_gap& g) {
    const std::string head = "Address " + hex(address) + " is out of bounds, ";
    const bool below = !g.below.empty();
    const bool above = !g.above.empty();
    if (above && (!below || g.end - offset < offset - g.begin))
        return head + std::to_string(g.end - offset) + " bytes before the start of " + variable(g.above, g.above_size);
    if (below)
        return head + std::to_string(offset - g.begin) + " bytes after the end of " + variable(g.below, g.below_size);
    return head + "outside every __shared__ variable";
}

// The faults, out of line: the check runs at every access of device code,
// in frames that must stay as small as the instrumented code's own (a
// device thread near the end of its stack must overflow where it would
// without the check).
struct access {
    std::uintptr_t address;
    std::size_t bytes;
    bool write;
    const void* pc;
};

// Reports the access, `where` saying what its address is, and abandons the
// device thread, which never returns: the report's strings are gone by then.
template <typename Where>
[[noreturn]] void fault(const access& x, const char* space, cudaError_t error, const Where& where) {
    report(space, x.write, x.bytes, x.pc, where());
    checking = false;
    abandon_device_thread(error);
}

[[noreturn, gnu::noinline, gnu::cold]] void dynamic_fault(const access& x, const block_run& b, bool bad_alignment) {
    const auto low = reinterpret_cast<std::uintptr_t>(b.dynamic_shared);
    if (bad_alignment)
        fault(x, "__shared__", cudaErrorMisalignedAddress, [&] {
            return misaligned(x.address) + ", dynamic shared memory, byte " + std::to_string(x.address - low);
        });
    fault(x, "__shared__", cudaErrorLaunchFailure, [&] {
        const std::uintptr_t end = low + b.dynamic_bytes;
        return "Address " + hex(x.address) + " is out of bounds, " +
               std::to_string(x.address >= end ? x.address - end : 0) + " bytes after the end of the " +
               std::to_string(b.dynamic_bytes) + "-byte dynamic shared memory at " + hex(low);
    });
}

[[noreturn, gnu::noinline, gnu::cold]] void static_misaligned(const access& x) {
    fault(x, "__shared__", cudaErrorMisalignedAddress, [&] {
        const std::string place = shared_variable_at(x.address - statics.block.low);
        return misaligned(x.address) + (place.empty() ? "" : ", __shared__ " + place);
    });
}

// Byte `at` of the access lies in no static variable.
[[noreturn, gnu::noinline, gnu::cold]] void static_outside(const access& x, std::uintptr_t at) {
    fault(x, "__shared__", cudaErrorLaunchFailure, [&] {
        const std::size_t offset = at - statics.block.low;
        return outside(at, offset, tls_gap_at(offset));
    });
}

[[noreturn, gnu::noinline, gnu::cold]] void misaligned_elsewhere(const access& x) {
    const fiber::stack_range stack = fiber::running_stack();
    const auto* p = reinterpret_cast<const char*>(x.address);
    fault(x, p >= stack.low && p < stack.high ? "__local__" : "__global__", cudaErrorMisalignedAddress,
          [&] { return misaligned(x.address); });
}

bool in_variable(std::size_t offset) {
    return statics.covered == nullptr || (offset < statics.covered_bytes && statics.covered[offset] != 0);
}

void check_unguarded(const access& x, bool aligned) {
    const std::size_t unit = std::min<std::size_t>(x.bytes, 8);
    const bool bad_alignment = aligned && (x.address & (unit - 1)) != 0;
    // A running block is device code: most accesses are settled before
    // asking whether host code made them.
    if (const block_run* b = running_block) {
        const auto low = reinterpret_cast<std::uintptr_t>(b->dynamic_shared);
        const std::size_t room = b->storage.shared.size() * sizeof(std::max_align_t);
        if (x.address >= low && x.address < low + room) {
            if (bad_alignment || x.address + x.bytes > low + b->dynamic_bytes) dynamic_fault(x, *b, bad_alignment);
            return;
        }
    }
    if (!statics.known) {
        if (!in_device_code()) return;
        statics.block = program_tls_block();
        statics.covered = tls_coverage(&statics.covered_bytes);
        statics.known = true;
    }
    if (x.address >= statics.block.low && x.address < statics.block.high + static_room_bytes) {
        if (!in_device_code()) return;
        if (bad_alignment) static_misaligned(x);
        const std::size_t offset = x.address - statics.block.low;
        if (!in_variable(offset)) static_outside(x, x.address);
        if (!in_variable(offset + x.bytes - 1)) static_outside(x, x.address + x.bytes - 1);
        return;
    }
    if (bad_alignment && in_device_code()) misaligned_elsewhere(x);
}

}  // namespace

void check_access(const void* address, std::size_t bytes, bool write, bool aligned, const void* pc) {
    if (bytes == 0 || checking) return;
    checking = true;
    check_unguarded(access{reinterpret_cast<std::uintptr_t>(address), bytes, write, pc}, aligned);
    checking = false;
}

}  // namespace qircu_hostrt
