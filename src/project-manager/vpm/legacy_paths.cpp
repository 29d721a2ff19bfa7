#include "project-manager/vpm/legacy_paths.hpp"

#include <system_error>
#include <vector>

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAssetsFolder = "Assets";

bool missing(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

// The name under which the project folder lists the entry that `name`
// reaches there: `name` itself when it is listed so; otherwise, when the
// file system still finds `name` (it folds letter case), the one listed
// name equal to it but for letter case. Nothing when `name` reaches no
// entry, or when that entry cannot be told apart from another.
std::optional<std::string> listed_name(const fs::path& root, const std::vector<common::DirectoryEntry>& entries,
                                       std::string_view name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return entry.name;
  }
  if (!common::link_info(root / common::path_from_utf8(name))) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& entry : entries) {
    if (!common::equals_ignore_ascii_case(entry.name, name)) continue;
    if (found) return std::nullopt;
    found = entry.name;
  }
  return found;
}

// Whether the root entry `first` of the project, a spelling of "Assets"
// that differs in letter case, is the entry that "Assets" names there.
bool names_assets_folder(const fs::path& root, std::string_view first) {
  auto entries = common::list_directory(root);
  if (!entries) return false;
  const auto assets = listed_name(root, *entries, kAssetsFolder);
  return assets && assets == listed_name(root, *entries, first);
}

}  // namespace

const char* legacy_path_fault_text(LegacyPathFault fault) {
  switch (fault) {
    case LegacyPathFault::NotInsideProject: return "it is not a relative path inside the project";
    case LegacyPathFault::NotBelowAssets: return "it does not lie below the project's Assets folder";
    case LegacyPathFault::ThroughLink: return "it is reached through a link";
    case LegacyPathFault::Unexaminable: return "it cannot be examined";
  }
  return "it is refused";
}

std::string legacy_path_refusal(std::string_view entry, LegacyPathFault fault) {
  return "refusing the legacy path \"" + std::string(entry) + "\": " + legacy_path_fault_text(fault);
}

std::optional<std::string> safe_legacy_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.front() == '/' || path.front() == '\\') return std::nullopt;  // absolute or UNC
  if (path.size() >= 2 && path[1] == ':') return std::nullopt;          // drive
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<std::optional<std::string>, LegacyPathFault> check_legacy_path(const fs::path& project_root,
                                                                      std::string_view entry) {
  auto relative = safe_legacy_relative_path(entry);
  if (!relative) return Err(LegacyPathFault::NotInsideProject);
  const std::size_t slash = relative->find('/');
  if (slash == std::string::npos) return Err(LegacyPathFault::NotBelowAssets);
  const std::string_view first = std::string_view(*relative).substr(0, slash);
  if (!common::equals_ignore_ascii_case(first, kAssetsFolder)) return Err(LegacyPathFault::NotBelowAssets);
  if (first != kAssetsFolder) {
    // Another spelling of "Assets" names nothing where the file system
    // finds no such entry, and another folder where it lists one apart.
    if (auto there = common::link_info(project_root / common::path_from_utf8(first)); !there) {
      if (missing(there.error())) return std::optional<std::string>();
      return Err(LegacyPathFault::Unexaminable);
    }
    if (!names_assets_folder(project_root, first)) return Err(LegacyPathFault::NotBelowAssets);
  }

  // Every component, the Assets folder included, is looked at without
  // following a link.
  auto confined = common::confine(project_root, *relative);
  if (!confined) {
    switch (confined.error().kind) {
      case common::FsErrorKind::SymbolicLink: return Err(LegacyPathFault::ThroughLink);
      case common::FsErrorKind::InvalidPath:
      case common::FsErrorKind::OutsideRoot: return Err(LegacyPathFault::NotInsideProject);
      case common::FsErrorKind::NotFound:
      case common::FsErrorKind::NotDirectory: return std::optional<std::string>();
      default: return Err(LegacyPathFault::Unexaminable);
    }
  }
  auto info = common::link_info(*confined);
  if (!info) {
    if (missing(info.error())) return std::optional<std::string>();
    return Err(LegacyPathFault::Unexaminable);
  }
  if (info->kind == common::FileKind::SymbolicLink) return Err(LegacyPathFault::ThroughLink);
  return std::optional<std::string>(std::move(relative));
}

}  // namespace kiv::project_manager::vpm
