#include "project-manager/projects/project_files.hpp"

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::project_manager {
namespace fs = std::filesystem;

Result<std::vector<DirectoryEntry>, IoError> list_directory(const fs::path& dir, DirectoryListing detail) {
  auto listed = common::list_directory(dir);
  if (!listed) return Err(os_io_error(listed.error()));
  // Each entry is described relative to the open folder (on POSIX), so that
  // one whose whole path is longer than the system takes is still described;
  // only a folder that cannot be opened so falls back to whole paths. With
  // `Kinds`, the listing's kind serves, and only an entry it could not place
  // (a kind other than file, folder or link) is examined in full.
  std::optional<Result<common::Directory, std::error_code>> folder;
  std::vector<DirectoryEntry> entries;
  entries.reserve(listed->size());
  for (common::DirectoryEntry& entry : *listed) {
    if (detail == DirectoryListing::Kinds && entry.kind != common::FileKind::Other) {
      common::FileInfo info;
      info.kind = entry.kind;
      entries.push_back({std::move(entry.name), info});
      continue;
    }
    if (!folder) folder.emplace(common::Directory::open(dir));
    auto metadata = *folder ? (**folder).child_info(entry.name)
                            : common::link_info(dir / common::path_from_utf8(entry.name));
    if (metadata) {
      entries.push_back({std::move(entry.name), *metadata});
    } else {
      entries.push_back({std::move(entry.name), Err(os_io_error(metadata.error()))});
    }
  }
  return entries;
}

Result<common::FileInfo, IoError> lstat_path(const fs::path& path) {
  auto info = common::link_info(path);
  if (!info) return Err(os_io_error(info.error()));
  return *info;
}

Result<common::FileInfo, IoError> stat_path(const fs::path& path) {
  auto info = common::file_info(path);
  if (!info) return Err(os_io_error(info.error()));
  return *info;
}

std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    std::string text = common::path_to_utf8(part);
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return path_components(a) == path_components(b);
}

std::optional<fs::path> relative_under(const fs::path& base, const fs::path& path) {
  const auto base_parts = path_components(base);
  const auto parts = path_components(path);
  if (parts.size() < base_parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (parts[i] != base_parts[i]) return std::nullopt;
  }
  fs::path out;
  for (std::size_t i = base_parts.size(); i < parts.size(); ++i) out /= common::path_from_utf8(parts[i]);
  return out;
}

std::string path_text(const fs::path& relative) {
  std::string text = common::path_to_utf8_lossy(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return text;
}

std::string native_path_text(const fs::path& path) { return common::path_to_utf8_lossy(path); }

Result<std::string, IoError> read_utf8_file(const fs::path& path, std::uint64_t max_bytes) {
  auto in = common::File::open(path, {.follow_links = true});
  if (!in) return Err(os_io_error(in.error()));
  auto st = in->info();
  if (!st) return Err(os_io_error(st.error()));
  if (st->kind == common::FileKind::Directory) return Err(os_io_error(std::make_error_code(std::errc::is_a_directory)));
  if (st->kind != common::FileKind::Regular) return Err(io_error(IoErrorKind::InvalidInput, "not a regular file"));
  if (st->size > max_bytes) {
    return Err(io_error(IoErrorKind::InvalidInput, "file is larger than " + std::to_string(max_bytes) + " bytes"));
  }
  std::string text;
  std::vector<char> buffer(65536);
  for (;;) {
    auto n = in->read(buffer.data(), buffer.size());
    if (!n) return Err(os_io_error(n.error()));
    if (*n == 0) break;
    text.append(buffer.data(), *n);
    if (text.size() > max_bytes) {
      return Err(io_error(IoErrorKind::InvalidInput, "file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
  }
  if (!common::is_valid_utf8(text)) {
    return Err(io_error(IoErrorKind::InvalidData, "stream did not contain valid UTF-8"));
  }
  return text;
}

Result<std::uint64_t, IoError> copy_file_counted(const fs::path& source, const fs::path& target) {
  auto in = common::File::open(source, {.follow_links = true});
  if (!in) return Err(os_io_error(in.error()));
  auto st = in->info();
  if (!st) return Err(os_io_error(st.error()));
  if (st->kind != common::FileKind::Regular) {
    return Err(io_error(IoErrorKind::InvalidData, "the source is not a regular file"));
  }
  const std::uint32_t mode = st->mode & 0777;
  auto out = common::File::open(
      target, {.access = common::FileAccess::Write, .creation = common::FileCreation::CreateOrTruncate, .mode = mode});
  if (!out) return Err(os_io_error(out.error()));
  auto copied = common::copy_file_data(*in, *out);
  if (!copied) return Err(os_io_error(copied.error()));
  if (auto moded = out->set_mode(mode); !moded) return Err(os_io_error(moded.error()));
  if (auto timed = out->set_times(st->accessed_ns, st->modified_ns); !timed) return Err(os_io_error(timed.error()));
  if (auto closed = out->close(); !closed) return Err(os_io_error(closed.error()));
  return *copied;
}

Result<void, IoError> copy_file_with_attributes(const fs::path& source, const fs::path& target) {
  KIV_TRY_VOID(copy_file_counted(source, target));
  return ok;
}

Result<void, IoError> create_folders(const fs::path& dir) {
  auto created = common::create_private_directories(dir);
  if (!created) return Err(from_fs_error(created.error()));
  return ok;
}

Result<void, IoError> create_folders_tracked(const fs::path& dir, std::vector<fs::path>& created) {
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    auto st = common::file_info(p);
    if (st) {
      if (st->kind != common::FileKind::Directory) return Err(os_io_error(ENOTDIR));
      break;
    }
    if (st.error() != std::errc::no_such_file_or_directory) return Err(os_io_error(st.error()));
    missing.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto made = common::make_directory(*it, 0700); !made) {
      if (made.error() == std::errc::file_exists) continue;
      return Err(os_io_error(made.error()));
    }
    created.push_back(*it);
  }
  return ok;
}

void remove_empty_folders(const std::vector<fs::path>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) (void)common::remove_empty_directory(*it);
}

Result<void, IoError> create_kiv_folder(const fs::path& project_root) {
  return create_folders(project_root / ".kiv");
}

Result<void, IoError> write_kiv_file(const fs::path& target, std::string_view bytes) {
  auto written = common::write_file_atomic(target, bytes, {.temp_suffix = ".tmp"});
  if (!written) return Err(from_fs_error(written.error()));
  return ok;
}

Result<void, IoError> write_file_through(const fs::path& temp, const fs::path& target,
                                         std::string_view bytes) {
  auto out = common::File::open(temp, {.access = common::FileAccess::Write,
                                       .creation = common::FileCreation::CreateOrTruncate});
  if (!out) return Err(os_io_error(out.error()));
  auto fail = [&](const std::error_code& error) -> Result<void, IoError> {
    *out = common::File();
    (void)common::remove_file(temp);
    return Err(os_io_error(error));
  };
  if (auto written = out->write_all(bytes); !written) return fail(written.error());
  if (auto synced = out->sync(); !synced) return fail(synced.error());
  if (auto closed = out->close(); !closed) return fail(closed.error());
  if (auto replaced = common::replace_file(temp, target); !replaced) return fail(replaced.error());
  return ok;
}

}  // namespace kiv::project_manager
