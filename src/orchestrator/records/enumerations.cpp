#include "orchestrator/records/enumerations.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

namespace {

constexpr auto kMaterialIntakeStepKind = json::enumeration<MaterialIntakeStepKind>(
    "MaterialIntakeStepKind", "verify_source", "create_snapshot", "provision_project", "import_unity_packages", "create_local_vpm_package", "preview_vpm_install", "apply_vpm_install", "validate_minimum_structure", "write_build_record");
constexpr auto kMaterialEntryMode = json::enumeration<MaterialEntryMode>(
    "MaterialEntryMode", "direct_unity_package", "local_reusable_vpm");
constexpr auto kRiskDecisionChoice = json::enumeration<RiskDecisionChoice>(
    "RiskDecisionChoice", "snapshot_and_continue", "continue", "cancel", "not_required");
constexpr auto kExecutableRiskKind = json::enumeration<ExecutableRiskKind>(
    "ExecutableRiskKind", "c_sharp_source", "managed_assembly", "native_plugin", "editor_content", "build_entry_point");
constexpr auto kSourceRole = json::enumeration<SourceRole>(
    "SourceRole", "auto", "avatar", "outfit", "dependency");
constexpr auto kBindingMode = json::enumeration<BindingMode>(
    "BindingMode", "merge_armature", "attach_to_bone");
constexpr auto kRecipeApplyChoice = json::enumeration<RecipeApplyChoice>(
    "RecipeApplyChoice", "recipe_wins", "avatar_wins", "new_avatar");
constexpr auto kTextureRank = json::enumeration<TextureRank>(
    "TextureRank", "excellent", "good", "medium", "poor", "very_poor", "unknown");
constexpr auto kTexturePlatform = json::enumeration<TexturePlatform>(
    "TexturePlatform", "pc", "android");
constexpr auto kScenarioConnection = json::enumeration<ScenarioConnection>(
    "ScenarioConnection", "usb", "wifi");
constexpr auto kDeploymentPurpose = json::enumeration<DeploymentPurpose>(
    "DeploymentPurpose", "desktop_play", "pico_pcvr", "pc_avatar", "quest_avatar");
constexpr auto kOfficialToolId = json::enumeration<OfficialToolId>(
    "OfficialToolId", "slimevr", "vrct", "vrcx", "vrcs");
constexpr auto kPicoRegion = json::enumeration<PicoRegion>(
    "PicoRegion", "china_mainland", "other");
constexpr auto kNetworkRoute = json::enumeration<NetworkRoute>(
    "NetworkRoute", "desktop_play", "pico_pcvr");
constexpr auto kRegionPreference = json::enumeration<RegionPreference>(
    "RegionPreference", "auto", "china_mainland", "other");
constexpr auto kLibraryType = json::enumeration<LibraryType>(
    "LibraryType", "bought", "gifts", "free_downloads");
constexpr auto kLibrarySyncOutcome = json::enumeration<LibrarySyncOutcome>(
    "Outcome", "completed", "failed", "cancelled", "page_limit_reached");
constexpr auto kObservation = json::enumeration<Observation>(
    "Observation", "started", "settled", "initiation_failed", "cancelled", "unconfirmed");
constexpr auto kFilePhase = json::enumeration<FilePhase>(
    "FilePhase", "queued", "downloading", "downloaded", "inspecting", "stored", "failed", "cancelled", "unconfirmed");
constexpr auto kDownloadEventKind = json::enumeration<DownloadEventKind>(
    "DownloadEventKind", "download.started", "download.progress", "download.interrupted", "download.completed", "download.cancelled", "download.failed");
constexpr auto kDownloadFailureKind = json::enumeration<DownloadFailureKind>(
    "DownloadFailureKind", "policy", "unknown");

constexpr auto kProductionStepKind = json::enumeration<ProductionStepKind>(
    "ProductionStepKind", "materials", "assembly", "rebuild", "sdk_fix", "face_tracking", "editor_save", "outfit_removal", "lighting", "texture_memory", "optimizer", "restore");
constexpr auto kRecipeMaterialStatus = json::enumeration<RecipeMaterialStatus>(
    "RecipeMaterialStatus", "ready", "material_choice_required", "material_not_downloaded", "material_not_owned", "material_missing");
constexpr auto kRecipeDifferenceKind = json::enumeration<RecipeDifferenceKind>(
    "RecipeDifferenceKind", "material_file_changed", "prefab_mapped", "prefab_missing", "fit_objects_missing", "lighting_material_missing");

}  // namespace

