#include "project-manager/records/project_records.hpp"

#include <array>

#include "common/codec_impl.hpp"

namespace kiv::project_manager {

using json::field;
using json::Unknown;

namespace {

constexpr auto kProjectMutationStatus = json::enumeration<ProjectMutationStatus>(
    "ProjectMutationStatus", "none", "leftover", "unreadable");

constexpr auto kImportGuard = json::enumeration<ImportGuard>(
    "ImportGuard", "target_exists", "target_inside_source", "source_not_registered",
    "source_invalid", "insufficient_disk_space", "plan_drift", "execution_failed");

constexpr auto kManifestPackage = json::record<ManifestPackage>(
    "ManifestPackage", Unknown::Ignore,
    field("packageId", &ManifestPackage::package_id),
    field("version", &ManifestPackage::version));

constexpr auto kVrchatSdkFinding = json::record<VrchatSdkFinding>(
    "VrchatSdkFinding", Unknown::Ignore,
    field("packageId", &VrchatSdkFinding::package_id),
    field("source", &VrchatSdkFinding::source),
    field("version", &VrchatSdkFinding::version));

constexpr auto kProjectInspectionV01 = json::record<ProjectInspectionV01>(
    "ProjectInspectionV01", Unknown::Ignore,
    field("path", &ProjectInspectionV01::path),
    field("name", &ProjectInspectionV01::name),
    field("pathPresent", &ProjectInspectionV01::path_present),
    field("associations", &ProjectInspectionV01::associations),
    field("unityVersion", &ProjectInspectionV01::unity_version),
    field("unityClassification", &ProjectInspectionV01::unity_classification),
    field("manifestPresent", &ProjectInspectionV01::manifest_present),
    field("manifestSchemaOk", &ProjectInspectionV01::manifest_schema_ok),
    field("dependencies", &ProjectInspectionV01::dependencies),
    field("locked", &ProjectInspectionV01::locked),
    field("vrchatSdks", &ProjectInspectionV01::vrchat_sdks),
    field("mutationStatus", &ProjectInspectionV01::mutation_status),
    field("kivIdentity", &ProjectInspectionV01::kiv_identity),
    field("diagnostics", &ProjectInspectionV01::diagnostics));

constexpr auto kProjectInspectionSnapshotV01 = json::record<ProjectInspectionSnapshotV01>(
    "ProjectInspectionSnapshotV01", Unknown::Ignore,
    field("schemaVersion", &ProjectInspectionSnapshotV01::schema_version),
    field("capturedAt", &ProjectInspectionSnapshotV01::captured_at),
    field("productionTarget", &ProjectInspectionSnapshotV01::production_target),
    field("migrationSources", &ProjectInspectionSnapshotV01::migration_sources),
    field("projects", &ProjectInspectionSnapshotV01::projects),
    field("diagnostics", &ProjectInspectionSnapshotV01::diagnostics));

constexpr auto kImportPlanV01 = json::record<ImportPlanV01>(
    "ImportPlanV01", Unknown::Ignore,
    field("kind", &ImportPlanV01::kind),
    field("sourcePath", &ImportPlanV01::source_path),
    field("targetPath", &ImportPlanV01::target_path),
    field("targetProjectName", &ImportPlanV01::target_project_name),
    field("estimatedBytes", &ImportPlanV01::estimated_bytes),
    field("excludedEntries", &ImportPlanV01::excluded_entries),
    field("sourceTopLevels", &ImportPlanV01::source_top_levels),
    field("planDigest", &ImportPlanV01::plan_digest));

constexpr auto kImportRejected = json::record<ImportRejected>(
    "ImportRejected", Unknown::Ignore,
    field("kind", &ImportRejected::kind),
    field("guard", &ImportRejected::guard),
    field("code", &ImportRejected::code),
    field("detail", &ImportRejected::detail));

constexpr auto kSourceLink = json::record<SourceLink>(
    "SourceLink", Unknown::Ignore,
    field("sourcePath", &SourceLink::source_path),
    field("sourceAssociations", &SourceLink::source_associations),
    field("importedAt", &SourceLink::imported_at),
    field("taskCorrelation", &SourceLink::task_correlation));

constexpr auto kCopiedProjectInspection = json::record<CopiedProjectInspection>(
    "CopiedProjectInspection", Unknown::Ignore,
    field("unityVersion", &CopiedProjectInspection::unity_version),
    field("unityClassification", &CopiedProjectInspection::unity_classification),
    field("manifestPresent", &CopiedProjectInspection::manifest_present),
    field("manifestSchemaOk", &CopiedProjectInspection::manifest_schema_ok));

constexpr auto kImportReceiptV01 = json::record<ImportReceiptV01>(
    "ImportReceiptV01", Unknown::Ignore,
    field("kind", &ImportReceiptV01::kind),
    field("sourcePath", &ImportReceiptV01::source_path),
    field("targetPath", &ImportReceiptV01::target_path),
    field("targetProjectName", &ImportReceiptV01::target_project_name),
    field("copiedTopLevels", &ImportReceiptV01::copied_top_levels),
    field("excludedEntries", &ImportReceiptV01::excluded_entries),
    field("bytesCopied", &ImportReceiptV01::bytes_copied),
    field("sourceLink", &ImportReceiptV01::source_link),
    field("reInspection", &ImportReceiptV01::re_inspection));

constexpr std::array<std::string_view, 3> kIdentityStatusNames = {"absent", "present", "unreadable"};

}  // namespace

KIV_JSON_ENUM(ProjectMutationStatus, kProjectMutationStatus)
KIV_JSON_ENUM(ImportGuard, kImportGuard)
KIV_JSON_RECORD(ManifestPackage, kManifestPackage)
KIV_JSON_RECORD(VrchatSdkFinding, kVrchatSdkFinding)
KIV_JSON_RECORD(ProjectInspectionV01, kProjectInspectionV01)
KIV_JSON_RECORD(ProjectInspectionSnapshotV01, kProjectInspectionSnapshotV01)
KIV_JSON_RECORD(ImportPlanV01, kImportPlanV01)
KIV_JSON_RECORD(ImportRejected, kImportRejected)
KIV_JSON_RECORD(SourceLink, kSourceLink)
KIV_JSON_RECORD(CopiedProjectInspection, kCopiedProjectInspection)
KIV_JSON_RECORD(ImportReceiptV01, kImportReceiptV01)

// The identity finding is tagged by "status"; only "present" carries the
// marking time and the note (null when there is none).
json::Value to_json_value(const KivIdentityFinding& value) {
  json::Value out = json::Value::object();
  out["status"] = std::string(kIdentityStatusNames[static_cast<std::size_t>(value.status)]);
  if (value.status == KivIdentityFinding::Status::Present) {
    out["markedAt"] = value.marked_at;
    out["note"] = value.note ? json::Value(*value.note) : json::Value(nullptr);
  }
  return out;
}

Result<KivIdentityFinding, json::ReadError> from_json_value(json::tag<KivIdentityFinding>,
                                                            const json::Value& value,
                                                            const json::ReadCtx&) {
  if (!value.is_object()) return Err(json::detail::invalid_type(value, "internally tagged enum KivIdentityFinding"));
  const auto status = value.find("status");
  if (status == value.end()) return Err(json::detail::missing_field(value, "status"));
  if (!status->is_string()) return Err(json::detail::invalid_type(*status, "a string"));
  const auto& text = status->get_ref<const std::string&>();
  KivIdentityFinding finding;
  if (text == "absent") return finding;
  if (text == "unreadable") {
    finding.status = KivIdentityFinding::Status::Unreadable;
    return finding;
  }
  if (text != "present") {
    return Err(json::detail::unknown_variant(*status, false, text, kIdentityStatusNames.data(),
                                             kIdentityStatusNames.size()));
  }
  finding.status = KivIdentityFinding::Status::Present;
  const auto marked = value.find("markedAt");
  if (marked == value.end()) return Err(json::detail::missing_field(value, "markedAt"));
  if (!marked->is_string()) return Err(json::detail::invalid_type(*marked, "a string"));
  finding.marked_at = marked->get<std::string>();
  const auto note = value.find("note");
  if (note != value.end() && !note->is_null()) {
    if (!note->is_string()) return Err(json::detail::invalid_type(*note, "a string"));
    finding.note = note->get<std::string>();
  }
  return finding;
}

std::string_view to_string(ImportGuard guard) {
  return kImportGuard.names[static_cast<std::size_t>(guard)];
}

ImportRejected make_import_rejection(ImportGuard guard, std::string detail) {
  ImportRejected rejected;
  rejected.guard = guard;
  rejected.code = "kiv.project." + std::string(to_string(guard));
  rejected.detail = std::move(detail);
  return rejected;
}

}  // namespace kiv::project_manager
