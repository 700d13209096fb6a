// What a path names, on Windows. Paths arrive in the ANSI code page and are widened for the wide
// file functions.
#include "link/path_kind.h"

#include "link/text.h"

#include <windows.h>

namespace platform {

PathKind KindOf(const std::string& path) {
    const std::wstring wide = Widen(path);
    // Opened without any access right, to ask what it is (a device answers as a character file).
    const HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(handle);
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(handle, &info) != 0;
        CloseHandle(handle);
        if (type != FILE_TYPE_DISK)
            return PathKind::Other;
        if (known)
            return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder
                                                                           : PathKind::File;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathKind::Missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

} // namespace platform
