// What a path names, on POSIX: stat(2).
#include "link/path_kind.h"

#include <sys/stat.h>

namespace platform {

PathKind KindOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return PathKind::Missing;
    if (S_ISDIR(info.st_mode))
        return PathKind::Folder;
    return S_ISREG(info.st_mode) ? PathKind::File : PathKind::Other;
}

} // namespace platform
