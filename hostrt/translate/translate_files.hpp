/// @file
/// The translation of a .cu file on disk with the files it includes, for the
/// qircu_translate program.
#ifndef QIRCU_TRANSLATE_FILES_HPP
#define QIRCU_TRANSLATE_FILES_HPP

#include <string>

namespace qircu_hostrt::translation {

/// Translates the file `in` into `out`, and with it every file that a
/// translated file includes with quotes and that lies beside it (or at a path
/// relative to it): each is translated into the folder `out` with the
/// extension `.included` (emptied first), and its #include names the copy.
/// Headers of the package itself are named by their path, untranslated; other
/// includes stay as they are. Writes the files read as a depfile if `depfile`
/// is not empty. Prints the reason and returns false if it cannot.
bool translate_file(const std::string& in, const std::string& out, const std::string& depfile = {});

}  // namespace qircu_hostrt::translation

#endif
