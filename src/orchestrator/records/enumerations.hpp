// The closed vocabularies that method parameters and stored records carry
// (deployment purposes, network routes, library sync outcomes, file phases,
// material intake steps, ...). Each is read from a string or a one-member
// object {"name": null} and written as its wire name; texts are compared
// exactly, case included, and no enumeration has aliases or fallbacks.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/codec.hpp"

namespace kiv::orchestrator {

enum class MaterialIntakeStepKind : std::uint8_t { VerifySource, CreateSnapshot, ProvisionProject, ImportUnityPackages, CreateLocalVpmPackage, PreviewVpmInstall, ApplyVpmInstall, ValidateMinimumStructure, WriteBuildRecord };
KIV_JSON_CODEC(MaterialIntakeStepKind);
std::string_view to_string(MaterialIntakeStepKind value);

enum class MaterialEntryMode : std::uint8_t { DirectUnityPackage, LocalReusableVpm };
KIV_JSON_CODEC(MaterialEntryMode);
std::string_view to_string(MaterialEntryMode value);

enum class RiskDecisionChoice : std::uint8_t { SnapshotAndContinue, Continue, Cancel, NotRequired };
KIV_JSON_CODEC(RiskDecisionChoice);
std::string_view to_string(RiskDecisionChoice value);

enum class ExecutableRiskKind : std::uint8_t { CSharpSource, ManagedAssembly, NativePlugin, EditorContent, BuildEntryPoint };
KIV_JSON_CODEC(ExecutableRiskKind);
std::string_view to_string(ExecutableRiskKind value);

enum class SourceRole : std::uint8_t { Auto, Avatar, Outfit, Dependency };
KIV_JSON_CODEC(SourceRole);
std::string_view to_string(SourceRole value);

enum class BindingMode : std::uint8_t { MergeArmature, AttachToBone };
KIV_JSON_CODEC(BindingMode);
std::string_view to_string(BindingMode value);

enum class RecipeApplyChoice : std::uint8_t { RecipeWins, AvatarWins, NewAvatar };
KIV_JSON_CODEC(RecipeApplyChoice);
std::string_view to_string(RecipeApplyChoice value);

enum class TextureRank : std::uint8_t { Excellent, Good, Medium, Poor, VeryPoor, Unknown };
KIV_JSON_CODEC(TextureRank);
std::string_view to_string(TextureRank value);

enum class TexturePlatform : std::uint8_t { Pc, Android };
KIV_JSON_CODEC(TexturePlatform);
std::string_view to_string(TexturePlatform value);

enum class ScenarioConnection : std::uint8_t { Usb, Wifi };
KIV_JSON_CODEC(ScenarioConnection);
std::string_view to_string(ScenarioConnection value);

enum class DeploymentPurpose : std::uint8_t { DesktopPlay, PicoPcvr, PcAvatar, QuestAvatar };
KIV_JSON_CODEC(DeploymentPurpose);
std::string_view to_string(DeploymentPurpose value);

enum class OfficialToolId : std::uint8_t { Slimevr, Vrct, Vrcx, Vrcs };
KIV_JSON_CODEC(OfficialToolId);
std::string_view to_string(OfficialToolId value);

enum class PicoRegion : std::uint8_t { ChinaMainland, Other };
KIV_JSON_CODEC(PicoRegion);
std::string_view to_string(PicoRegion value);

enum class NetworkRoute : std::uint8_t { DesktopPlay, PicoPcvr };
KIV_JSON_CODEC(NetworkRoute);
std::string_view to_string(NetworkRoute value);

enum class RegionPreference : std::uint8_t { Auto, ChinaMainland, Other };
KIV_JSON_CODEC(RegionPreference);
std::string_view to_string(RegionPreference value);

enum class LibraryType : std::uint8_t { Bought, Gifts, FreeDownloads };
KIV_JSON_CODEC(LibraryType);
std::string_view to_string(LibraryType value);

enum class LibrarySyncOutcome : std::uint8_t { Completed, Failed, Cancelled, PageLimitReached };
KIV_JSON_CODEC(LibrarySyncOutcome);
std::string_view to_string(LibrarySyncOutcome value);

enum class Observation : std::uint8_t { Started, Settled, InitiationFailed, Cancelled, Unconfirmed };
KIV_JSON_CODEC(Observation);
std::string_view to_string(Observation value);

enum class FilePhase : std::uint8_t { Queued, Downloading, Downloaded, Inspecting, Stored, Failed, Cancelled, Unconfirmed };
KIV_JSON_CODEC(FilePhase);
std::string_view to_string(FilePhase value);

enum class DownloadEventKind : std::uint8_t { DownloadStarted, DownloadProgress, DownloadInterrupted, DownloadCompleted, DownloadCancelled, DownloadFailed };
KIV_JSON_CODEC(DownloadEventKind);
std::string_view to_string(DownloadEventKind value);

enum class DownloadFailureKind : std::uint8_t { Policy, Unknown };
KIV_JSON_CODEC(DownloadFailureKind);
std::string_view to_string(DownloadFailureKind value);

// The kind of production step before which a line's revision was taken.
enum class ProductionStepKind : std::uint8_t { Materials, Assembly, Rebuild, SdkFix, FaceTracking, EditorSave, OutfitRemoval, Lighting, TextureMemory, Optimizer, Restore };
KIV_JSON_CODEC(ProductionStepKind);
std::string_view to_string(ProductionStepKind value);

// How far one recipe material resolves against the user's library.
enum class RecipeMaterialStatus : std::uint8_t { Ready, MaterialChoiceRequired, MaterialNotDownloaded, MaterialNotOwned, MaterialMissing };
KIV_JSON_CODEC(RecipeMaterialStatus);
std::string_view to_string(RecipeMaterialStatus value);

// The kind of one difference between a recipe and the current production line.
enum class RecipeDifferenceKind : std::uint8_t { MaterialFileChanged, PrefabMapped, PrefabMissing, FitObjectsMissing, LightingMaterialMissing };
KIV_JSON_CODEC(RecipeDifferenceKind);
std::string_view to_string(RecipeDifferenceKind value);

}  // namespace kiv::orchestrator
