// Staging projects: disposable Unity projects "<root>/KIV_Staging_<session
// id>" in which one material job imports a material and turns it into a
// local VPM package. The marker ".kiv/staging.json" holds the job's staging
// token, without which the editor bridge refuses to build the package.
// Releasing the handle deletes the folder (links inside are removed, never
// followed).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "project-manager/projects/io_error.hpp"

namespace kiv::unity_bridge {

inline constexpr std::string_view kDefaultVrchatRegistryUrl = "https://packages.vrchat.com";

class StagingProject {
 public:
  explicit StagingProject(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~StagingProject() { release(); }
  StagingProject(StagingProject&& other) noexcept : folder_(std::move(other.folder_)) { other.folder_.clear(); }
  StagingProject& operator=(StagingProject&& other) noexcept;
  StagingProject(const StagingProject&) = delete;
  StagingProject& operator=(const StagingProject&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  // Deletes the folder with everything in it; failures are ignored. Once.
  void release();

 private:
  std::filesystem::path folder_;
};

// Validates the session id (1 to 128 bytes of A-Z a-z 0-9 - _) and joins;
// the refusal is "invalid staging session id (len N)".
Result<std::filesystem::path, project_manager::IoError> staging_project_dir(const std::filesystem::path& root,
                                                                           std::string_view session_id);

// A fresh minimal project: ProjectVersion.txt, a manifest naming the VRChat
// packages and `registry_url` as scoped registry, the bridge and stub
// packages, and the marker. An existing folder is reused.
Result<StagingProject, project_manager::IoError> create_staging_project(
    const std::filesystem::path& root, std::string_view session_id, std::string_view token,
    std::string_view registry_url = kDefaultVrchatRegistryUrl);

// A copy of `template_project` with the marker written over.
Result<StagingProject, project_manager::IoError> copy_staging_project(const std::filesystem::path& template_project,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view session_id,
                                                                     std::string_view token);

// The core bridge package and the Modular Avatar stub under `packages`.
Result<void, project_manager::IoError> write_staging_bridge_packages(const std::filesystem::path& packages);

// Folders that are not links are descended into; every other entry, links
// included, goes to the file copy (which follows a link to a file and
// refuses one to a folder), replacing existing files.
Result<void, project_manager::IoError> copy_dir_recursive(const std::filesystem::path& source,
                                                          const std::filesystem::path& destination);

// The manifest text of a fresh staging project.
std::string staging_manifest_text(std::string_view registry_url);

}  // namespace kiv::unity_bridge