KIV_JSON_ENUM(MaterialIntakeStepKind, kMaterialIntakeStepKind)
std::string_view to_string(MaterialIntakeStepKind value) { return json::wire_name(value, kMaterialIntakeStepKind); }

KIV_JSON_ENUM(MaterialEntryMode, kMaterialEntryMode)
std::string_view to_string(MaterialEntryMode value) { return json::wire_name(value, kMaterialEntryMode); }

KIV_JSON_ENUM(RiskDecisionChoice, kRiskDecisionChoice)
std::string_view to_string(RiskDecisionChoice value) { return json::wire_name(value, kRiskDecisionChoice); }

KIV_JSON_ENUM(ExecutableRiskKind, kExecutableRiskKind)
std::string_view to_string(ExecutableRiskKind value) { return json::wire_name(value, kExecutableRiskKind); }

KIV_JSON_ENUM(SourceRole, kSourceRole)
std::string_view to_string(SourceRole value) { return json::wire_name(value, kSourceRole); }

KIV_JSON_ENUM(BindingMode, kBindingMode)
std::string_view to_string(BindingMode value) { return json::wire_name(value, kBindingMode); }

KIV_JSON_ENUM(RecipeApplyChoice, kRecipeApplyChoice)
std::string_view to_string(RecipeApplyChoice value) { return json::wire_name(value, kRecipeApplyChoice); }

KIV_JSON_ENUM(TextureRank, kTextureRank)
std::string_view to_string(TextureRank value) { return json::wire_name(value, kTextureRank); }

KIV_JSON_ENUM(TexturePlatform, kTexturePlatform)
std::string_view to_string(TexturePlatform value) { return json::wire_name(value, kTexturePlatform); }

KIV_JSON_ENUM(ScenarioConnection, kScenarioConnection)
std::string_view to_string(ScenarioConnection value) { return json::wire_name(value, kScenarioConnection); }

KIV_JSON_ENUM(DeploymentPurpose, kDeploymentPurpose)
std::string_view to_string(DeploymentPurpose value) { return json::wire_name(value, kDeploymentPurpose); }

KIV_JSON_ENUM(OfficialToolId, kOfficialToolId)
std::string_view to_string(OfficialToolId value) { return json::wire_name(value, kOfficialToolId); }

KIV_JSON_ENUM(PicoRegion, kPicoRegion)
std::string_view to_string(PicoRegion value) { return json::wire_name(value, kPicoRegion); }

KIV_JSON_ENUM(NetworkRoute, kNetworkRoute)
std::string_view to_string(NetworkRoute value) { return json::wire_name(value, kNetworkRoute); }

KIV_JSON_ENUM(RegionPreference, kRegionPreference)
std::string_view to_string(RegionPreference value) { return json::wire_name(value, kRegionPreference); }

KIV_JSON_ENUM(LibraryType, kLibraryType)
std::string_view to_string(LibraryType value) { return json::wire_name(value, kLibraryType); }

KIV_JSON_ENUM(LibrarySyncOutcome, kLibrarySyncOutcome)
std::string_view to_string(LibrarySyncOutcome value) { return json::wire_name(value, kLibrarySyncOutcome); }

KIV_JSON_ENUM(Observation, kObservation)
std::string_view to_string(Observation value) { return json::wire_name(value, kObservation); }

KIV_JSON_ENUM(FilePhase, kFilePhase)
std::string_view to_string(FilePhase value) { return json::wire_name(value, kFilePhase); }

KIV_JSON_ENUM(DownloadEventKind, kDownloadEventKind)
std::string_view to_string(DownloadEventKind value) { return json::wire_name(value, kDownloadEventKind); }

KIV_JSON_ENUM(DownloadFailureKind, kDownloadFailureKind)
std::string_view to_string(DownloadFailureKind value) { return json::wire_name(value, kDownloadFailureKind); }

KIV_JSON_ENUM(ProductionStepKind, kProductionStepKind)
std::string_view to_string(ProductionStepKind value) { return json::wire_name(value, kProductionStepKind); }

KIV_JSON_ENUM(RecipeMaterialStatus, kRecipeMaterialStatus)
std::string_view to_string(RecipeMaterialStatus value) { return json::wire_name(value, kRecipeMaterialStatus); }

KIV_JSON_ENUM(RecipeDifferenceKind, kRecipeDifferenceKind)
std::string_view to_string(RecipeDifferenceKind value) { return json::wire_name(value, kRecipeDifferenceKind); }

}  // namespace kiv::orchestrator
