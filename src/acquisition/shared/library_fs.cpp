#include "acquisition/shared/library_fs.hpp"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "common/winpath.hpp"
#include "platform/final_path.hpp"

namespace kiv::acquisition::library_fs {
namespace detail_library_fs {

EntryKind entry_kind_of(common::FileKind kind) {
  switch (kind) {
    case common::FileKind::Regular: return EntryKind::File;
    case common::FileKind::Directory: return EntryKind::Directory;
    case common::FileKind::SymbolicLink: return EntryKind::Link;
    case common::FileKind::Other: break;
  }
  return EntryKind::Other;
}

StatusFailure failure_of(const std::error_code& error) {
  const int os_error = common::portable_errno(error);
  return StatusFailure{is_not_found_error(os_error), os_error, error};
}

// Nanoseconds since the epoch as whole seconds (rounded down) and the
// nanoseconds after them.
FsTime fs_time_of(std::int64_t ns) {
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rest = ns % 1'000'000'000;
  if (rest < 0) {
    rest += 1'000'000'000;
    secs -= 1;
  }
  return FsTime{secs, static_cast<std::uint32_t>(rest)};
}

// What the file layer tells of an entry, as an entry status.
Result<EntryStatus, StatusFailure> status_of(const Result<common::FileInfo, std::error_code>& info) {
  if (!info) return Err(failure_of(info.error()));
  EntryStatus status;
  status.kind = entry_kind_of(info->kind);
  status.size = info->size;
  status.modified = fs_time_of(info->modified_ns);
  if (info->created_ns) status.created = fs_time_of(*info->created_ns);
  return status;
}

}  // namespace detail_library_fs

namespace d_lfs = detail_library_fs;

bool is_not_found_error(int os_error) { return os_error == ENOENT || os_error == ENOTDIR; }

Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path) {
  return d_lfs::status_of(common::link_info(path));
}

Result<EntryStatus, StatusFailure> status_no_follow(const char* path) {
  return d_lfs::status_of(common::link_info_of_text(path));
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  auto folder = common::Directory::open(path, true);
  if (!folder) return std::nullopt;
  return OpenFolder(std::move(folder).value());
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : folder_(std::move(other.folder_)) {}

OpenFolder::~OpenFolder() = default;

Result<EntryKind, StatusFailure> OpenFolder::kind_no_follow(const char* name) const {
  auto info = folder_.child_info(name);
  if (!info) return Err(d_lfs::failure_of(info.error()));
  return d_lfs::entry_kind_of(info->kind);
}

std::optional<std::vector<OpenFolder::ListedEntry>> OpenFolder::list_entries(std::size_t max_entries) const {
  auto listed = folder_.list(max_entries);
  if (!listed) return std::nullopt;
  // Listing needs read permission, examining an entry search permission: a
  // folder whose entries cannot be examined is not listed, so that no name
  // counts as present that its own examination would refuse.
  if (!listed->empty()) {
    auto probe = folder_.child_info(listed->front().name);
    if (!probe && probe.error() != std::errc::no_such_file_or_directory) return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  entries.reserve(listed->size());
  for (common::DirectoryEntry& entry : *listed) {
    entries.push_back(ListedEntry{std::move(entry.name), d_lfs::entry_kind_of(entry.kind)});
  }
  return entries;
}

std::optional<std::filesystem::path> resolve_final(const std::filesystem::path& path) {
  auto resolved = resolve_final_or_failure(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

Result<std::filesystem::path, StatusFailure> resolve_final_or_failure(const std::filesystem::path& path) {
  if (path.empty()) return Err(d_lfs::failure_of(std::make_error_code(std::errc::no_such_file_or_directory)));
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) return Err(d_lfs::failure_of(resolved.error()));
  return std::move(resolved).value();
}

bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
  auto in = inner.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    // A trailing separator shows up as an empty last component.
    if (it->empty() && std::next(it) == root.end()) break;
    if (in == inner.end() || *in != *it) return false;
    ++in;
  }
  return true;
}

Result<common::Directory, std::error_code> open_folder_within(const std::filesystem::path& root,
                                                              const std::filesystem::path& folder) {
  if (!lies_within(folder, root)) return Err(std::make_error_code(std::errc::invalid_argument));
  auto below = folder.begin();
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (it->empty() && std::next(it) == root.end()) break;
    ++below;
  }
  KIV_TRY(common::Directory current, common::Directory::open(root));
  for (; below != folder.end(); ++below) {
    if (below->empty()) continue;  // a trailing separator
    KIV_TRY(current, current.open_child(common::path_to_utf8(*below)));
  }
  return current;
}

namespace detail_library_fs {

ReachFailure reach_failure(ReachFault fault, std::error_code error = {}) { return ReachFailure{fault, error}; }

// An open failure on the way to a checked file: gone, something else (a
// link, a file where a folder was) put on the way, or unreadable. A link
// where a folder is opened is "not a directory" on Linux.
ReachFailure open_failure(const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory) return reach_failure(ReachFault::Missing, error);
  if (error == std::errc::too_many_symbolic_link_levels || error == std::errc::not_a_directory) {
    return reach_failure(ReachFault::Changed, error);
  }
  return reach_failure(ReachFault::Unreadable, error);
}

