#include "project-manager/projects/io_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace kiv::project_manager {

IoErrorKind io_error_kind_of_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case ENOTDIR: return IoErrorKind::NotADirectory;
    case EISDIR: return IoErrorKind::IsADirectory;
    case ENOTEMPTY: return IoErrorKind::DirectoryNotEmpty;
    case EINVAL: return IoErrorKind::InvalidInput;
    default: return IoErrorKind::Other;
  }
}

std::string IoError::to_string() const {
  if (os_error != 0) {
    return fmt::format("{} (os error {})", std::system_category().message(os_error), os_error);
  }
  return message;
}

IoError os_io_error(int errno_value) {
  return IoError{io_error_kind_of_errno(errno_value), errno_value, {}};
}

IoError last_os_io_error() { return os_io_error(errno); }

IoError io_error(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

IoError with_message(const IoError& error, std::string message) {
  return IoError{error.kind, 0, std::move(message)};
}

IoError from_fs_error(const common::FsError& error) {
  if (error.os_error != 0) return os_io_error(error.os_error);
  const auto kind = error.kind == common::FsErrorKind::NotFound ? IoErrorKind::NotFound
                                                                 : IoErrorKind::Other;
  return io_error(kind, error.message);
}

}  // namespace kiv::project_manager
