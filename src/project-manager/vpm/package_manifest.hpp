// One version of a VPM package as a repository listing gives it (the same
// shape as a package's own package.json).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/codec.hpp"

namespace kiv::project_manager::vpm {

// A legacy folder or file that the package replaces: the listing gives
// either an object of path -> GUID or an array of paths.
struct LegacyPath {
  std::string path;
  std::optional<std::string> guid;
  bool operator==(const LegacyPath&) const = default;
};
struct LegacyPaths {
  std::vector<LegacyPath> entries;  // in received order
  bool as_array = false;            // the listing gave an array
  bool empty() const { return entries.empty(); }
  bool operator==(const LegacyPaths&) const = default;
};
KIV_JSON_CODEC(LegacyPaths);

// A withdrawn version: `true`, or a text that says why.
struct YankedMarker {
  bool yanked = false;
  std::optional<std::string> reason;
  bool operator==(const YankedMarker&) const = default;
};
KIV_JSON_CODEC(YankedMarker);

// The "vrc-get" member of a version, where listings mark yanked versions.
struct VrcGetExtras {
  std::optional<YankedMarker> yanked;
  bool operator==(const VrcGetExtras&) const = default;
};
KIV_JSON_CODEC(VrcGetExtras);

struct PackageManifest {
  std::string name;
  std::string version;  // SemVer text
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> unity;
  std::optional<std::string> url;  // the package zip
  std::optional<std::string> zip_sha256;
  std::map<std::string, std::string> vpm_dependencies;  // id -> version range text
  LegacyPaths legacy_folders;
  LegacyPaths legacy_files;
  std::vector<std::string> legacy_packages;
  std::map<std::string, std::string> headers;  // extra request headers for the zip
  std::optional<VrcGetExtras> vrc_get;

  bool is_yanked() const { return vrc_get && vrc_get->yanked && vrc_get->yanked->yanked; }
  bool operator==(const PackageManifest&) const = default;
};
KIV_JSON_CODEC(PackageManifest);

}  // namespace kiv::project_manager::vpm
