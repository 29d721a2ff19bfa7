// A Unity project's "Packages/vpm-manifest.json": the packages the project
// asks for ("dependencies") and the exact versions installed for them and
// their dependencies ("locked"). A missing file means both are empty.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "common/codec.hpp"
#include "common/result.hpp"

namespace kiv::project_manager::vpm {

struct VpmDependency {
  std::string version;
  bool operator==(const VpmDependency&) const = default;
};
KIV_JSON_CODEC(VpmDependency);

struct VpmLockedDependency {
  std::string version;
  std::map<std::string, std::string> dependencies;  // id -> version range text
  bool operator==(const VpmLockedDependency&) const = default;
};
KIV_JSON_CODEC(VpmLockedDependency);

struct VpmProjectManifest {
  std::map<std::string, VpmDependency> dependencies;
  std::map<std::string, VpmLockedDependency> locked;
  bool operator==(const VpmProjectManifest&) const = default;
};
KIV_JSON_CODEC(VpmProjectManifest);

Result<VpmProjectManifest, std::string> parse_vpm_project_manifest(std::string_view text);

// Reads "<project>/Packages/vpm-manifest.json"; a missing file gives an empty manifest.
Result<VpmProjectManifest, std::string> load_vpm_project_manifest(const std::filesystem::path& project);

}  // namespace kiv::project_manager::vpm
