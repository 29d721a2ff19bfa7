// Paths as UTF-8 text.
//
// The system's path texts (requests, records, settings files, the command
// line) are UTF-8. On POSIX a path is those bytes unchanged. On Windows a path
// is UTF-16, and the standard library's conversion of a narrow text reads each
// byte as one character, so a path made with `std::filesystem::path(text)`
// names the wrong file and `path.string()` throws for names outside Latin-1.
// Every conversion between the two goes through these helpers instead
// (common/posix/path_text_posix.cpp, common/windows/path_text_windows.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kiv::common {

// The path named by the UTF-8 text. On Windows an invalid sequence becomes
// U+FFFD; on POSIX the bytes are taken as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path's text: on POSIX its bytes as they are (not always valid UTF-8),
// on Windows its UTF-8 form (an unpaired surrogate becomes U+FFFD).
std::string path_to_utf8(const std::filesystem::path& path);

// As `path_to_utf8`, with every invalid UTF-8 sequence replaced by U+FFFD, so
// the text can go into JSON.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

// `path_to_utf8` with "/" between the components (the generic form).
std::string generic_path_to_utf8(const std::filesystem::path& path);

// Whether this system's paths are Windows paths (drive letters, "\" and "/"
// both separators): true on Windows, false on POSIX, where "\" is an
// ordinary character of a name.
bool native_paths_are_windows() noexcept;

// Whether a path text is absolute by this system's rules. Windows: a drive,
// UNC or verbatim prefix with a root ("C:\x", "\\server\share\x", "\\?\C:\x";
// not "C:x", "\x" or "x"), by winpath's rule, since the standard library's
// path::is_absolute there refuses UNC and verbatim paths. POSIX: a leading
// "/".
bool is_absolute_path_text(std::string_view text);

// Whether the path's text is valid UTF-8 (on Windows: holds no unpaired
// surrogate), so that `path_to_utf8` and `path_from_utf8` give it back exactly.
bool path_is_valid_utf8(const std::filesystem::path& path);

}  // namespace kiv::common
