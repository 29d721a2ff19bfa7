#include "orchestrator/records/bridge_records.hpp"

#include "common/codec_impl.hpp"
#include "orchestrator/records/text_enum_codec.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

constexpr auto kBridgeOperation = json::enumeration<BridgeOperation>(
    "BridgeOperation", "inspect_project", "import_unity_package", "materialize_extracted_package",
    "create_local_vpm_package", "validate_asset_paths", "identify_assets", "install_outfit",
    "create_toggle", "validate_avatar", "analyze_performance", "execute_production_job",
    "restore_project", "inspect_avatar_references", "inspect_lighting", "inspect_upload_readiness",
    "build_preview", "yox_prepare", "yox_inspect", "yox_assemble", "yox_turntable", "yox_sdk_fix",
    "yox_texture_import", "yox_ft_patch", "yox_outfit_remove", "yox_optimizer");

constexpr std::string_view kBridgeOperationDisplay[] = {
    "InspectProject",          "ImportUnityPackage",    "MaterializeExtractedPackage",
    "CreateLocalVpmPackage",   "ValidateAssetPaths",    "IdentifyAssets",
    "InstallOutfit",           "CreateToggle",          "ValidateAvatar",
    "AnalyzePerformance",      "ExecuteProductionJob",  "RestoreProject",
    "InspectAvatarReferences", "InspectLighting",       "InspectUploadReadiness",
    "BuildPreview",            "YoxPrepare",            "YoxInspect",
    "YoxAssemble",             "YoxTurntable",          "YoxSdkFix",
    "YoxTextureImport",        "YoxFtPatch",            "YoxOutfitRemove",
    "YoxOptimizer",
};
static_assert(std::size(kBridgeOperationDisplay) == kBridgeOperation.names.size());

constexpr auto kUnityResultStatus =
    json::enumeration<UnityResultStatus>("UnityResultStatus", "succeeded", "failed", "rejected");
constexpr std::string_view kUnityResultStatusDisplay[] = {"Succeeded", "Failed", "Rejected"};

constexpr auto kUnityStepStatus = json::enumeration<UnityStepStatus>(
    "UnityStepStatus", "pending", "executed", "failed", "skipped");

constexpr auto kResolvedSourceKind =
    json::enumeration<ResolvedSourceKind>("ResolvedSourceKind", "original", "generated_vpm");

constexpr std::uint8_t first_protocol_version() { return 1; }

// Reading a request follows the editor: an absent member keeps its default.
constexpr auto kBridgePackageDependency =
    json::record<BridgePackageDependency>(
        "BridgePackageDependency", Unknown::Ignore,
        field("packageId", &BridgePackageDependency::package_id).defaulted(),
        field("version", &BridgePackageDependency::version).defaulted())
        .objects_only();

constexpr auto kBridgePayload =
    json::record<BridgePayload>(
        "BridgePayload", Unknown::Ignore,
        field("avatarGlobalObjectId", &BridgePayload::avatar_global_object_id).defaulted(),
        field("avatarArmatureGlobalObjectId", &BridgePayload::avatar_armature_global_object_id).defaulted(),
        field("outfitGlobalObjectId", &BridgePayload::outfit_global_object_id).defaulted(),
        field("outfitArmatureGlobalObjectId", &BridgePayload::outfit_armature_global_object_id).defaulted(),
        field("toggleName", &BridgePayload::toggle_name).defaulted(),
        field("sourcePackagePath", &BridgePayload::source_package_path).omit_when_absent(),
        field("sourcePackageSha256", &BridgePayload::source_package_sha256).omit_when_absent(),
        field("manifestSha256", &BridgePayload::manifest_sha256).omit_when_absent(),
        field("packageId", &BridgePayload::package_id).omit_when_absent(),
        field("packageDisplayName", &BridgePayload::package_display_name).omit_when_absent(),
        field("packageVersion", &BridgePayload::package_version).omit_when_absent(),
        field("packageDependencies", &BridgePayload::package_dependencies).defaulted().omit_when_empty(),
        field("stagingToken", &BridgePayload::staging_token).omit_when_absent(),
        field("expectedAssetPaths", &BridgePayload::expected_asset_paths).defaulted().omit_when_empty(),
        field("planHash", &BridgePayload::plan_hash).omit_when_absent(),
        field("planSchemaVersion", &BridgePayload::plan_schema_version).omit_when_absent(),
        field("planRef", &BridgePayload::plan_ref).omit_when_absent(),
        field("snapshotId", &BridgePayload::snapshot_id).omit_when_absent())
        .objects_only();

