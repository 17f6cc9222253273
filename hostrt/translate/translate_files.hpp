/// @file
/// The translation of a .cu file on disk, for the qircu_translate program.
#ifndef QIRCU_TRANSLATE_FILES_HPP
#define QIRCU_TRANSLATE_FILES_HPP

#include <string>

namespace qircu_hostrt::translation {

/// Translates the file `in` into `out`; prints the reason and returns false
/// if it cannot.
bool translate_file(const std::string& in, const std::string& out);

}  // namespace qircu_hostrt::translation

#endif