// `Changed` unless the open object (a `common::Directory` or `common::File`)
// is at `final_path`.
template <class Open>
std::optional<ReachFailure> moved_from(const Open& open, const std::filesystem::path& final_path) {
  auto at = open.is_at(final_path);
  if (!at) return reach_failure(ReachFault::Unreadable, at.error());
  if (!*at) return reach_failure(ReachFault::Changed);
  return std::nullopt;
}

}  // namespace detail_library_fs

Result<CheckedFile, ReachFailure> check_file_within(const std::filesystem::path& root,
                                                    const std::filesystem::path& path) {
  auto status = status_no_follow(path);
  if (!status) {
    return Err(d_lfs::reach_failure(status.error().not_found ? ReachFault::Missing : ReachFault::Unreadable,
                                    status.error().code));
  }
  if (status->kind != EntryKind::File) return Err(d_lfs::reach_failure(ReachFault::NotAFile));
  auto final_path = resolve_final_or_failure(path);
  if (!final_path) {
    return Err(d_lfs::reach_failure(final_path.error().not_found ? ReachFault::Missing : ReachFault::Unreadable,
                                    final_path.error().code));
  }
  auto folder = parent_folder(*final_path);
  if (!folder || !lies_within(*final_path, root) || *final_path == root) {
    return Err(d_lfs::reach_failure(ReachFault::Outside));
  }
  CheckedFile checked;
  checked.name = common::path_to_utf8(final_path->filename());
  auto opened_folder = common::Directory::open(*folder);
  if (!opened_folder) return Err(d_lfs::open_failure(opened_folder.error()));
  auto folder_identity = opened_folder->identity();
  if (!folder_identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, folder_identity.error()));
  auto file = opened_folder->open_child_file(checked.name);
  if (!file) return Err(d_lfs::open_failure(file.error()));
  auto file_identity = common::handle_identity(file->native_handle());
  if (!file_identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, file_identity.error()));
  checked.final_path = std::move(final_path).value();
  checked.folder = std::move(*folder);
  checked.folder_identity = *folder_identity;
  checked.file_identity = *file_identity;
  return checked;
}

Result<ReachedFile, ReachFailure> reach_checked_file(const std::filesystem::path& root, const CheckedFile& checked) {
  auto folder = open_folder_within(root, checked.folder);
  if (!folder) {
    if (folder.error() == std::errc::invalid_argument) return Err(d_lfs::reach_failure(ReachFault::Outside));
    return Err(d_lfs::open_failure(folder.error()));
  }
  auto folder_identity = folder->identity();
  if (!folder_identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, folder_identity.error()));
  if (*folder_identity != checked.folder_identity) return Err(d_lfs::reach_failure(ReachFault::Changed));
  if (auto moved = d_lfs::moved_from(*folder, checked.folder)) return Err(*moved);
  auto file = folder->open_child_file(checked.name);
  if (!file) return Err(d_lfs::open_failure(file.error()));
  auto info = file->info();
  if (!info) return Err(d_lfs::reach_failure(ReachFault::Unreadable, info.error()));
  auto identity = common::handle_identity(file->native_handle());
  if (!identity) return Err(d_lfs::reach_failure(ReachFault::Unreadable, identity.error()));
  if (*identity != checked.file_identity || info->kind != common::FileKind::Regular) {
    return Err(d_lfs::reach_failure(ReachFault::Changed));
  }
  if (auto moved = d_lfs::moved_from(*file, checked.final_path)) return Err(*moved);
  ReachedFile reached;
  reached.expected = common::ExpectedFile{*identity, info->size, info->changed_ns};
  reached.folder = std::move(folder).value();
  reached.file = std::move(file).value();
  return reached;
}

Result<void, ReachFailure> remove_reached_file(ReachedFile& reached, const CheckedFile& checked) {
  (void)reached.file.close();
  if (auto moved = d_lfs::moved_from(reached.folder, checked.folder)) return Err(*moved);
  auto removed = reached.folder.remove_child_file(checked.name, reached.expected);
  if (!removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) {
      return Err(d_lfs::reach_failure(ReachFault::Missing, removed.error()));
    }
    return Err(d_lfs::reach_failure(ReachFault::NotRemoved, removed.error()));
  }
  if (!*removed) return Err(d_lfs::reach_failure(ReachFault::Changed));
  return ok;
}

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // empty, or a root alone
  // The Windows build's standard library reads part of a share or of an
  // extended-length drive ("\\server\share", "\\?\C:\") as names: only the
  // prefix rules see that nothing is above it.
  if (common::native_paths_are_windows() && !winpath::parent(common::path_to_utf8(path))) return std::nullopt;
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::string_view> plain_parent_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0 || path[slash - 1] == '/') return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path.substr(0, slash);
}

std::string path_text_lossy(const std::filesystem::path& path) { return common::path_to_utf8_lossy(path); }

std::optional<SystemTime> to_system_time(const FsTime& time) {
  if (time.secs < 0) return std::nullopt;
  return SystemTime{static_cast<std::uint64_t>(time.secs), time.nanos};
}

}  // namespace kiv::acquisition::library_fs
