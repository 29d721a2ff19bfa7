// What the material intake found in a folder of purchased material before
// importing it: every package file with its size, digest and asset paths,
// the executable content inside those packages, and the dependencies the
// folder declares. The inspection travels with the plan that rests on it
// and with the build record of that plan's execution.
//
// Every member is always written and required when read; lists are written
// as [] when empty; members of other names are skipped. The reader checks
// JSON kinds only: digests, paths, versions and cross-references between the
// lists are taken as they come.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::orchestrator {

// One package file of the inspected folder.
struct SourcePackageEvidenceV01 {
  std::string relative_path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::vector<std::string> asset_paths;

  bool operator==(const SourcePackageEvidenceV01&) const = default;
};
KIV_JSON_CODEC(SourcePackageEvidenceV01);

// One piece of executable content inside a package.
struct ExecutableRiskEvidence {
  std::string package_path;
  std::string asset_path;
  ExecutableRiskKind kind = ExecutableRiskKind::CSharpSource;

  bool operator==(const ExecutableRiskEvidence&) const = default;
};
KIV_JSON_CODEC(ExecutableRiskEvidence);

// One dependency the folder declares.
struct DeclaredDependencyV01 {
  std::string package_id;
  std::string version_range;

  bool operator==(const DeclaredDependencyV01&) const = default;
};
KIV_JSON_CODEC(DeclaredDependencyV01);

struct SourceFolderInspectionV01 {
  std::string schema_version;
  std::string display_name;
  std::string source_fingerprint;
  std::string risk_fingerprint;
  std::vector<SourcePackageEvidenceV01> packages;
  std::vector<ExecutableRiskEvidence> executable_risks;
  std::vector<DeclaredDependencyV01> declared_dependencies;

  bool operator==(const SourceFolderInspectionV01&) const = default;
};
KIV_JSON_CODEC(SourceFolderInspectionV01);

// Reads an inspection from an already parsed JSON value (a stored plan's or
// inspection record's payload). The message names the fault; it carries no
// position, since the value has none.
Result<SourceFolderInspectionV01, std::string> read_source_folder_inspection(
    const json::Value& value);

}  // namespace kiv::orchestrator
