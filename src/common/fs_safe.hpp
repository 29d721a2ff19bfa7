// Careful file access: atomic writes, bounded reads and confined paths.
//
// - `write_file_atomic` never leaves a half-written target: the bytes go to a
//   sibling temporary file which is flushed to disk and renamed over the
//   target, and the directory is flushed after the rename.
// - Reads of files the process did not just write are bounded in size, open
//   only regular files and never follow a symbolic link in the last
//   component.
// - `confine` turns a relative path received from outside into a path under
//   a root, refusing anything that could leave the root.
//
// Files this module creates are readable and writable by the user only
// (0600) and directories it creates are private to the user (0700); on
// Windows both inherit the access rights of their folder. It works through
// the file layer (common/file_io.hpp).
// Every failure is an `FsError` whose message names the path and, where the
// operating system reported it, the error's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/result.hpp"

namespace kiv::common {

enum class FsErrorKind {
  Io,              // any other failure reported by the operating system
  NotFound,        // the file or a directory on its way does not exist
  NotRegularFile,  // a directory, device, socket or pipe where a file was expected
  SymbolicLink,    // a symbolic link where none may be followed
  NotDirectory,    // a path component below the root is not a directory
  TooLarge,        // the file is larger than the caller's limit
  InvalidPath,     // the path text itself is refused (NUL byte, absolute, empty)
  OutsideRoot,     // the path would leave its root
  AlreadyExists,   // a file that must not be replaced is already there
  MountPoint,      // a mount point that a folder removal does not cross (not the system's failure)
};

struct FsError {
  FsErrorKind kind = FsErrorKind::Io;
  // The errno value of the system error's portable condition (compare with
  // the std::errc values), 0 when the failure is not the system's.
  int os_error = 0;
  std::string message;  // complete text, e.g. "cannot open /a/b: Permission denied"
  // The system's error as the failed call reported it (on Windows the
  // Windows error of a Windows call), for the text users read
  // (`os_error_text`); empty when the failure is not the system's.
  std::error_code code;

  // The system's error of a failure with an `os_error`: `code`, or for a
  // failure made from an errno value alone that value's generic error.
  std::error_code system_error() const { return code ? code : std::error_code(os_error, std::generic_category()); }
};

struct AtomicWriteOptions {
  // Appended to the target's file name to make the temporary sibling
  // ("settings.json" -> "settings.json.tmp"). Must start with "." and hold
  // no "/" nor NUL. The system uses ".tmp", ".pending" and ".partial".
  std::string_view temp_suffix = ".tmp";
  // The suffix replaces the target's extension instead of being appended
  // ("state.json" -> "state.tmp"), for files whose temporary name is fixed.
  bool temp_replaces_extension = false;
  // Create missing parent directories (mode 0700) first.
  bool create_parent_directories = false;
  // Give this write a temporary name of its own: a token unique within the
  // process and across processes goes before the suffix
  // ("state.json" -> "state.<pid>-<n>.tmp"), and the name is created
  // exclusively (an existing one is never removed). For files that several
  // writers may replace at the same time; the fixed name would let one
  // writer truncate or rename another's half-written temporary file.
  bool unique_temp_name = false;
  // Give the new file the permission bits of the regular file it replaces,
  // for files of the user's that are rewritten (a target that is missing,
  // or no regular file, gets 0600). The bits are set on the temporary file
  // before the rename, so the target never shows others. On Windows only
  // the read-only attribute is carried.
  bool keep_target_mode = false;
  // Flush the new file and the folder's entry to the disk before the write
  // returns. Off for a file whose loss in a power failure costs only work
  // (a kill never loses it): the previous content, or none, may then stand.
  bool flush = true;
};

// The temporary sibling `write_file_atomic` writes before the rename (for
// `unique_temp_name`, the fixed form the unique names are made from).
std::filesystem::path temp_sibling_path(const std::filesystem::path& target,
                                        std::string_view temp_suffix);
std::filesystem::path temp_sibling_path(const std::filesystem::path& target,
                                        const AtomicWriteOptions& options);

// Replaces (or creates) `target` with exactly `bytes`. On failure the target
// keeps its previous content and the temporary file is removed.
Result<void, FsError> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                        const AtomicWriteOptions& options = {});

// Copies the regular file `from` to `target`, replacing a file already
// there. The bytes go to a temporary sibling of `target` (a unique
// ".<pid>-<n>.tmp" name, created exclusively) which is renamed over the
// target, so a cut-short copy never stands under the final name (nothing is
// flushed, as with std::filesystem::copy_file, whose overwrite refuses an
// existing target on Windows). The copy gets the
// permission bits of `from` (with user read and write added). On failure the
// temporary file is removed. A symbolic link at `from` is followed: the file
// it names is copied.
Result<void, FsError> copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& target);

// Writes `target` once: it is created with exactly `bytes` only when no
// file of that name exists, and an existing one is never replaced (kind
// AlreadyExists). The bytes go to `temp` (a fresh file, created exclusively;
// a stale one of an interrupted earlier write is removed first), are flushed
// to disk, and the temporary file is then renamed to `target` by
// `publish_no_replace`, which refuses an existing name in the same step; the
// directory is flushed last. `temp` must be a sibling of `target` in the same directory.
// With `create_parent_directories` missing parents are created (0700).
Result<void, FsError> write_file_once(const std::filesystem::path& target,
                                      const std::filesystem::path& temp, std::string_view bytes,
                                      bool create_parent_directories = false);

// Creates or truncates `target` and writes `bytes` into it, for files that
// are rewritten in place. Not atomic: a reader can see a partial file. A new
// file is created 0600; a symbolic link in the last component is refused.
Result<void, FsError> write_file_in_place(const std::filesystem::path& target, std::string_view bytes);

// Creates `dir` and its missing parents with mode 0700; existing directories
// are kept as they are. An existing non-directory is an error.
Result<void, FsError> create_private_directories(const std::filesystem::path& dir);

// Reads a whole regular file of at most `max_bytes` bytes. Refuses symbolic
// links (last component), directories and other non-regular files, and
// files larger than the limit (also when one grows while being read).
Result<std::string, FsError> read_file_bounded(const std::filesystem::path& path,
                                               std::uint64_t max_bytes);

// As `read_file_bounded`, but hands the content to `on_chunk` in pieces of
// at most `chunk_size` bytes instead of keeping it, so large files can be
// hashed or copied in one pass. Returns the number of bytes read.
Result<std::uint64_t, FsError> read_file_chunks(
    const std::filesystem::path& path, std::uint64_t max_bytes, std::size_t chunk_size,
    const std::function<void(std::string_view chunk)>& on_chunk);

// Resolves the relative path text `relative` under `root` without following
// symbolic links below the root. Both "/" and "\" separate components; empty
// and "." components are skipped. Refused: an empty text, a NUL byte, an
// absolute path or one with a Windows drive or UNC prefix, any ".."
// component, a component that the Windows name rule refuses
// (winpath::portable_file_name_fault: a device name, a reserved or control
// character, a trailing dot or space), and an existing component that is a
// symbolic link (or, before the last component, not a directory). Components that do not exist yet are
// allowed, so the result may name a file about to be created. `root` itself
// is trusted and not examined. Note that the check is made at call time: a
// link planted afterwards is not seen, so callers that open the result must
// still open it without following links (as `read_file_bounded` and
// `write_file_atomic` do).
Result<std::filesystem::path, FsError> confine(const std::filesystem::path& root,
                                               std::string_view relative);

}  // namespace kiv::common
