/// @file
/// Test-only controls of the CPU stand-in's checks (what QIRCU_CHECK turns
/// on): the checks in force and the reports they gave. There is no such
/// interface on a real GPU.
#ifndef QIRCU_HOSTRT_CHECK_CONTROL_HPP
#define QIRCU_HOSTRT_CHECK_CONTROL_HPP

#include <string>
#include <vector>

namespace qircu_hostrt {

/// Turns on the checks that `list` names, as QIRCU_CHECK would
/// ("leak,sync"); nullptr restores QIRCU_CHECK's. reset() restores them too,
/// and forgets the reports and what the checks tracked.
void set_checks(const char* list);

/// The error reports given since the last call or reset(), oldest first, each
/// its lines without compute-sanitizer's "========= " prefix; taken reports no
/// longer count towards the process's exit status.
std::vector<std::string> take_check_reports();

}  // namespace qircu_hostrt

#endif