constexpr auto kBridgeCommand =
    json::record<BridgeCommand>(
        "BridgeCommand", Unknown::Ignore,
        field("schemaVersion", &BridgeCommand::schema_version).defaulted(&first_protocol_version),
        field("commandId", &BridgeCommand::command_id).defaulted(),
        field("operation", &BridgeCommand::operation).defaulted(),
        field("projectId", &BridgeCommand::project_id).defaulted(),
        field("dryRun", &BridgeCommand::dry_run).defaulted(),
        field("expectedProjectFingerprint", &BridgeCommand::expected_project_fingerprint).omit_when_absent(),
        field("payload", &BridgeCommand::payload).defaulted())
        .objects_only();

constexpr auto kUnityResolvedSource =
    json::record<UnityResolvedSource>(
        "UnityResolvedSource", Unknown::Ignore,
        field("sourceKind", &UnityResolvedSource::source_kind),
        field("artifactSha256", &UnityResolvedSource::artifact_sha256),
        field("warehouseItemId", &UnityResolvedSource::warehouse_item_id).omit_when_absent())
        .objects_only();

constexpr auto kUnityStepReceipt =
    json::record<UnityStepReceipt>(
        "UnityStepReceipt", Unknown::Ignore,
        field("kind", &UnityStepReceipt::kind),
        field("status", &UnityStepReceipt::status),
        field("warning", &UnityStepReceipt::warning).omit_when_absent(),
        field("resolvedSource", &UnityStepReceipt::resolved_source).omit_when_absent())
        .objects_only();

constexpr auto kUnityResult =
    json::record<UnityResult>(
        "UnityResult", Unknown::Ignore,
        field("schemaVersion", &UnityResult::schema_version),
        field("commandId", &UnityResult::command_id),
        field("status", &UnityResult::status),
        field("changedPaths", &UnityResult::changed_paths),
        field("diagnostics", &UnityResult::diagnostics),
        // Missing: null; written always, null included.
        field("data", &UnityResult::data).defaulted(),
        // Missing: empty; null is refused like any other value that is no list.
        field("steps", &UnityResult::steps).defaulted().omit_when_empty(),
        field("replayed", &UnityResult::replayed).omit_when_absent(),
        field("snapshotId", &UnityResult::snapshot_id).omit_when_absent(),
        field("restoredFrom", &UnityResult::restored_from).omit_when_absent(),
        field("projectFingerprintBefore", &UnityResult::project_fingerprint_before).omit_when_absent())
        .objects_only();

}  // namespace

KIV_JSON_TEXT_ENUM(BridgeOperation, kBridgeOperation)
KIV_JSON_TEXT_ENUM(UnityResultStatus, kUnityResultStatus)
KIV_JSON_TEXT_ENUM(UnityStepStatus, kUnityStepStatus)
KIV_JSON_TEXT_ENUM(ResolvedSourceKind, kResolvedSourceKind)
KIV_JSON_RECORD(BridgePackageDependency, kBridgePackageDependency)
KIV_JSON_RECORD(BridgePayload, kBridgePayload)
KIV_JSON_RECORD(BridgeCommand, kBridgeCommand)
KIV_JSON_RECORD(UnityResolvedSource, kUnityResolvedSource)
KIV_JSON_RECORD(UnityStepReceipt, kUnityStepReceipt)
KIV_JSON_RECORD(UnityResult, kUnityResult)

std::string_view to_string(BridgeOperation value) { return json::wire_name(value, kBridgeOperation); }

std::string_view display_name(BridgeOperation value) {
  return kBridgeOperationDisplay[static_cast<std::size_t>(value)];
}

std::string_view to_string(UnityResultStatus value) { return json::wire_name(value, kUnityResultStatus); }

std::string_view display_name(UnityResultStatus value) {
  return kUnityResultStatusDisplay[static_cast<std::size_t>(value)];
}

std::string_view to_string(UnityStepStatus value) { return json::wire_name(value, kUnityStepStatus); }

std::string_view to_string(ResolvedSourceKind value) { return json::wire_name(value, kResolvedSourceKind); }

std::string serialize_bridge_command(const BridgeCommand& command) { return json::to_pretty(command); }

Result<UnityResult, std::string> read_unity_result(std::string_view bytes) {
  return json::from_text<UnityResult>(bytes);
}

}  // namespace kiv::orchestrator
