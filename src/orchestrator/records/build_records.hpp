// The build record: the immutable document kept for one execution of an
// approved material-intake plan against a Unity project (a build), with the
// evidence gathered on the way: the protecting snapshot, every Unity bridge
// job, the local VPM package and the validation.
//
// The build-record store writes each record once as pretty text followed by
// a line feed; the writer's omission rules are in the descriptor tables
// ("projectIdentity" and the two recovery ids left out when absent, the
// final fingerprint and the three optional evidence members written as
// null). The reader checks presence and kinds only: it takes any version
// text, any id, hash, fingerprint or timestamp text, the empty text too,
// and skips members of other names at any depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/diagnostic.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/source_inspection.hpp"

namespace kiv::orchestrator {

enum class BuildRecordStatus : std::uint8_t { Succeeded, SucceededWithWarnings, Failed, Cancelled, Recovered };
KIV_JSON_CODEC(BuildRecordStatus);
std::string_view to_string(BuildRecordStatus value);
using BuildStatus = BuildRecordStatus;

// The snapshot that protected the project during the build.
struct BuildSnapshotEvidenceV01 {
  std::string snapshot_id;
  bool verified = false;
  bool restore_attempted = false;
  std::optional<bool> restore_succeeded;  // none: the record holds no outcome

  bool operator==(const BuildSnapshotEvidenceV01&) const = default;
};
KIV_JSON_CODEC(BuildSnapshotEvidenceV01);

// One command that the build ran through the Unity bridge.
struct BridgeJobEvidenceV01 {
  std::string command_id;
  std::string operation;
  std::string status;
  std::vector<std::string> changed_paths;
  std::vector<Diagnostic> diagnostics;

  bool operator==(const BridgeJobEvidenceV01&) const = default;
};
KIV_JSON_CODEC(BridgeJobEvidenceV01);

// The local VPM package of the build.
struct LocalVpmEvidenceV01 {
  std::string package_id;
  std::string display_name;
  std::string version;
  std::string manifest_sha256;
  std::string tree_sha256;
  std::string archive_sha256;
  std::string installed_version;

  bool operator==(const LocalVpmEvidenceV01&) const = default;
};
KIV_JSON_CODEC(LocalVpmEvidenceV01);

// The validation after the build.
struct BuildValidationEvidenceV01 {
  std::string level;
  bool unity_validated = false;
  std::vector<std::string> expected_assets_loaded;
  std::vector<std::string> diagnostic_codes;

  bool operator==(const BuildValidationEvidenceV01&) const = default;
};
KIV_JSON_CODEC(BuildValidationEvidenceV01);

struct BuildRecordV01 {
  std::string schema_version;
  std::string record_id;
  std::string task_id;
  std::string correlation_id;
  std::string plan_id;
  std::string plan_hash;
  MaterialEntryMode mode = MaterialEntryMode::DirectUnityPackage;
  BuildRecordStatus status = BuildRecordStatus::Succeeded;
  std::string started_at;
  std::string completed_at;
  SourceFolderInspectionV01 source;
  RiskDecisionChoice risk_choice = RiskDecisionChoice::NotRequired;
  std::string project_id;
  std::optional<std::string> project_identity;
  std::optional<std::string> recovered_from_record_id;
  std::optional<std::string> recovery_decision_id;
  std::string initial_project_fingerprint;
  std::optional<std::string> final_project_fingerprint;
  std::string unity_editor_version;
  std::optional<BuildSnapshotEvidenceV01> snapshot;
  std::vector<BridgeJobEvidenceV01> bridge_jobs;
  std::optional<LocalVpmEvidenceV01> local_vpm;
  std::optional<BuildValidationEvidenceV01> validation;
  std::string result_code;

  bool operator==(const BuildRecordV01&) const = default;
};
KIV_JSON_CODEC(BuildRecordV01);

// Reads the whole content of one build-record file: one JSON object,
// whitespace around it allowed. A refusal's message ends with the line and
// column at which reading stopped.
Result<BuildRecordV01, std::string> parse_build_record(std::string_view bytes);

}  // namespace kiv::orchestrator
