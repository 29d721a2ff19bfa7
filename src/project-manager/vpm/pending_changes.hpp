// What resolving a change of a project's packages answers: one change per
// package, the packages in conflict, and the legacy files and folders the
// change deletes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "project-manager/vpm/package_manifest.hpp"

namespace kiv::project_manager::vpm {

enum class RemoveReason { Requested, Legacy, Unused };

// "Requested", "Legacy" or "Unused".
const char* remove_reason_name(RemoveReason reason);

// Install `package`; without a package the project already has it locked
// and only lists it among its dependencies.
struct InstallChange {
  std::optional<PackageManifest> package;
};
struct RemoveChange {
  RemoveReason reason = RemoveReason::Requested;
};
using PackageChange = std::variant<InstallChange, RemoveChange>;

struct PendingChanges {
  std::unordered_map<std::string, PackageChange> changes;  // package id -> change
  // Package id -> the ids of the packages whose requirements it breaks.
  std::unordered_map<std::string, std::vector<std::string>> conflicts;
  std::vector<std::filesystem::path> remove_legacy_files;
  std::vector<std::filesystem::path> remove_legacy_folders;
};

}  // namespace kiv::project_manager::vpm
