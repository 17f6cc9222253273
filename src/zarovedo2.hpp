/// @file
/// Common definitions of ZAROVEDO2: the backend, the library-wide constants.
#ifndef ZAROVEDO2_HPP
#define ZAROVEDO2_HPP

#include "qircu_platform.hpp"

#include <limits>

namespace qircuda {

///@{
/// Internal linkage: every unit carries its own host copy, and device code
/// reads the compile-time value from the constant bank.
static constexpr int qircu_defnblocks = 256;
static constexpr int qircu_defnthreads = 512;
static constexpr int qircu_defcputhreads = 8;
static constexpr double nan = std::numeric_limits<double>::quiet_NaN();  ///< 0x7FF8000000000000
static constexpr float fnan = std::numeric_limits<float>::quiet_NaN();   ///< 0x7FC00000
static constexpr double inf = std::numeric_limits<double>::infinity();   ///< 0x7FF0000000000000
static constexpr float finf = std::numeric_limits<float>::infinity();    ///< 0x7F800000
///@}
/// One unit in the last place above the double nearest to pi, by design.
static constexpr double pi = 0x1.921fb54442d19p+1;  ///< 0x400921FB54442D19
static constexpr float pif = 0x1.921fb6p+1f;        ///< 0x40490FDB

}  // namespace qircuda

#endif
