// Content digests of files and byte texts in the system's digest form:
// "sha256:" followed by the 64 lower-case hexadecimal digits of the SHA-256
// (71 characters). Callers compare these texts byte for byte against digests
// recorded in plans, recipes, caches and bridge requests.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

// Streams the file through SHA-256 (memory use stays one buffer, whatever
// the size). Returns the operating system's error of the open or of a read;
// a folder fails with "is a directory", and a symbolic link is not followed.
Result<std::string, project_manager::IoError> sha256_file_hex(const std::filesystem::path& path);

// The digest text of `bytes`.
std::string digest_bytes_sha256(std::string_view bytes);

// The error of a failed read through the shared file helpers, with the
// operating system's number wherever there is one.
project_manager::IoError io_error_of_file_read(const std::filesystem::path& path,
                                               const common::FsError& error);

}  // namespace kiv::unity_bridge
