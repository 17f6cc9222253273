#include "package.hpp"

#include <filesystem>
#include <system_error>

namespace qircu_hostrt::translation {

package_folders package() {
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path self = fs::read_symlink("/proc/self/exe", failed);
    if (!failed) {
        const fs::path include = (self.parent_path() / QIRCU_TRANSLATE_BIN_TO_INCLUDE).lexically_normal();
        const fs::path own = include / "zarovedo2";
        if (fs::exists(own / "cuda" / "cuda_runtime.h", failed)) {
            const fs::path plugin =
                (self.parent_path() / QIRCU_TRANSLATE_BIN_TO_LIB / "zarovedo2" / "qircu_kernel_compiler.so").lexically_normal();
            return {{own.string(), (own / "cuda").string(), (own / "refused").string()},
                    {own.string()},
                    fs::exists(plugin, failed) ? plugin.string() : std::string()};
        }
    }
    const std::string source = QIRCU_TRANSLATE_SOURCE_DIR;
    const std::string refused = QIRCU_TRANSLATE_REFUSED_DIR;
    return {{source + "/hostrt/api", source + "/hostrt/device", source + "/hostrt/cuda", refused},
            {source + "/hostrt", source + "/src", refused},
            QIRCU_TRANSLATE_KERNEL_COMPILER};
}

}  // namespace qircu_hostrt::translation
