// The final path of a file-system object: the path the system resolves a
// name to, with every link and junction followed and "." and ".." gone. It
// is the one resolution of the provider: every spelling of an object that
// the system accepts resolves to one path, so that two spellings compare
// equal. What it answers is for comparisons and checks; paths kept in
// records keep the spelling they were given.
//
// Windows opens the object without read or write access (folders included)
// and asks for the handle's final path name in DOS-volume form: a drive, a
// mapped or subst drive, a share ("\\server\share"), the extended-length
// and device forms ("\\?\C:\", "\\?\UNC\server\share", "\\.\C:\") and short
// (8.3) names all resolve, with names spelled as stored on disk. The answer
// is in the form users write ("C:\Users\Me\Avatar", "\\server\share\Avatar";
// a mapped drive's files under its share), keeping the extended-length
// prefix only where the text without it would name something else
// (winpath::plain_final_path). POSIX resolves the path with realpath.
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
