/*
 * Makes SHA-256 digest texts of files and byte texts, and maps a failed read in the shared file
 * helpers to an IoError.
 */
#include "unity-bridge/material_exec/file_digest.hpp"

#include <cerrno>

#include "common/file_io.hpp"
#include "common/hash.hpp"

namespace kiv::unity_bridge {

project_manager::IoError io_error_of_file_read(const std::filesystem::path& path,
                                               const common::FsError& error) {
  using project_manager::IoErrorKind;
  // A system error number wins; the switch below only sees errors that carry none.
  if (error.os_error != 0) return project_manager::os_io_error(error.system_error());
  switch (error.kind) {
    case common::FsErrorKind::NotRegularFile: {
      // A folder is singled out as EISDIR, as a plain read of it would report; other kinds of
      // entry become InvalidInput.
      if (auto st = common::file_info(path); st && st->kind == common::FileKind::Directory) {
        return project_manager::os_io_error(EISDIR);
      }
      return project_manager::io_error(IoErrorKind::InvalidInput, error.message);
    }
    case common::FsErrorKind::SymbolicLink: return project_manager::os_io_error(ELOOP);
    default: return project_manager::from_fs_error(error);
  }
}

Result<std::string, project_manager::IoError> sha256_file_hex(const std::filesystem::path& path) {
  auto digest = common::sha256_file(path);
  if (!digest) return Err(io_error_of_file_read(path, digest.error()));
  return common::digest_text(*digest);
}

std::string digest_bytes_sha256(std::string_view bytes) { return common::sha256_digest_text(bytes); }

}  // namespace kiv::unity_bridge
