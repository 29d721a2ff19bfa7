// What the user asks the environment deployment to set up (`DeploymentIntent`)
// and the closed vocabularies of deployment plans and activity reports.
//
// The value names are wire format twice over: the front end reads them, and
// the compact text of a plan, which is hashed into the digest that
// "environment.executeDeployment" must confirm, is built from them byte for
// byte. The compact member writers below therefore write no blanks and map each
// value straight to its name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/json_fields.hpp"
#include "orchestrator/records/enumerations.hpp"

namespace kiv::orchestrator {

enum class DeploymentAction : std::uint8_t {
  Retain,
  ManualInstall,
  Inspect,
  InstallEditor,
  AddAndroidModules,
  InstallUnityCli,
  InstallSteam,
  InstallPicoRuntime,
  InstallOfficialTool,
};
KIV_JSON_CODEC(DeploymentAction);
std::string_view to_string(DeploymentAction value);

enum class DeploymentReason : std::uint8_t { Verified, Missing, Unsuitable, DetectionFailed };
KIV_JSON_CODEC(DeploymentReason);
std::string_view to_string(DeploymentReason value);

// Which tool installs the Unity Editor.
enum class InstallerKind : std::uint8_t { UnityCli, HubCli, UnityCliBootstrap };
KIV_JSON_CODEC(InstallerKind);
std::string_view to_string(InstallerKind value);

// The region the machine was found in: the editor download region of a plan
// and the detected and effective regions of a network check. Unlike
// `PicoRegion`, which the user chooses, it can be "unknown".
enum class DownloadRegion : std::uint8_t { ChinaMainland, Other, Unknown };
KIV_JSON_CODEC(DownloadRegion);
std::string_view to_string(DownloadRegion value);

enum class EditorDownloadSource : std::uint8_t { Official, Nounitycn };
KIV_JSON_CODEC(EditorDownloadSource);
std::string_view to_string(EditorDownloadSource value);

enum class EditorEdition : std::uint8_t { Global, China };
KIV_JSON_CODEC(EditorEdition);
std::string_view to_string(EditorEdition value);

// The user's choice of purposes, companion tools, editor location, mirrors
// and PICO region. Read from request parameters with every member but
// "editorRoot" optional; what the values may be (counts, duplicates, the
// form of the editor root) is checked by the deployment service afterwards.
struct DeploymentIntent {
  std::vector<DeploymentPurpose> purposes;
  std::vector<OfficialToolId> tools;
  std::vector<OfficialToolId> reinstall_tools;
  std::string editor_root;
  bool use_mirrors = true;
  // Absent means no region chosen; null is refused when reading.
  std::optional<PicoRegion> pico_region;

  bool operator==(const DeploymentIntent&) const = default;
};
KIV_JSON_CODEC(DeploymentIntent);

// What the deployment backend saw of one component (a catalogue component
// or a companion tool key). The presence uses the values of a step's
// reason; "location" and "version" are written as null when absent.
struct DeploymentObservation {
  std::string component;
  DeploymentReason presence = DeploymentReason::DetectionFailed;
  std::optional<std::string> location;
  std::optional<std::string> version;

  bool operator==(const DeploymentObservation&) const = default;
};
KIV_JSON_CODEC(DeploymentObservation);

// One component of a plan: what the observation found and what the plan
// does with it. "location", "version" and "officialUrl" are written as null
// when absent.
struct DeploymentStep {
  std::string component;
  DeploymentAction action = DeploymentAction::Retain;
  DeploymentReason reason = DeploymentReason::Verified;
  std::optional<std::string> location;
  std::optional<std::string> version;
  std::optional<std::string> official_url;

  bool operator==(const DeploymentStep&) const = default;
};
KIV_JSON_CODEC(DeploymentStep);

// The exact Unity installation tool a plan was made for; a step compares a
// fresh probe of the tool with it member by member.
struct DeploymentInstaller {
  InstallerKind kind = InstallerKind::UnityCli;
  std::string location;
  std::string version;
  std::string file_sha256;
  std::string editor_root;

  bool operator==(const DeploymentInstaller&) const = default;
};
KIV_JSON_CODEC(DeploymentInstaller);

// How the Unity Editor is downloaded: the detected region, whether mirrors
// are used, the sources and editions in the order they are tried, and the
// Unity Hub link offered when no direct download works.
struct EditorDownloadPolicy {
  DownloadRegion region = DownloadRegion::Unknown;
  bool mirrors_enabled = false;
  std::vector<EditorDownloadSource> sources;
  std::vector<EditorEdition> editor_editions;
  std::string hub_fallback_url;

  bool operator==(const EditorDownloadPolicy&) const = default;
};
KIV_JSON_CODEC(EditorDownloadPolicy);

// The Unity Hub link of the one supported editor release.
inline constexpr std::string_view kEditorHubFallbackUrl = "unityhub://2022.3.22f1/887be4894c44";

// The policy for `region`: sources [official], or [official, nounitycn]
// with mirrors; editions [global, china]; the Hub link above.
EditorDownloadPolicy build_editor_download_policy(DownloadRegion region, bool use_mirrors);

inline constexpr std::string_view kDeploymentPlanSchemaVersion = "kiv.environment-deployment/v0.1";

// A plan of component steps for an intent. "installer" and "downloadPolicy"
// are written as null when absent.
struct DeploymentPlan {
  std::string schema_version{kDeploymentPlanSchemaVersion};
  DeploymentIntent intent;
  std::vector<DeploymentStep> steps;
  std::string digest;
  bool prerequisites_ready = false;
  std::optional<DeploymentInstaller> installer;
  std::optional<EditorDownloadPolicy> download_policy;

  bool operator==(const DeploymentPlan&) const = default;
};
KIV_JSON_CODEC(DeploymentPlan);

// The phase of one installer progress report.
enum class ActivityPhase : std::uint8_t {
  ResolvingSource,
  Downloading,
  Verifying,
  Installing,
  Inspecting,
  Registering,
  SourceFailed,
  InstallationFailed,
  CacheRejected,
};
KIV_JSON_CODEC(ActivityPhase);
std::string_view to_string(ActivityPhase value);

// One progress report of an installer step; absent members are left out.
struct DeploymentActivity {
  ActivityPhase phase = ActivityPhase::ResolvingSource;
  std::optional<std::string> editor_version;
  std::optional<EditorDownloadSource> source;
  std::optional<std::uint64_t> completed_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::string> cause;  // an error code

  bool operator==(const DeploymentActivity&) const = default;
};
KIV_JSON_CODEC(DeploymentActivity);

// ---- compact text members (plan digest text)

// Appends `"key":"name"` (after a "," unless it is the object's first member).
template <class E>
void write_compact_enum_member(json::ObjectTextWriter& w, std::string_view key, E value) {
  json::write_json_string_field(w, key, to_string(value));
}

// Appends `"key":["name",...]` with the names in the order given ("[]" when
// empty). Callers that need an order-independent text sort first.
template <class E>
void write_compact_enum_list_member(json::ObjectTextWriter& w, std::string_view key,
                                    std::span<const E> values) {
  std::vector<std::string_view> names;
  names.reserve(values.size());
  for (E v : values) names.push_back(to_string(v));
  json::write_json_string_list_field(w, key, names);
}

// ---- JSON value members

// Puts `key` with the value name into `object`, replacing a value already
// under that key (keeping its place).
void put_enum_member(json::Value& object, std::string_view key, PicoRegion value);
void put_enum_member(json::Value& object, std::string_view key, EditorDownloadSource value);

}  // namespace kiv::orchestrator
