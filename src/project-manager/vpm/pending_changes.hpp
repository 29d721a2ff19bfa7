// What resolving a change of a project's packages answers: one change per
// package, the packages in conflict, and the legacy files and folders the
// change deletes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "project-manager/vpm/legacy_paths.hpp"
#include "project-manager/vpm/package_manifest.hpp"

namespace kiv::project_manager::vpm {

enum class RemoveReason { Requested, Legacy, Unused };

// "Requested", "Legacy" or "Unused".
const char* remove_reason_name(RemoveReason reason);

// Where one version of a package came from, for its installation.
struct PackageOrigin {
  // Request headers of the repository (sent with the zip download).
  std::map<std::string, std::string> repo_headers;
  // Set for a local package: the folder that holds it (copied, not downloaded).
  std::optional<std::filesystem::path> local_folder;
};

// Install `package` (downloaded as its origin says); without a package the
// project already has it locked and only lists it among its dependencies.
struct InstallChange {
  std::optional<PackageManifest> package;
  // The version text to write under the project's "dependencies" (set for
  // the packages that were asked for; dependencies pulled in stay unset).
  std::optional<std::string> to_dependencies;
  PackageOrigin origin;
};
struct RemoveChange {
  RemoveReason reason = RemoveReason::Requested;
};
using PackageChange = std::variant<InstallChange, RemoveChange>;

// A legacy entry of a package being installed that the change leaves alone
// although it may name something in the project (legacy_paths.hpp).
struct LeftOutLegacyPath {
  std::string package_id;
  std::string version;
  bool folder = false;  // from "legacyFolders", else from "legacyFiles"
  std::string entry;    // as the package spells it
  LegacyPathFault fault = LegacyPathFault::NotBelowAssets;
};

struct PendingChanges {
  std::unordered_map<std::string, PackageChange> changes;  // package id -> change
  // Package id -> the ids of the packages whose requirements it breaks.
  std::unordered_map<std::string, std::vector<std::string>> conflicts;
  std::vector<std::filesystem::path> remove_legacy_files;
  std::vector<std::filesystem::path> remove_legacy_folders;
  // Not part of the change: what the resolution left out of the two lists
  // above, for the operator's notice.
  std::vector<LeftOutLegacyPath> left_out_legacy;
};

}  // namespace kiv::project_manager::vpm
