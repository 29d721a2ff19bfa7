// The JSON records of the Unity-project answers: the inspection of the
// projects the environment managers list, and the three outcomes of an
// import by copy (plan, receipt, rejection) with the source link and the
// inspection of the copy.
//
// Every key is always written, in the order below; an absent optional value
// is written as null. The identity finding is the one record whose keys
// depend on its status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "orchestrator/records/environment_records.hpp"

namespace kiv::project_manager {

using orchestrator::ManagerDiagnostic;
using orchestrator::ProjectAssociation;
using orchestrator::UnityVersionClassification;

inline constexpr std::string_view kProjectInspectionSchemaVersion = "kiv.project-inspection/v0.2";

// One entry of a manifest's "dependencies" or "locked".
struct ManifestPackage {
  std::string package_id;
  std::string version;

  bool operator==(const ManifestPackage&) const = default;
};
KIV_JSON_CODEC(ManifestPackage);

// A VRChat SDK package ("com.vrchat." prefix) and the manifest section it
// was taken from: "locked" or "dependencies".
struct VrchatSdkFinding {
  std::string package_id;
  std::string source;
  std::string version;

  bool operator==(const VrchatSdkFinding&) const = default;
};
KIV_JSON_CODEC(VrchatSdkFinding);

// The state of a project's pending-mutation marker.
enum class ProjectMutationStatus : std::uint8_t { None, Leftover, Unreadable };
KIV_JSON_CODEC(ProjectMutationStatus);

// The project's identity file: {"status":"absent"}, {"status":"unreadable"}
// or {"status":"present","markedAt":…,"note":…}.
struct KivIdentityFinding {
  enum class Status : std::uint8_t { Absent, Present, Unreadable };
  Status status = Status::Absent;
  std::string marked_at;            // Present only
  std::optional<std::string> note;  // Present only

  bool operator==(const KivIdentityFinding&) const = default;
};
KIV_JSON_CODEC(KivIdentityFinding);

struct ProjectInspectionV01 {
  std::string path;
  std::string name;
  bool path_present = false;
  std::vector<ProjectAssociation> associations;
  std::optional<std::string> unity_version;
  std::optional<UnityVersionClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;
  std::vector<ManifestPackage> dependencies;
  std::vector<ManifestPackage> locked;
  std::vector<VrchatSdkFinding> vrchat_sdks;
  ProjectMutationStatus mutation_status = ProjectMutationStatus::None;
  KivIdentityFinding kiv_identity;
  std::vector<ManagerDiagnostic> diagnostics;

  bool operator==(const ProjectInspectionV01&) const = default;
};
KIV_JSON_CODEC(ProjectInspectionV01);

struct ProjectInspectionSnapshotV01 {
  std::string schema_version{kProjectInspectionSchemaVersion};
  std::string captured_at;
  std::string production_target;
  std::vector<std::string> migration_sources;
  std::vector<ProjectInspectionV01> projects;
  std::vector<ManagerDiagnostic> diagnostics;

  bool operator==(const ProjectInspectionSnapshotV01&) const = default;
};
KIV_JSON_CODEC(ProjectInspectionSnapshotV01);

// The check that refused an import by copy.
enum class ImportGuard : std::uint8_t {
  TargetExists,
  TargetInsideSource,
  SourceNotRegistered,
  SourceInvalid,
  InsufficientDiskSpace,
  PlanDrift,
  ExecutionFailed,
};
KIV_JSON_CODEC(ImportGuard);
// The guard's wire name ("target_exists", ...).
std::string_view to_string(ImportGuard guard);

struct ImportPlanV01 {
  std::string kind = "plan";
  std::string source_path;
  std::string target_path;
  std::string target_project_name;
  std::uint64_t estimated_bytes = 0;
  std::vector<std::string> excluded_entries;
  std::vector<std::string> source_top_levels;
  std::string plan_digest;

  bool operator==(const ImportPlanV01&) const = default;
};
KIV_JSON_CODEC(ImportPlanV01);

struct ImportRejected {
  std::string kind = "rejected";
  ImportGuard guard = ImportGuard::ExecutionFailed;
  std::string code;  // "kiv.project." + the guard's wire name
  std::string detail;

  bool operator==(const ImportRejected&) const = default;
};
KIV_JSON_CODEC(ImportRejected);

// A rejection whose code matches its guard.
ImportRejected make_import_rejection(ImportGuard guard, std::string detail);

// Where an imported project was copied from; also the content of the copy's
// ".kiv/source.json" (under "sourceLink").
struct SourceLink {
  std::string source_path;
  std::vector<ProjectAssociation> source_associations;
  std::string imported_at;
  std::string task_correlation;

  bool operator==(const SourceLink&) const = default;
};
KIV_JSON_CODEC(SourceLink);

struct CopiedProjectInspection {
  std::optional<std::string> unity_version;
  std::optional<UnityVersionClassification> unity_classification;
  bool manifest_present = false;
  bool manifest_schema_ok = false;

  bool operator==(const CopiedProjectInspection&) const = default;
};
KIV_JSON_CODEC(CopiedProjectInspection);

struct ImportReceiptV01 {
  std::string kind = "receipt";
  std::string source_path;
  std::string target_path;
  std::string target_project_name;
  std::vector<std::string> copied_top_levels;
  std::vector<std::string> excluded_entries;
  std::uint64_t bytes_copied = 0;
  SourceLink source_link;
  CopiedProjectInspection re_inspection;

  bool operator==(const ImportReceiptV01&) const = default;
};
KIV_JSON_CODEC(ImportReceiptV01);

}  // namespace kiv::project_manager
