// What a path names now (a file, a folder, something else or nothing), asked of the file system
// before a file is read or written; one implementation per platform under link/<platform>/.
#pragma once

#include <string>

namespace platform {

enum class PathKind { Missing, Folder, File, Other };
// What is at path now (Other: a device, pipe or socket).
PathKind KindOf(const std::string& path);

} // namespace platform
