#include "orchestrator/records/source_inspection.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kSourcePackageEvidence = json::record<SourcePackageEvidenceV01>(
    "SourcePackageEvidenceV01", Unknown::Ignore,
    field("relativePath", &SourcePackageEvidenceV01::relative_path),
    field("sizeBytes", &SourcePackageEvidenceV01::size_bytes),
    field("sha256", &SourcePackageEvidenceV01::sha256),
    field("assetPaths", &SourcePackageEvidenceV01::asset_paths));

constexpr auto kExecutableRiskEvidence = json::record<ExecutableRiskEvidence>(
    "ExecutableRiskEvidence", Unknown::Ignore,
    field("packagePath", &ExecutableRiskEvidence::package_path),
    field("assetPath", &ExecutableRiskEvidence::asset_path),
    field("kind", &ExecutableRiskEvidence::kind));

constexpr auto kDeclaredDependency = json::record<DeclaredDependencyV01>(
    "DeclaredDependencyV01", Unknown::Ignore,
    field("packageId", &DeclaredDependencyV01::package_id),
    field("versionRange", &DeclaredDependencyV01::version_range));

constexpr auto kSourceFolderInspection = json::record<SourceFolderInspectionV01>(
    "SourceFolderInspectionV01", Unknown::Ignore,
    field("schemaVersion", &SourceFolderInspectionV01::schema_version),
    field("displayName", &SourceFolderInspectionV01::display_name),
    field("sourceFingerprint", &SourceFolderInspectionV01::source_fingerprint),
    field("riskFingerprint", &SourceFolderInspectionV01::risk_fingerprint),
    field("packages", &SourceFolderInspectionV01::packages),
    field("executableRisks", &SourceFolderInspectionV01::executable_risks),
    field("declaredDependencies", &SourceFolderInspectionV01::declared_dependencies));

}  // namespace

KIV_JSON_RECORD(SourcePackageEvidenceV01, kSourcePackageEvidence)
KIV_JSON_RECORD(ExecutableRiskEvidence, kExecutableRiskEvidence)
KIV_JSON_RECORD(DeclaredDependencyV01, kDeclaredDependency)
KIV_JSON_RECORD(SourceFolderInspectionV01, kSourceFolderInspection)

Result<SourceFolderInspectionV01, std::string> read_source_folder_inspection(
    const json::Value& value) {
  auto r = json::from_value<SourceFolderInspectionV01>(value);
  if (!r) return Err(std::move(r).error().message);
  return std::move(r).value();
}

}  // namespace kiv::orchestrator
