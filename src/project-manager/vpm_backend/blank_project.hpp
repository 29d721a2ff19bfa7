// A new Unity project without a template: the smallest layout that Unity
// 2022.3 opens and the VPM layer reads as a project with no packages.
//
//   Assets/
//   Packages/manifest.json        {"dependencies":{}}
//   Packages/vpm-manifest.json    {"dependencies":{},"locked":{}}
//   ProjectSettings/ProjectVersion.txt   "m_EditorVersion: 2022.3.22f1"
//
// The package backend creates it for "packages.createProject" and for the
// material pipeline's provisioning. Nothing is ever overwritten: an existing
// folder is used only when none of the four paths is in it, and every file
// is published without replacing a name that appeared meanwhile. A failure
// removes what this call made, so a retry starts from the same folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace kiv::project_manager {

// The Editor version a new project names: the production target's.
inline constexpr std::string_view kBlankProjectEditorVersion = "2022.3.22f1";

// Creates the layout in `folder`, whose parent must be an existing folder;
// `folder` itself is created when missing and must otherwise be a real
// folder (no link). Answers the project's identity ("sha256:" and 64 hex
// digits), or why nothing was created, as one line of text.
Result<std::string, std::string> create_blank_unity_project(const std::filesystem::path& folder);

// Why `folder` cannot take a new project (something of the layout, or a
// non-folder, is in the way; or it cannot be examined), or none when it can.
std::optional<std::string> blank_project_target_taken(const std::filesystem::path& folder);

}  // namespace kiv::project_manager
