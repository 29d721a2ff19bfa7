// Everything the Unity licence feature learns about the user's Unity
// installation comes from one object, the licence environment: which of
// Unity's licence files exist and when they were last written, how Unity Hub
// is installed and whether it and Unity's licensing client run, whether
// Unity's command-line tool is present, which editor a licence check may
// run, and a way to bring the licensing client up.
//
// `UnityLicenseEnvironment` is the replaceable interface; `UnityLicenseRoots`
// is the implementation over this machine's folders, built once at start-up
// and shared read-only. Each operation looks at the machine afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/environment/environment_defaults.hpp"
#include "orchestrator/records/environment_check_item.hpp"
#include "orchestrator/records/task_records.hpp"
#include "platform/registry_source.hpp"
#include "provider-host/records/unity_license_records.hpp"
#include "provider-host/unity_hub/unity_hub.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"

namespace kiv::provider_host {

// The only editor versions a licence check runs: the production target and
// its China distribution.
inline constexpr std::string_view kLicenseCheckEditorVersion = "2022.3.22f1";
inline constexpr std::string_view kLicenseCheckEditorVersionChina = "2022.3.22f1c1";
bool is_license_check_editor_version(std::string_view version);

// The licence files, relative to their roots.
inline constexpr std::string_view kClassicEntitlementPath = "Unity/licenses/UnityEntitlementLicense.xml";
inline constexpr std::string_view kMsixEntitlementPath =
    "Packages/UnityTechnologies.UnityHub_2vrhnee42bhxm/LocalCache/Local/Unity/licenses/"
    "UnityEntitlementLicense.xml";
inline constexpr std::string_view kLegacyUlfPath = "Unity/Unity_lic.ulf";
inline constexpr std::string_view kHubCliPath = "Unity/bin/unity.exe";
inline constexpr std::string_view kDefaultProgramData = "C:/ProgramData";

// The Unity Hub lookup: its "unity_hub" check item.
using UnityHubLocator = std::function<orchestrator::EnvironmentCheckItemV1()>;

// A Unity editor the host knows: its executable's path text and version text.
struct KnownEditor {
  std::string executable;
  std::string version;
};
using KnownEditorsSource = std::function<Result<std::vector<KnownEditor>, std::string>()>;

// The source that knows no editor: the roots start with it until the host
// puts its own in place.
KnownEditorsSource no_known_editors();

// One licence file, looked at without following links.
struct LicenseFileObservation {
  std::optional<bool> present;             // none: undetermined
  std::optional<std::string> modified_at;  // last-write time, timestamp text
  bool non_empty = false;

  bool operator==(const LicenseFileObservation&) const = default;
};

// No path (its root is absent): undetermined. Not there: false. A folder, a
// link, or metadata that cannot be read for another reason: undetermined.
// Otherwise present, with its last-write time and whether its size is not
// zero. Only metadata is read, never the content.
LicenseFileObservation observe_license_file(const std::optional<std::filesystem::path>& path);

struct UnityLicenseObservation {
  std::vector<LicenseFile> files;  // classic, packaged, legacy
  bool classic_entitlement_non_empty = false;
  bool msix_entitlement_non_empty = false;
  bool legacy_ulf_non_empty = false;
  // False when the Hub lookup failed or a present licence file has no
  // modification time.
  bool evidence_complete = true;
  UnityHubType hub_type = UnityHubType::None;
  std::optional<bool> hub_running;
  std::optional<bool> licensing_client_running;
  std::optional<bool> hub_cli_present;

  bool operator==(const UnityLicenseObservation&) const = default;
};

// The editor a licence check runs.
struct ResolvedEditor {
  std::string executable;
  std::string version;

  bool operator==(const ResolvedEditor&) const = default;
};

using ShouldStop = std::function<bool()>;

class UnityLicenseEnvironment {
 public:
  virtual ~UnityLicenseEnvironment() = default;
  // Never fails: what cannot be read is undetermined.
  virtual UnityLicenseObservation observe() const = 0;
  // The editor at the user's path, when the host knows it and it verifies as
  // a licence-check version; otherwise "kiv.unity_license.editor_unavailable".
  virtual Result<ResolvedEditor, orchestrator::AppErrorV1> resolve_editor(
      std::string_view editor_path) const = 0;
  // True when the licensing client runs at the end; may start Unity Hub and
  // wait for the client, giving up as soon as `should_stop` answers true.
  virtual bool ensure_licensing_client(const ShouldStop& should_stop) const = 0;
};

struct UnityLicenseRoots final : UnityLicenseEnvironment {
  std::optional<std::filesystem::path> local_app_data;  // "LOCALAPPDATA"
  std::filesystem::path program_data;                   // "ProgramData", else "C:/ProgramData"
  UnityHubLocator hub_locator;
  ProcessNameSource process_list;
  KnownEditorsSource known_editors = no_known_editors();
  std::shared_ptr<const EditorVerifier> editor_verifier;
  std::shared_ptr<const UnityHubStartup> hub_startup;

  // A licence file's path; none when its root is absent.
  std::optional<std::filesystem::path> license_file_path(LicenseFileKind kind) const;
  std::optional<std::filesystem::path> hub_cli_path() const;

  UnityLicenseObservation observe() const override;
  // The user's path and the known editors' paths are compared canonicalised,
  // ignoring ASCII letter case; the editor then verified (and later run) is
  // the matched known editor's own canonical path, never the user's
  // spelling, so a different file that differs only in case cannot pass.
  Result<ResolvedEditor, orchestrator::AppErrorV1> resolve_editor(std::string_view editor_path) const override;
  bool ensure_licensing_client(const ShouldStop& should_stop) const override;
};

// The roots of this machine: the two folders from "LOCALAPPDATA" and
// "ProgramData" (a value that is not valid UTF-8 counts as unset), the Unity
// Hub lookup over environment defaults built from the same variables and
// `registry`, the system's process list, no known editors, and the given
// editor verifier and Hub start-up.
UnityLicenseRoots resolve_unity_license_roots(std::shared_ptr<const platform::RegistrySource> registry,
                                              std::shared_ptr<const EditorVerifier> editor_verifier,
                                              std::shared_ptr<const UnityHubStartup> hub_startup,
                                              const orchestrator::EnvironmentReader& environment =
                                                  orchestrator::process_environment());

}  // namespace kiv::provider_host
