// File-system helpers shared by the project operations: metadata without and
// with link following, project-relative paths and their texts, the copy of
// one file, and the writes of the system's own files in a project's ".kiv"
// folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::project_manager {

// The largest JSON document read back from a ".kiv" folder (identity file,
// lock record, pending-mutation marker).
inline constexpr std::uint64_t kKivDocumentLimit = 1024 * 1024;

// One entry of a folder listing: its name and its own metadata (a link is
// reported as the link), or the error of reading that metadata.
struct DirectoryEntry {
  std::string name;
  Result<common::FileInfo, IoError> metadata;
};

// What a listing gives of each entry: its whole metadata, or only its kind
// (folder, link or file) where the file system tells it with the listing, in
// `kind` and nothing else; an entry whose kind is not told is examined.
enum class DirectoryListing { Metadata, Kinds };

// The entries of the folder `dir` in the order the file system returns them,
// without "." and "..".
Result<std::vector<DirectoryEntry>, IoError> list_directory(
    const std::filesystem::path& dir, DirectoryListing detail = DirectoryListing::Metadata);

// Metadata of `path` itself (a link is reported as the link) / of what it
// leads to (links followed).
Result<common::FileInfo, IoError> lstat_path(const std::filesystem::path& path);
Result<common::FileInfo, IoError> stat_path(const std::filesystem::path& path);

inline bool is_directory(const common::FileInfo& st) { return st.kind == common::FileKind::Directory; }
inline bool is_regular_file(const common::FileInfo& st) { return st.kind == common::FileKind::Regular; }
inline bool is_link(const common::FileInfo& st) { return st.kind == common::FileKind::SymbolicLink; }

// The path's components with empty and "." components left out, so that
// "a//b", "a/./b" and "a/b/" compare as "a/b".
std::vector<std::string> path_components(const std::filesystem::path& path);

// Whether two paths name the same components (no file-system access).
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// `path` with `base` removed as a leading run of whole components, or none
// when `path` does not lie under `base`.
std::optional<std::filesystem::path> relative_under(const std::filesystem::path& base,
                                                    const std::filesystem::path& path);

// The text of a relative path: UTF-8 (invalid sequences become U+FFFD), with
// "/" between components and every "\" turned into "/".
std::string path_text(const std::filesystem::path& relative);

// The text of a path exactly as given: UTF-8, invalid sequences replaced by
// U+FFFD, separators unchanged. Records and messages write paths this way.
std::string native_path_text(const std::filesystem::path& path);

// Reads a whole regular file (links followed) of at most `max_bytes` bytes as
// UTF-8 text. A folder is IsADirectory, another non-regular file or a larger
// file InvalidInput, text that is not UTF-8 InvalidData.
Result<std::string, IoError> read_utf8_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// As copy_file_with_attributes, returning the number of bytes copied.
Result<std::uint64_t, IoError> copy_file_counted(const std::filesystem::path& source,
                                                 const std::filesystem::path& target);

// Copies one file's content to `target`, replacing an existing file; the
// copy keeps the source's permission bits and modification time. The source
// may be reached through links; a link at `target` is not written through.
// A source that is not a regular file is refused (invalid data).
Result<void, IoError> copy_file_with_attributes(const std::filesystem::path& source,
                                                const std::filesystem::path& target);

// Creates `dir` and its missing parents (new folders private to the user).
Result<void, IoError> create_folders(const std::filesystem::path& dir);

// As create_folders, and appends each folder it created to `created`, outer
// folders first, so that a caller can take them away again.
Result<void, IoError> create_folders_tracked(const std::filesystem::path& dir,
                                             std::vector<std::filesystem::path>& created);

// Removes the folders of `created` (innermost first) that are empty; failures
// are ignored.
void remove_empty_folders(const std::vector<std::filesystem::path>& created);

// Creates the ".kiv" folder of a project and its missing parents.
Result<void, IoError> create_kiv_folder(const std::filesystem::path& project_root);

// Replaces `target` with `bytes` through the sibling "<name>.tmp": written,
// flushed and renamed over the target, so a failed write never leaves a
// truncated file.
Result<void, IoError> write_kiv_file(const std::filesystem::path& target, std::string_view bytes);

// As write_kiv_file, through the given temporary path (same folder).
Result<void, IoError> write_file_through(const std::filesystem::path& temp,
                                         const std::filesystem::path& target,
                                         std::string_view bytes);

}  // namespace kiv::project_manager
