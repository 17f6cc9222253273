// Free space on a file system, for tests that write large files.
#ifndef QIRCU_FREE_SPACE_HPP
#define QIRCU_FREE_SPACE_HPP

#include <sys/statvfs.h>

namespace qircu_test {

// True when the file system holding `directory` has `bytes` free: the
// benchmark's records need 200 MB, which a small CI disk may not have.
inline bool has_free_space(const char* directory, unsigned long long bytes) {
    struct statvfs info {};
    if (statvfs(directory, &info) != 0) return false;
    return static_cast<unsigned long long>(info.f_bavail) * info.f_frsize >= bytes;
}

}  // namespace qircu_test

#endif
