// The final path of a file-system object: the path the system resolves a
// name to, with every link and junction followed and "." and ".." gone.
//
// Windows opens the object without read or write access (folders included)
// and asks for the handle's final path name in DOS-volume form: names are
// spelled as stored on disk and the text carries the extended-length prefix
// ("\\?\C:\Users\Me\Avatar", "\\?\UNC\server\share\Avatar"). POSIX resolves
// the path with realpath.
#pragma once

#include <filesystem>
#include <system_error>

#include "common/result.hpp"

namespace kiv::platform {

// The final path of the object `path` names, or the system's error (a
// missing object, no access). The result may hold an unpaired surrogate on
// Windows: check it with common::path_is_valid_utf8 before taking its text.
Result<std::filesystem::path, std::error_code> resolve_final_path(const std::filesystem::path& path);

}  // namespace kiv::platform
