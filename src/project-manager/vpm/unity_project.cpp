#include "project-manager/vpm/unity_project.hpp"

#include <system_error>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"

namespace kiv::project_manager::vpm {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kMaxProjectVersionBytes = 64 * 1024;
constexpr std::uint64_t kMaxPackageManifestBytes = 4ull * 1024 * 1024;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}
}  // namespace

std::optional<std::string> parse_project_version_text(std::string_view text) {
  constexpr std::string_view kKey = "m_EditorVersion:";
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.substr(0, kKey.size()) == kKey) {
      std::string_view value = trim(line.substr(kKey.size()));
      if (value.empty()) return std::nullopt;
      return std::string(value);
    }
  }
  return std::nullopt;
}

Result<UnityProject, ProjectLoadError> load_unity_project(const fs::path& folder) {
  const auto unreadable = [](std::string message) { return Err(ProjectLoadError{false, std::move(message)}); };
  // The project folder is taken as registered, a link to it followed as the
  // project routes follow it; nothing below it is followed.
  const std::string shown = common::path_to_utf8(folder);
  std::error_code ec;
  auto status = fs::status(folder, ec);
  if (status.type() == fs::file_type::not_found) {
    return Err(ProjectLoadError{true, "project folder " + shown + " does not exist"});
  }
  if (ec) return unreadable("project folder " + shown + " cannot be examined: " + common::error_text(ec));
  if (!fs::is_directory(status)) return unreadable("project folder " + shown + " is not a directory");

  UnityProject project;
  project.root = folder;
  auto manifest = load_vpm_project_manifest(folder);
  if (!manifest) return unreadable("reading " + common::path_to_utf8(folder / "Packages" / "vpm-manifest.json") + ": " + manifest.error());
  project.manifest = std::move(manifest).value();

  auto version = common::read_file_bounded(folder / "ProjectSettings" / "ProjectVersion.txt", kMaxProjectVersionBytes);
  if (version) {
    project.unity_version = parse_project_version_text(*version);
  } else if (version.error().kind != common::FsErrorKind::NotFound) {
    return unreadable(std::move(version).error().message);
  }

  const fs::path packages = folder / "Packages";
  auto packages_status = fs::symlink_status(packages, ec);
  if (!ec && fs::is_directory(packages_status)) {
    auto listed = common::list_directory(packages);
    if (!listed) return unreadable("listing " + common::path_to_utf8(packages) + ": " + common::error_text(listed.error()));
    for (const common::DirectoryEntry& entry : *listed) {
      if (entry.kind != common::FileKind::Directory) continue;  // files and links
      auto text = common::read_file_bounded(packages / common::path_from_utf8(entry.name) / "package.json",
                                            kMaxPackageManifestBytes);
      if (!text) continue;
      auto manifest = json::from_text<PackageManifest>(*text);
      if (!manifest) continue;
      project.installed.emplace(entry.name, std::move(manifest).value());
    }
  }
  return project;
}

}  // namespace kiv::project_manager::vpm
