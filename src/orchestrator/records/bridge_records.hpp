// The records of one Unity editor bridge exchange: the request the back end
// writes for the editor (`BridgeCommand`) and the result the editor writes
// back (`UnityResult`, with its diagnostics, step receipts and resolved
// sources).
//
// Request text is pretty JSON with two-space indentation and no final line
// feed; members the caller left unset leave no trace (no key, no null, no
// empty list). The result reader is strict about structure and lenient about
// values: it refuses a repeated known key, a missing required key, a value of
// the wrong kind and an enumeration text in any other spelling, and it skips
// unknown keys. The result, its step receipts and resolved sources are read
// only as objects and their enumerations only as texts; the diagnostics
// follow the shared `Diagnostic` reader, which build records need to take
// the array form too. It compares neither the version nor the command id with the
// request; callers that need them to match compare them. "data" is kept as
// the JSON value the editor wrote, members in their written order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "orchestrator/records/diagnostic.hpp"

namespace kiv::orchestrator {

// What the editor is asked to do. The core entry point serves the first
// sixteen operations, the production entry point the nine yox_ ones.
enum class BridgeOperation : std::uint8_t {
  InspectProject,
  ImportUnityPackage,
  MaterializeExtractedPackage,
  CreateLocalVpmPackage,
  ValidateAssetPaths,
  IdentifyAssets,
  InstallOutfit,
  CreateToggle,
  ValidateAvatar,
  AnalyzePerformance,
  ExecuteProductionJob,
  RestoreProject,
  InspectAvatarReferences,
  InspectLighting,
  InspectUploadReadiness,
  BuildPreview,
  YoxPrepare,
  YoxInspect,
  YoxAssemble,
  YoxTurntable,
  YoxSdkFix,
  YoxTextureImport,
  YoxFtPatch,
  YoxOutfitRemove,
  YoxOptimizer,
};
KIV_JSON_CODEC(BridgeOperation);
// The JSON spelling ("inspect_project").
std::string_view to_string(BridgeOperation value);
// The name the back end prints in texts of its own ("InspectProject").
std::string_view display_name(BridgeOperation value);

// One VPM dependency of a local package to create: an id and a version or
// version range, both always written.
struct BridgePackageDependency {
  std::string package_id;
  std::string version;

  bool operator==(const BridgePackageDependency&) const = default;
};
KIV_JSON_CODEC(BridgePackageDependency);

// The inputs of an operation. The five object ids and the toggle name are
// always written (empty when unset); every optional text only when present;
// the two lists only when they hold an element.
struct BridgePayload {
  std::string avatar_global_object_id;
  std::string avatar_armature_global_object_id;
  std::string outfit_global_object_id;
  std::string outfit_armature_global_object_id;
  std::string toggle_name;
  std::optional<std::string> source_package_path;
  std::optional<std::string> source_package_sha256;
  std::optional<std::string> manifest_sha256;
  std::optional<std::string> package_id;
  std::optional<std::string> package_display_name;
  std::optional<std::string> package_version;
  std::vector<BridgePackageDependency> package_dependencies;
  std::optional<std::string> staging_token;
  std::vector<std::string> expected_asset_paths;
  std::optional<std::string> plan_hash;
  std::optional<std::string> plan_schema_version;
  std::optional<std::string> plan_ref;
  std::optional<std::string> snapshot_id;

  bool operator==(const BridgePayload&) const = default;
};
KIV_JSON_CODEC(BridgePayload);

// The request of one bridge run. Read back the way the editor reads it: an
// absent member keeps its default (version 1, empty texts, no dry run).
struct BridgeCommand {
  std::uint8_t schema_version = 1;
  std::string command_id;
  BridgeOperation operation = BridgeOperation::InspectProject;
  std::string project_id;
  bool dry_run = false;
  std::optional<std::string> expected_project_fingerprint;
  BridgePayload payload;

  bool operator==(const BridgeCommand&) const = default;
};
KIV_JSON_CODEC(BridgeCommand);

// The request file's text.
std::string serialize_bridge_command(const BridgeCommand& command);

enum class UnityResultStatus : std::uint8_t { Succeeded, Failed, Rejected };
KIV_JSON_CODEC(UnityResultStatus);
std::string_view to_string(UnityResultStatus value);
// "Succeeded", "Failed", "Rejected".
std::string_view display_name(UnityResultStatus value);

enum class UnityStepStatus : std::uint8_t { Pending, Executed, Failed, Skipped };
KIV_JSON_CODEC(UnityStepStatus);
std::string_view to_string(UnityStepStatus value);

// Whether a production job used the purchased package itself or a VPM
// package generated from it.
enum class ResolvedSourceKind : std::uint8_t { Original, GeneratedVpm };
KIV_JSON_CODEC(ResolvedSourceKind);
std::string_view to_string(ResolvedSourceKind value);

// The material source a step resolved; no warehouse item when the artifact
// belongs to none. An empty "sourceKind" is refused, so an empty resolved
// source never reads.
struct UnityResolvedSource {
  ResolvedSourceKind source_kind = ResolvedSourceKind::Original;
  std::string artifact_sha256;
  std::optional<std::string> warehouse_item_id;

  bool operator==(const UnityResolvedSource&) const = default;
};
KIV_JSON_CODEC(UnityResolvedSource);

// The receipt of one production-job step.
struct UnityStepReceipt {
  std::string kind;
  UnityStepStatus status = UnityStepStatus::Pending;
  std::optional<std::string> warning;
  std::optional<UnityResolvedSource> resolved_source;

  bool operator==(const UnityStepReceipt&) const = default;
};
KIV_JSON_CODEC(UnityStepReceipt);

// The back end's reading of a result file. The first five members are
// required; "data" is null when absent; "steps" is empty when absent and
// omitted when empty; the four last members are none when absent or null
// and omitted when none.
struct UnityResult {
  std::uint8_t schema_version = 0;
  std::string command_id;
  UnityResultStatus status = UnityResultStatus::Rejected;
  std::vector<std::string> changed_paths;
  std::vector<Diagnostic> diagnostics;
  json::Value data;
  std::vector<UnityStepReceipt> steps;
  std::optional<bool> replayed;
  std::optional<std::string> snapshot_id;
  std::optional<std::string> restored_from;
  std::optional<std::string> project_fingerprint_before;

  bool operator==(const UnityResult&) const = default;
};
KIV_JSON_CODEC(UnityResult);

// Reads a whole result file: exactly one JSON object, with only spaces, tabs,
// carriage returns and line feeds around it (a byte-order mark is refused),
// nested at most 127 levels deep. A refusal is one message for the whole
// document, ending with the line and column of the fault.
Result<UnityResult, std::string> read_unity_result(std::string_view bytes);

}  // namespace kiv::orchestrator
