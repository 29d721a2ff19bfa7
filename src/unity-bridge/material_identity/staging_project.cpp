/*
 * Builds a staging project's folder on disk, either from scratch or as a copy of a template, and
 * hands it back in a `StagingProject` that deletes it on release. Both ways first turn the session
 * id into a folder path, then fill the folder, and write the token marker last. The steps stop at
 * the first error and return it. A handle with an empty path owns nothing, and the move operations
 * and `release` depend on that.
 */
#include "unity-bridge/material_identity/staging_project.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "unity-bridge/editor_package/bridge_package_files.hpp"

namespace kiv::unity_bridge {

namespace fs = std::filesystem;
using project_manager::IoError;
using project_manager::IoErrorKind;

namespace detail_staging_project {

// Codes of the generic and system categories keep their number; a code of another category has no
// operating-system meaning, so just its text is kept.
IoError staging_error_of(const std::error_code& ec) {
  return ec.category() == std::generic_category() || ec.category() == std::system_category()
             ? project_manager::os_io_error(ec)
             : project_manager::io_error(IoErrorKind::Other, ec.message());
}

// A folder that already exists is no error for `create_directories`, which lets an existing
// staging folder be reused.
Result<void, IoError> make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err(staging_error_of(ec));
  return ok;
}

Result<void, IoError> write_whole(const fs::path& path, std::string_view bytes) {
  auto written = common::write_file_in_place(path, bytes);
  if (!written) return Err(project_manager::from_fs_error(written.error()));
  return ok;
}

}  // namespace detail_staging_project

StagingProject& StagingProject::operator=(StagingProject&& other) noexcept {
  // Without this test a self-move would delete the folder that the handle is meant to keep.
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    // A moved-from path has an unspecified value. Clearing it keeps the destructor of `other` from
    // deleting the folder that now belongs to this handle.
    other.folder_.clear();
  }
  return *this;
}

void StagingProject::release() {
  if (folder_.empty()) return;
  // Links go as links, never their targets; a mount point inside is left
  // with what is mounted there.
  (void)common::remove_directory_tree_robust(folder_);
  // Makes a second call, such as the destructor's after an explicit release, do nothing.
  folder_.clear();
}

Result<fs::path, IoError> staging_project_dir(const fs::path& root, std::string_view session_id) {
  // The permitted characters include no separator, dot or colon, so the joined name is always one
  // folder directly under `root`: "job-7" gives "KIV_Staging_job-7", while "../x" is refused.
  bool valid = !session_id.empty() && session_id.size() <= 128;
  for (char c : session_id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) {
      valid = false;
    }
  }
  if (!valid) {
    // The message gives the length of the id and not its text.
    return Err(project_manager::io_error(
        IoErrorKind::InvalidInput, "invalid staging session id (len " + std::to_string(session_id.size()) + ")"));
  }
  return root / ("KIV_Staging_" + std::string(session_id));
}

