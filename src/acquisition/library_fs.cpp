/*
 * Small path and file-time helpers that keep no state; they sort errors, resolve and split paths,
 * and answer none where a path or time gives no usable result.
 */
#include "acquisition/library_fs.hpp"

#include <errno.h>

#include <memory>
#include <system_error>
#include <utility>

#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::acquisition::library_fs {

// ENOTDIR counts too: a path that runs through a plain file names nothing either.
bool is_not_found_error(int os_error) { return os_error == ENOENT || os_error == ENOTDIR; }

std::optional<std::filesystem::path> resolve_final(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  // canonical follows links and needs an existing path, so a missing file ends here.
  if (error) return std::nullopt;
  return resolved;
}

// Compares whole components as spelled, without reading the disk: /data/lib2 is not within
// /data/lib, though its text begins with it.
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

std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;  // empty, or a root alone
  auto parent = path.parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::string_view> plain_parent_text(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // "b", "/b" and "a//b" give none; "a/b" gives "a".
  if (slash == std::string_view::npos || slash == 0 || path[slash - 1] == '/') return std::nullopt;
  const std::string_view name = path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path.substr(0, slash);
}

std::string path_text_lossy(const std::filesystem::path& path) { return common::path_to_utf8_lossy(path); }

std::optional<SystemTime> to_system_time(const FsTime& time) {
  // Negative seconds have no place in the unsigned count.
  if (time.secs < 0) return std::nullopt;
  return SystemTime{static_cast<std::uint64_t>(time.secs), time.nanos};
}

}  // namespace kiv::acquisition::library_fs
