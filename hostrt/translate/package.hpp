/// @file
/// Where the package's headers are, for the compiler wrapper: installed
/// beside the wrapper, or in the build tree it was built in.
#ifndef QIRCU_TRANSLATE_PACKAGE_HPP
#define QIRCU_TRANSLATE_PACKAGE_HPP

#include <string>
#include <vector>

namespace qircu_hostrt::translation {

struct package_folders {
    /// What host-backend compiles search, in order: the stand-in's headers,
    /// CUDA's names it provides, then the names it refuses.
    std::vector<std::string> include_path;
    /// Folders whose headers are the package's own, never translated.
    std::vector<std::string> own_headers;
    /// The kernel compiler's plugin, empty where the package has none.
    std::string kernel_compiler;
};

/// The folders of the package that this program belongs to.
package_folders package();

}  // namespace qircu_hostrt::translation

#endif
