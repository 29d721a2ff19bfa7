// The error value of the file operations on Unity projects.
//
// An error has a kind (callers branch on it) and either an operating-system
// error number or a text of its own. Its display text, which callers copy into
// the details of their error records, is that text for errors the system
// raises itself ("invalid snapshot scope") and, for an operating-system error,
// the system's message followed by " (os error N)" (on Windows, for a failed
// Windows call, Windows' own message and error code).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "common/fs_safe.hpp"

namespace kiv::project_manager {

enum class IoErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  InvalidInput,
  InvalidData,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;     // the errno value; 0 for errors with a text of their own
  std::string message;  // the own text (empty for operating-system errors)
  std::error_code code;  // the system's error as reported, for the display text (operating-system errors)

  std::string to_string() const;
  bool operator==(const IoError&) const = default;
};

// The error of a failed system call, from its errno value.
IoError os_io_error(int errno_value);
// The error of the last failed system call (errno).
IoError last_os_io_error();
// The error of a failed call of the file layer, by its portable condition.
IoError os_io_error(const std::error_code& error);
// An error the system raises itself.
IoError io_error(IoErrorKind kind, std::string message);
// The same kind as `error`, with a new text (the operating-system part dropped).
IoError with_message(const IoError& error, std::string message);
// An error of the shared file helpers: its operating-system error when it has
// one, else its text with kind Other (or NotFound).
IoError from_fs_error(const common::FsError& error);

IoErrorKind io_error_kind_of_errno(int errno_value);

// The short description of an error's kind, as error records carry it in
// their "reason" parameter: for an operating-system error the kind its
// error number names ("entity not found", "permission denied", ...,
// "uncategorized error" for a number without one), for an error of our own
// the text of its kind ("invalid input parameter", "invalid data", ...).
// The error's own message never shows through.
std::string_view io_error_reason_text(const IoError& error);

}  // namespace kiv::project_manager
