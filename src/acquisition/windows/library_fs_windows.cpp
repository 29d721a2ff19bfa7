// The file-system facts of library_fs on Windows: the attributes, times and
// reparse tags of the wide file calls. A folder is held as its path.
#include <windows.h>

#include "acquisition/library_fs.hpp"
#include "common/path_text.hpp"
#include "common/windows/os_path.hpp"

namespace kiv::acquisition::library_fs {
namespace detail_library_fs_windows {

// FILETIME counts 100 ns steps since 1601-01-01; this many lie before 1970.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;

FsTime fs_time_of(const FILETIME& time) {
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) -
      kUnixEpochTicks;
  std::int64_t secs = ticks / 10'000'000;
  std::int64_t rest = ticks % 10'000'000;
  if (rest < 0) {
    rest += 10'000'000;
    secs -= 1;
  }
  return FsTime{secs, static_cast<std::uint32_t>(rest * 100)};
}

EntryKind kind_of(DWORD attributes, DWORD reparse_tag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag)) {
    return EntryKind::Link;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::Directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::Other;
  return EntryKind::File;
}

StatusFailure failure_of(const std::error_code& error) {
  const int os_error = common::portable_errno(error);
  return StatusFailure{is_not_found_error(os_error), os_error};
}

}  // namespace detail_library_fs_windows

namespace d_lfw = detail_library_fs_windows;

Result<EntryStatus, StatusFailure> status_no_follow(const std::filesystem::path& path) {
  // The entry itself: FindFirstFile reports a link's own attributes and, in
  // dwReserved0, its reparse tag.
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileExW(common::windows::os_path(path).c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return Err(d_lfw::failure_of(common::windows::last_error()));
  ::FindClose(find);
  EntryStatus status;
  status.kind = d_lfw::kind_of(data.dwFileAttributes, data.dwReserved0);
  status.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  status.modified = d_lfw::fs_time_of(data.ftLastWriteTime);
  status.created = d_lfw::fs_time_of(data.ftCreationTime);
  return status;
}

Result<EntryStatus, StatusFailure> status_no_follow(const char* path) {
  return status_no_follow(common::path_from_utf8(path));
}

std::optional<OpenFolder> OpenFolder::open(const std::filesystem::path& path) {
  auto info = common::file_info(path);
  if (!info || info->kind != common::FileKind::Directory) return std::nullopt;
  return OpenFolder(common::File(), path);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : folder_(std::move(other.folder_)), path_(std::move(other.path_)) {}

OpenFolder::~OpenFolder() = default;

Result<EntryKind, StatusFailure> OpenFolder::kind_no_follow(const char* name) const {
  auto info = common::link_info(path_ / common::path_from_utf8(name));
  if (!info) return Err(d_lfw::failure_of(info.error()));
  switch (info->kind) {
    case common::FileKind::Regular: return EntryKind::File;
    case common::FileKind::Directory: return EntryKind::Directory;
    case common::FileKind::SymbolicLink: return EntryKind::Link;
    case common::FileKind::Other: break;
  }
  return EntryKind::Other;
}

std::optional<std::vector<OpenFolder::ListedEntry>> OpenFolder::list_entries(std::size_t max_entries) const {
  auto listed = common::list_directory(path_);
  if (!listed || listed->size() > max_entries) return std::nullopt;
  std::vector<ListedEntry> entries;
  entries.reserve(listed->size());
  for (common::DirectoryEntry& entry : *listed) {
    EntryKind kind = EntryKind::Other;
    switch (entry.kind) {
      case common::FileKind::Regular: kind = EntryKind::File; break;
      case common::FileKind::Directory: kind = EntryKind::Directory; break;
      case common::FileKind::SymbolicLink: kind = EntryKind::Link; break;
      case common::FileKind::Other: break;
    }
    entries.push_back(ListedEntry{std::move(entry.name), kind});
  }
  return entries;
}

}  // namespace kiv::acquisition::library_fs
