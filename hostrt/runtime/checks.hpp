// The checks that QIRCU_CHECK turns on (memcheck, racecheck, synccheck,
// initcheck, leak check) and where their reports go: standard error, in
// compute-sanitizer's form, and the record that the test controls read.
#ifndef QIRCU_HOSTRT_CHECKS_HPP
#define QIRCU_HOSTRT_CHECKS_HPP

#include <atomic>
#include <string>

namespace qircu_hostrt {

enum class check : unsigned int { memory = 1, race = 2, sync = 4, leak = 8, init = 16 };

// The checks a comma-separated list names (memory or memcheck, race or
// racecheck, sync or synccheck, init or initcheck, leak or leakcheck, all);
// an exitcode=N item sets *exit_code. Names it does not know go to *unknown,
// comma-separated.
unsigned int parse_checks(const char* list, int* exit_code, std::string* unknown);

// Whether QIRCU_CHECK names check `name` (in any of the names parse_checks
// knows, "initcheck" or "init").
bool check_requested(const char* name);

// The checks in force: QIRCU_CHECK's, or the test control's. A plain load,
// for the hooks on the runtime's fast paths.
extern std::atomic<unsigned int> enabled_check_bits;
inline unsigned int enabled_checks() { return enabled_check_bits.load(std::memory_order_relaxed); }
inline bool check_on(check c) { return (enabled_checks() & static_cast<unsigned int>(c)) != 0; }

// Prints one error report (its lines, without the prefix) and counts it: the
// process exits with the error exit code when any were reported.
void report_check_error(const std::string& text);
// Prints a line that is no error (a summary).
void report_check_note(const std::string& text);

// The innermost frame of the calling thread outside the runtime, when the
// names of the API calls show where the runtime ends (programs linked with
// -rdynamic); `caller`, the API call's return address, when they do not.
const void* user_caller(const void* caller);
// A frame as a report gives it: the function it lies in and its offset in
// its object, the form addr2line reads.
std::string describe_caller(const void* frame);

// Fresh device memory filled with 0xFF bytes, so that reading it before
// writing shows (the init check, or the test control); zeros otherwise, as a
// GPU's fresh pages hold.
bool poison_fresh_memory();

// Forgets every tracked resource and report; the checks and the poison of
// fresh memory return to QIRCU_CHECK's.
void reset_checks();
void reset_leak_records();

}  // namespace qircu_hostrt

#endif
