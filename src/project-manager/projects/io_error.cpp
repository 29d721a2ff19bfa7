#include "project-manager/projects/io_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/file_io.hpp"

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
  if (os_error != 0) return common::os_error_text(code ? code : std::error_code(os_error, std::generic_category()));
  return message;
}

IoError os_io_error(int errno_value) {
  return IoError{io_error_kind_of_errno(errno_value), errno_value, {}, std::error_code(errno_value, std::generic_category())};
}

IoError last_os_io_error() { return os_io_error(errno); }

IoError os_io_error(const std::error_code& error) {
  const int errno_value = common::portable_errno(error);
  return IoError{io_error_kind_of_errno(errno_value), errno_value, {}, error};
}

IoError io_error(IoErrorKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

IoError with_message(const IoError& error, std::string message) {
  return IoError{error.kind, 0, std::move(message)};
}

IoError from_fs_error(const common::FsError& error) {
  if (error.os_error != 0) return os_io_error(error.system_error());
  const auto kind = error.kind == common::FsErrorKind::NotFound ? IoErrorKind::NotFound
                                                                 : IoErrorKind::Other;
  return io_error(kind, error.message);
}

namespace {

std::string_view io_error_reason_of_errno(int errno_value) {
  switch (errno_value) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "connection reset";
    case EHOSTUNREACH: return "host unreachable";
    case ENETUNREACH: return "network unreachable";
    case ECONNABORTED: return "connection aborted";
    case ENOTCONN: return "not connected";
    case EADDRINUSE: return "address in use";
    case EADDRNOTAVAIL: return "address not available";
    case ENETDOWN: return "network down";
    case EPIPE: return "broken pipe";
    case EEXIST: return "entity already exists";
    case EAGAIN: return "operation would block";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ENOTEMPTY: return "directory not empty";
    case EROFS: return "read-only filesystem or storage medium";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
#ifdef ESTALE
    case ESTALE: return "stale network file handle";
#endif
    case EINVAL: return "invalid input parameter";
    case ETIMEDOUT: return "timed out";
    case ENOSPC: return "no storage space";
    case ESPIPE: return "seek on unseekable file";
#ifdef EDQUOT
    case EDQUOT: return "quota exceeded";
#endif
    case EFBIG: return "file too large";
    case EBUSY: return "resource busy";
    case ETXTBSY: return "executable file busy";
    case EDEADLK: return "deadlock";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case ENAMETOOLONG: return "invalid filename";
    case E2BIG: return "argument list too long";
    case EINTR: return "operation interrupted";
    case ENOSYS: return "unsupported";
    case ENOMEM: return "out of memory";
    case EINPROGRESS: return "in progress";
    default: return "uncategorized error";
  }
}

}  // namespace

std::string_view io_error_reason_text(const IoError& error) {
  if (error.os_error != 0) return io_error_reason_of_errno(error.os_error);
  switch (error.kind) {
    case IoErrorKind::NotFound: return "entity not found";
    case IoErrorKind::PermissionDenied: return "permission denied";
    case IoErrorKind::AlreadyExists: return "entity already exists";
    case IoErrorKind::NotADirectory: return "not a directory";
    case IoErrorKind::IsADirectory: return "is a directory";
    case IoErrorKind::DirectoryNotEmpty: return "directory not empty";
    case IoErrorKind::InvalidInput: return "invalid input parameter";
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::Other: break;
  }
  return "other error";
}

}  // namespace kiv::project_manager
