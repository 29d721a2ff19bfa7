// How a missing file's error (and a file's where a folder is named) reads on
// the system the tests run on, for the tests whose records carry it: the C
// library's text on POSIX; on Windows the system's own message for the
// Windows error the call reported.
#pragma once

#include <string>
#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"

namespace kiv::test_support {

// Which Windows error a missing file gives: ERROR_FILE_NOT_FOUND (2) for a
// missing last component, ERROR_PATH_NOT_FOUND (3) when a folder on the way
// is missing. POSIX says ENOENT for both.
enum class Missing { File = 2, Folder = 3 };

inline std::error_code missing_file_error(Missing missing = Missing::File) {
  if (!common::native_paths_are_windows()) return std::make_error_code(std::errc::no_such_file_or_directory);
  return std::error_code(static_cast<int>(missing), std::system_category());
}

// "No such file or directory" on POSIX.
inline std::string missing_file_text(Missing missing = Missing::File) {
  return common::error_text(missing_file_error(missing));
}

// "No such file or directory (os error 2)" on POSIX.
inline std::string missing_file_os_text(Missing missing = Missing::File) {
  return common::os_error_text(missing_file_error(missing));
}

// Whether `text` is either form: where Windows and Wine differ on which of
// the two errors a lookup reports.
inline bool is_missing_file_os_text(const std::string& text) {
  return text == missing_file_os_text(Missing::File) || text == missing_file_os_text(Missing::Folder);
}

// "Not a directory" on POSIX; on Windows the system's message for
// ERROR_DIRECTORY (267), which a folder listing or opening reports for a file.
inline std::string not_a_folder_text() {
  if (!common::native_paths_are_windows()) return common::error_text(std::make_error_code(std::errc::not_a_directory));
  return common::error_text(std::error_code(267, std::system_category()));
}

}  // namespace kiv::test_support
