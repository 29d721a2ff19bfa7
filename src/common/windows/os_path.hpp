// Windows only: the path text handed to the wide file calls.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace kiv::common::windows {

// The path as a Win32 call takes it. An absolute path of 248 characters or
// more gets the "\\?\" (or "\\?\UNC\") prefix, after its "." and ".."
// components are resolved and its separators made "\", so that it is not cut
// at MAX_PATH; other paths are passed as they are.
std::wstring os_path(const std::filesystem::path& path);

// The error of the last failed Windows call. Its category is the system one,
// which compares equal to the portable `std::errc` conditions.
std::error_code last_error();

}  // namespace kiv::common::windows
