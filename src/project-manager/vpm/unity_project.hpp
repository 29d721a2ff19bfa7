// A Unity project as the package manager sees it: the VPM manifest
// "Packages/vpm-manifest.json" (missing means empty), the packages present
// under "Packages/<id>/package.json", and the editor version of
// "ProjectSettings/ProjectVersion.txt" ("m_EditorVersion: 2022.3.22f1").
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "project-manager/vpm/package_manifest.hpp"
#include "project-manager/vpm/project_manifest.hpp"

namespace kiv::project_manager::vpm {

struct UnityProject {
  std::filesystem::path root;
  VpmProjectManifest manifest;
  // Folder name under "Packages" -> its package.json, for every folder (not
  // a link) whose package.json reads as a manifest.
  std::map<std::string, PackageManifest> installed;
  // The "m_EditorVersion" text; absent when the file is missing or has none.
  std::optional<std::string> unity_version;
};

// The editor version named by a ProjectVersion.txt text.
std::optional<std::string> parse_project_version_text(std::string_view text);

// Why a project could not be loaded: `missing` when nothing is at the
// folder's path (the project was moved or deleted), else the folder or a
// file in it could not be read (a manifest that does not parse among them).
struct ProjectLoadError {
  bool missing = false;
  std::string message;  // one line
};

// Loads the project at `folder`, which must be an existing directory (a link
// to one is followed; nothing below it is).
Result<UnityProject, ProjectLoadError> load_unity_project(const std::filesystem::path& folder);

}  // namespace kiv::project_manager::vpm
