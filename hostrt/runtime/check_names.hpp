// The names the checks' reports give: the kernel a device thread runs, and
// the static __shared__ variable at a byte of the program's thread-local
// storage, read from the program's own symbol table.
#ifndef QIRCU_HOSTRT_CHECK_NAMES_HPP
#define QIRCU_HOSTRT_CHECK_NAMES_HPP

#include "qircu_hostrt_launch.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qircu_hostrt {

// The body the calling CPU thread runs device threads of (launch.cpp), or
// null outside device code.
const device_thread_body* running_body();

// The kernel as a report names it: as its launch site wrote it, or, known by
// address, by its symbol demangled without the parameter list.
std::string kernel_name(const device_thread_body& body);
// The kernel of the running device thread; "" outside device code.
std::string running_kernel_name();

// The static __shared__ variable (a thread_local variable of the program)
// that holds byte `offset` of the program's thread-local storage block, as
// "variable <name>, byte <k>"; "" when the symbol table does not say.
std::string shared_variable_at(std::size_t offset);

// The calling CPU thread's block of the program's thread-local storage,
// [low, high): its static __shared__ variables.
struct tls_block {
    std::uintptr_t low = 0, high = 0;
};
tls_block program_tls_block();

// The gap between the program's thread-local variables that holds byte
// `offset` of its block, which no variable holds: [begin, end), and the
// variables below and above it as reports name them ("" where there is
// none), with their sizes.
struct tls_gap {
    std::size_t begin = 0, end = 0;
    std::string below, above;
    std::size_t below_size = 0, above_size = 0;
};
tls_gap tls_gap_at(std::size_t offset);

// A byte per byte of the thread-local block up to the end of its last
// variable, 1 where a variable lies: *bytes of them. Null when the program
// has no full symbol table.
const unsigned char* tls_coverage(std::size_t* bytes);

// Whether this CPU thread is reading the program's symbol table: the library
// code that does it may be the program's instrumented copy, whose accesses
// the checks must pass over rather than come back in.
bool reading_program_symbols();

}  // namespace qircu_hostrt

#endif