// The URL is put in as a JSON string, quoted and escaped by the library. Bytes that are not UTF-8
// become U+FFFD, where the library's default handler would throw.
std::string staging_manifest_text(std::string_view registry_url) {
  // Two-space layout with the one-element scope list on one line.
  return "{\n"
         "  \"dependencies\": {\n"
         "    \"com.vrchat.avatars\": \"3.10.11\",\n"
         "    \"com.vrchat.base\": \"3.10.11\",\n"
         "    \"com.unity.textmeshpro\": \"3.0.6\"\n"
         "  },\n"
         "  \"scopedRegistries\": [\n"
         "    {\n"
         "      \"name\": \"VRChat\",\n"
         "      \"url\": " +
         nlohmann::json(std::string(registry_url)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         ",\n"
         "      \"scopes\": [\"com.vrchat\"]\n"
         "    }\n"
         "  ]\n"
         "}\n";
}

Result<void, IoError> write_staging_bridge_packages(const fs::path& packages) {
  const fs::path bridge = packages / std::string(kBridgePackageName);
  for (const BridgePackageFile& file : core_bridge_package_files()) {
    const fs::path target = bridge / fs::path(std::string(file.path));
    // File paths of the bridge package may contain subfolders, so the parent is made for each
    // file.
    KIV_TRY_VOID(detail_staging_project::make_dirs(target.parent_path()));
    KIV_TRY_VOID(detail_staging_project::write_whole(target, file.content));
  }
  const fs::path stub = packages / std::string(kModularAvatarStubPackageName);
  KIV_TRY_VOID(detail_staging_project::make_dirs(stub));
  // Only the stub folder itself is made, so these file paths must be plain names without
  // subfolders.
  for (const BridgePackageFile& file : modular_avatar_stub_files()) {
    KIV_TRY_VOID(detail_staging_project::write_whole(stub / std::string(file.path), file.content));
  }
  return ok;
}

Result<StagingProject, IoError> create_staging_project(const fs::path& root, std::string_view session_id,
                                                       std::string_view token, std::string_view registry_url) {
  auto dir = staging_project_dir(root, session_id);
  if (!dir) return Err(std::move(dir.error()));
  // These folders come first because the writes below do not create them.
  for (const char* sub : {"Assets", "ProjectSettings", "Packages", ".kiv"}) {
    KIV_TRY_VOID(detail_staging_project::make_dirs(*dir / sub));
  }
  KIV_TRY_VOID(detail_staging_project::write_whole(*dir / "ProjectSettings" / "ProjectVersion.txt",
                                                   "m_EditorVersion: 2022.3.22f1\n"));
  KIV_TRY_VOID(detail_staging_project::write_whole(*dir / "Packages" / "manifest.json",
                                                   staging_manifest_text(registry_url)));
  KIV_TRY_VOID(write_staging_bridge_packages(*dir / "Packages"));
  KIV_TRY_VOID(detail_staging_project::write_whole(*dir / ".kiv" / "staging.json", token));
  // From here the handle owns the folder; the caller must keep it for as long as the project is
  // needed.
  return StagingProject(std::move(*dir));
}

Result<void, IoError> copy_dir_recursive(const fs::path& source, const fs::path& destination) {
  // Made before the listing, so an empty source folder still appears in the copy. Nothing is
  // removed from the destination: files there that the source lacks stay.
  KIV_TRY_VOID(detail_staging_project::make_dirs(destination));
  auto listed = common::list_directory(source);
  if (!listed) return Err(detail_staging_project::staging_error_of(listed.error()));
  for (const common::DirectoryEntry& entry : *listed) {
    const fs::path from = source / common::path_from_utf8(entry.name);
    const fs::path target = destination / common::path_from_utf8(entry.name);
    if (entry.kind == common::FileKind::Directory) {
      KIV_TRY_VOID(copy_dir_recursive(from, target));
      continue;
    }
    if (auto placed = common::copy_file_replacing(from, target); !placed) {
      return Err(project_manager::from_fs_error(placed.error()));
    }
  }
  return ok;
}

Result<StagingProject, IoError> copy_staging_project(const fs::path& template_project, const fs::path& root,
                                                     std::string_view session_id, std::string_view token) {
  auto dir = staging_project_dir(root, session_id);
  if (!dir) return Err(std::move(dir.error()));
  // The copy must come before the marker. A template with its own ".kiv/staging.json" would
  // otherwise overwrite this job's token.
  KIV_TRY_VOID(copy_dir_recursive(template_project, *dir));
  // The template need not have a ".kiv" folder.
  KIV_TRY_VOID(detail_staging_project::make_dirs(*dir / ".kiv"));
  KIV_TRY_VOID(detail_staging_project::write_whole(*dir / ".kiv" / "staging.json", token));
  return StagingProject(std::move(*dir));
}

}  // namespace kiv::unity_bridge
