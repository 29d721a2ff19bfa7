// Windows only: the path text handed to the wide file calls, and the texts
// and paths they give back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.hpp"

namespace kiv::common::windows {

// The length (in UTF-16 units) from which `os_path` gives an absolute path
// the "\\?\" prefix: CreateDirectoryW's limit, below MAX_PATH.
inline constexpr std::size_t kShortPathLimit = 248;

// The path as a Win32 call takes it. An absolute path of 248 characters or
// more gets the "\\?\" (or "\\?\UNC\") prefix, after its "." and ".."
// components are resolved and its separators made "\", so that it is not cut
// at MAX_PATH; other paths are passed as they are.
std::wstring os_path(const std::filesystem::path& path);

// The error of the last failed Windows call. Its category is the system one,
// which compares equal to the portable `std::errc` conditions.
std::error_code last_error();

// UTF-8 text as the wide calls take it (an invalid sequence becomes U+FFFD),
// and wide text back as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::wstring wide_from_utf8(std::string_view text);
std::string utf8_from_wide(std::wstring_view text);

// The final path of the open object `handle` (a HANDLE) in DOS-volume form,
// as the system has it now: "\\?\C:\..." or "\\?\UNC\server\share\...",
// with the names spelled as stored on disk.
Result<std::filesystem::path, std::error_code> final_path_of_handle(void* handle);
// The same in the form users write ("C:\Users\Me", "\\server\share\Me"),
// keeping the extended-length prefix only where the text without it would
// name something else (winpath::plain_final_path): the form of every final
// path the provider compares (platform::resolve_final_path).
Result<std::filesystem::path, std::error_code> plain_final_path_of_handle(void* handle);

}  // namespace kiv::common::windows
