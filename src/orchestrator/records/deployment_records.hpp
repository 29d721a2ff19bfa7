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
