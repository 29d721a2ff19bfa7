#include "provider-host/unity_license/license_environment.hpp"

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/environment/unity_hub_location.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "platform/final_path.hpp"
#include "provider-host/unity_license/license_errors.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;

namespace {

orchestrator::SystemTime modification_time(const common::FileInfo& st) {
  const auto since_epoch = std::chrono::nanoseconds(st.modified_ns);
  return orchestrator::SystemTime(std::chrono::duration_cast<orchestrator::SystemTime::duration>(since_epoch));
}

orchestrator::AppErrorV1 editor_unavailable() { return unity_license_error(kUnityLicenseEditorUnavailable); }

// The path as the system resolves it (links followed, every spelling of a
// file one path), or nothing.
std::optional<fs::path> canonical_path(const fs::path& path) {
  if (path.empty()) return std::nullopt;
  auto resolved = platform::resolve_final_path(path);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

bool same_path_text_ignoring_ascii_case(const fs::path& a, const fs::path& b) {
  const std::string ta = common::path_to_utf8_lossy(a);
  const std::string tb = common::path_to_utf8_lossy(b);
  return ta.size() == tb.size() && common::equals_ignore_ascii_case(ta, tb);
}

orchestrator::EnvironmentCheckItemV1 no_hub() {
  orchestrator::EnvironmentCheckItemV1 item;
  item.check_id = "unity_hub";
  item.zone = orchestrator::CheckZone::Create;
  item.presence = orchestrator::CheckPresence::NotDetected;
  return item;
}

std::optional<std::string> utf8_variable(const orchestrator::EnvironmentReader& environment,
                                         std::string_view name) {
  auto value = environment(name);
  if (!value || !common::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool is_hub_process_name(std::string_view name) {
  return common::equals_ignore_ascii_case(name, "unity hub.exe") ||
         common::equals_ignore_ascii_case(name, "unityhub.exe");
}

}  // namespace

bool is_license_check_editor_version(std::string_view version) {
  return version == kLicenseCheckEditorVersion || version == kLicenseCheckEditorVersionChina;
}

KnownEditorsSource no_known_editors() {
  return []() -> Result<std::vector<KnownEditor>, std::string> { return std::vector<KnownEditor>{}; };
}

LicenseFileObservation observe_license_file(const std::optional<fs::path>& path) {
  LicenseFileObservation out;
  if (!path) return out;
  auto st = common::link_info(*path);
  if (!st) {
    if (st.error() == std::errc::no_such_file_or_directory) out.present = false;
    return out;
  }
  if (st->kind == common::FileKind::Directory || st->kind == common::FileKind::SymbolicLink) return out;
  out.present = true;
  out.modified_at = orchestrator::format_rfc3339_millis(modification_time(*st));
  out.non_empty = st->size != 0;
  return out;
}

std::optional<fs::path> UnityLicenseRoots::license_file_path(LicenseFileKind kind) const {
  switch (kind) {
    case LicenseFileKind::ClassicEntitlement:
      if (!local_app_data) return std::nullopt;
      return *local_app_data / kClassicEntitlementPath;
    case LicenseFileKind::MsixEntitlement:
      if (!local_app_data) return std::nullopt;
      return *local_app_data / kMsixEntitlementPath;
    case LicenseFileKind::LegacyUlf:
      return program_data / kLegacyUlfPath;
  }
  return std::nullopt;
}

std::optional<fs::path> UnityLicenseRoots::hub_cli_path() const {
  if (!local_app_data) return std::nullopt;
  return *local_app_data / kHubCliPath;
}

UnityLicenseObservation UnityLicenseRoots::observe() const {
  UnityLicenseObservation out;
  bool file_without_time = false;
  for (auto kind : {LicenseFileKind::ClassicEntitlement, LicenseFileKind::MsixEntitlement,
                    LicenseFileKind::LegacyUlf}) {
    auto seen = observe_license_file(license_file_path(kind));
    if (seen.present == true && !seen.modified_at) file_without_time = true;
    switch (kind) {
      case LicenseFileKind::ClassicEntitlement: out.classic_entitlement_non_empty = seen.non_empty; break;
      case LicenseFileKind::MsixEntitlement: out.msix_entitlement_non_empty = seen.non_empty; break;
      case LicenseFileKind::LegacyUlf: out.legacy_ulf_non_empty = seen.non_empty; break;
    }
    out.files.push_back(LicenseFile{kind, seen.present, std::move(seen.modified_at)});
  }

  const orchestrator::EnvironmentCheckItemV1 hub = hub_locator ? hub_locator() : no_hub();
  const auto names = process_list ? process_list() : std::nullopt;
  out.hub_cli_present = observe_license_file(hub_cli_path()).present;

  out.evidence_complete = hub.presence != orchestrator::CheckPresence::DetectionFailed && !file_without_time;
  if (hub.presence != orchestrator::CheckPresence::Detected) {
    out.hub_type = UnityHubType::None;
  } else {
    const auto via = hub.facts.is_object() ? hub.facts.find("via") : hub.facts.end();
    const bool packaged = hub.facts.is_object() && via != hub.facts.end() && via->is_string() &&
                          via->get_ref<const std::string&>() == "package";
    out.hub_type = packaged ? UnityHubType::Msix : UnityHubType::Classic;
  }

  if (names) {
    bool hub_running = false;
    bool client_running = false;
    for (const auto& name : *names) {
      hub_running = hub_running || is_hub_process_name(name);
      client_running = client_running || is_unity_licensing_client_name(name);
    }
    out.hub_running = hub_running;
    out.licensing_client_running = client_running;
  }
  return out;
}

Result<ResolvedEditor, orchestrator::AppErrorV1> UnityLicenseRoots::resolve_editor(
    std::string_view editor_path) const {
  // A NUL byte would cut the path short where the system reads it.
  if (editor_path.find('\0') != std::string_view::npos) return Err(editor_unavailable());
  const auto wanted = canonical_path(common::path_from_utf8(editor_path));
  if (!wanted) return Err(editor_unavailable());
  if (!known_editors) return Err(editor_unavailable());
  auto known = known_editors();
  if (!known) return Err(editor_unavailable());

  std::optional<fs::path> matched;
  for (const auto& editor : *known) {
    const auto candidate = canonical_path(common::path_from_utf8(editor.executable));
    if (!candidate) continue;
    if (same_path_text_ignoring_ascii_case(*candidate, *wanted)) {
      matched = *candidate;
      break;
    }
  }
  if (!matched || !editor_verifier) return Err(editor_unavailable());

  auto verified = editor_verifier->verify_unity_editor(*matched);
  if (!verified) return Err(editor_unavailable());
  if (!is_license_check_editor_version(verified->version)) return Err(editor_unavailable());
  return ResolvedEditor{std::move(verified->executable), std::move(verified->version)};
}

bool UnityLicenseRoots::ensure_licensing_client(const ShouldStop& should_stop) const {
  if (should_stop()) return false;
  if (!hub_startup) return false;
  const orchestrator::EnvironmentCheckItemV1 hub = hub_locator ? hub_locator() : no_hub();
  return hub_startup->start_unity_hub_for_licensing_client_cancellable(
      resolve_unity_hub_launch_target(hub.facts), should_stop);
}

UnityLicenseRoots resolve_unity_license_roots(std::shared_ptr<const platform::RegistrySource> registry,
                                              std::shared_ptr<const EditorVerifier> editor_verifier,
                                              std::shared_ptr<const UnityHubStartup> hub_startup,
                                              const orchestrator::EnvironmentReader& environment) {
  UnityLicenseRoots roots;
  if (auto local = utf8_variable(environment, "LOCALAPPDATA")) roots.local_app_data = common::path_from_utf8(*local);
  roots.program_data =
      common::path_from_utf8(utf8_variable(environment, "ProgramData").value_or(std::string(kDefaultProgramData)));
  auto defaults = std::make_shared<const orchestrator::EnvironmentDefaults>(
      orchestrator::build_environment_defaults(std::move(registry), environment));
  roots.hub_locator = [defaults] { return orchestrator::locate_unity_hub_installation(*defaults); };
  roots.process_list = system_process_names();
  roots.known_editors = no_known_editors();
  roots.editor_verifier = std::move(editor_verifier);
  roots.hub_startup = std::move(hub_startup);
  return roots;
}

}  // namespace kiv::provider_host
