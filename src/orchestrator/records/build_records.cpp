#include "orchestrator/records/build_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kBuildRecordStatus = json::enumeration<BuildRecordStatus>(
    "BuildRecordStatus", "succeeded", "succeeded_with_warnings", "failed", "cancelled", "recovered");

constexpr auto kBuildSnapshotEvidence = json::record<BuildSnapshotEvidenceV01>(
    "BuildSnapshotEvidenceV01", Unknown::Ignore,
    field("snapshotId", &BuildSnapshotEvidenceV01::snapshot_id),
    field("verified", &BuildSnapshotEvidenceV01::verified),
    field("restoreAttempted", &BuildSnapshotEvidenceV01::restore_attempted),
    field("restoreSucceeded", &BuildSnapshotEvidenceV01::restore_succeeded));

constexpr auto kBridgeJobEvidence = json::record<BridgeJobEvidenceV01>(
    "BridgeJobEvidenceV01", Unknown::Ignore,
    field("commandId", &BridgeJobEvidenceV01::command_id),
    field("operation", &BridgeJobEvidenceV01::operation),
    field("status", &BridgeJobEvidenceV01::status),
    field("changedPaths", &BridgeJobEvidenceV01::changed_paths),
    field("diagnostics", &BridgeJobEvidenceV01::diagnostics));

constexpr auto kLocalVpmEvidence = json::record<LocalVpmEvidenceV01>(
    "LocalVpmEvidenceV01", Unknown::Ignore,
    field("packageId", &LocalVpmEvidenceV01::package_id),
    field("displayName", &LocalVpmEvidenceV01::display_name),
    field("version", &LocalVpmEvidenceV01::version),
    field("manifestSha256", &LocalVpmEvidenceV01::manifest_sha256),
    field("treeSha256", &LocalVpmEvidenceV01::tree_sha256),
    field("archiveSha256", &LocalVpmEvidenceV01::archive_sha256),
    field("installedVersion", &LocalVpmEvidenceV01::installed_version));

constexpr auto kBuildValidationEvidence = json::record<BuildValidationEvidenceV01>(
    "BuildValidationEvidenceV01", Unknown::Ignore,
    field("level", &BuildValidationEvidenceV01::level),
    field("unityValidated", &BuildValidationEvidenceV01::unity_validated),
    field("expectedAssetsLoaded", &BuildValidationEvidenceV01::expected_assets_loaded),
    field("diagnosticCodes", &BuildValidationEvidenceV01::diagnostic_codes));

constexpr auto kBuildRecord = json::record<BuildRecordV01>(
    "BuildRecordV01", Unknown::Ignore,
    field("schemaVersion", &BuildRecordV01::schema_version),
    field("recordId", &BuildRecordV01::record_id),
    field("taskId", &BuildRecordV01::task_id),
    field("correlationId", &BuildRecordV01::correlation_id),
    field("planId", &BuildRecordV01::plan_id),
    field("planHash", &BuildRecordV01::plan_hash),
    field("mode", &BuildRecordV01::mode),
    field("status", &BuildRecordV01::status),
    field("startedAt", &BuildRecordV01::started_at),
    field("completedAt", &BuildRecordV01::completed_at),
    field("source", &BuildRecordV01::source),
    field("riskChoice", &BuildRecordV01::risk_choice),
    field("projectId", &BuildRecordV01::project_id),
    field("projectIdentity", &BuildRecordV01::project_identity).omit_when_absent(),
    field("recoveredFromRecordId", &BuildRecordV01::recovered_from_record_id).omit_when_absent(),
    field("recoveryDecisionId", &BuildRecordV01::recovery_decision_id).omit_when_absent(),
    field("initialProjectFingerprint", &BuildRecordV01::initial_project_fingerprint),
    field("finalProjectFingerprint", &BuildRecordV01::final_project_fingerprint),
    field("unityEditorVersion", &BuildRecordV01::unity_editor_version),
    field("snapshot", &BuildRecordV01::snapshot),
    field("bridgeJobs", &BuildRecordV01::bridge_jobs),
    field("localVpm", &BuildRecordV01::local_vpm),
    field("validation", &BuildRecordV01::validation),
    field("resultCode", &BuildRecordV01::result_code));

}  // namespace

KIV_JSON_ENUM(BuildRecordStatus, kBuildRecordStatus)
KIV_JSON_RECORD(BuildSnapshotEvidenceV01, kBuildSnapshotEvidence)
KIV_JSON_RECORD(BridgeJobEvidenceV01, kBridgeJobEvidence)
KIV_JSON_RECORD(LocalVpmEvidenceV01, kLocalVpmEvidence)
KIV_JSON_RECORD(BuildValidationEvidenceV01, kBuildValidationEvidence)
KIV_JSON_RECORD(BuildRecordV01, kBuildRecord)

std::string_view to_string(BuildRecordStatus value) {
  return json::wire_name(value, kBuildRecordStatus);
}

Result<BuildRecordV01, std::string> parse_build_record(std::string_view bytes) {
  return json::from_text<BuildRecordV01>(bytes);
}

}  // namespace kiv::orchestrator
