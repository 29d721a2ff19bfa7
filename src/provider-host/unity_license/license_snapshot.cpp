#include "provider-host/unity_license/license_snapshot.hpp"

#include "common/file_io.hpp"
#include "common/fs_safe.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;

std::optional<CheckedLicense> read_last_check(const fs::path& state_folder) {
  const fs::path path = state_folder / kLastCheckFileName;
  auto st = common::link_info(path);
  if (!st) return std::nullopt;
  if (st->kind == common::FileKind::Directory || st->kind == common::FileKind::SymbolicLink) return std::nullopt;
  if (st->size > kLastCheckMaxBytes) return std::nullopt;
  // The bounded read also refuses anything but a regular file, so a pipe in
  // its place cannot stall the query.
  auto text = common::read_file_bounded(path, kLastCheckMaxBytes);
  if (!text || !common::is_valid_utf8(*text)) return std::nullopt;
  auto record = deserialize_checked_license(*text);
  if (!record) return std::nullopt;
  return std::move(record).value();
}

bool is_usable_last_check(const CheckedLicense& record) {
  return is_license_check_editor_version(record.editor_version) &&
         orchestrator::parse_rfc3339_utc_timestamp(record.checked_at).has_value();
}

bool is_fresh_last_check(const UnityLicenseObservation& observation, const CheckedLicense& record) {
  const auto checked_at = orchestrator::parse_rfc3339_utc_timestamp(record.checked_at);
  if (!checked_at) return false;
  for (const auto& file : observation.files) {
    if (file.present != true) continue;
    if (!file.modified_at) return false;
    const auto modified_at = orchestrator::parse_rfc3339_utc_timestamp(*file.modified_at);
    if (!modified_at || *modified_at > *checked_at) return false;
  }
  return true;
}

namespace {

UnityLicenseState derive_state(const UnityLicenseObservation& o) {
  bool any_undetermined = false;
  bool any_present = false;
  for (const auto& file : o.files) {
    if (!file.present) any_undetermined = true;
    if (file.present == true) any_present = true;
  }
  if (any_undetermined || !o.evidence_complete || !o.hub_running || !o.licensing_client_running ||
      !o.hub_cli_present) {
    return UnityLicenseState::Unknown;
  }
  if (!any_present) return UnityLicenseState::NotFound;
  if (o.classic_entitlement_non_empty || o.legacy_ulf_non_empty) return UnityLicenseState::LikelyActive;
  if (o.msix_entitlement_non_empty) {
    return *o.licensing_client_running ? UnityLicenseState::LikelyActive : UnityLicenseState::NeedsHubClient;
  }
  return UnityLicenseState::Unknown;
}

UnityLicenseNextAction derive_next_action(UnityLicenseState state, const UnityLicenseObservation& o,
                                          const std::optional<CheckedLicense>& last_check) {
  switch (state) {
    case UnityLicenseState::NeedsHubClient: return UnityLicenseNextAction::StartHub;
    case UnityLicenseState::NotFound: return UnityLicenseNextAction::SignInAndActivate;
    case UnityLicenseState::Unknown: return UnityLicenseNextAction::RunCheck;
    case UnityLicenseState::LikelyActive: break;
  }
  if (!last_check || !is_fresh_last_check(o, *last_check)) return UnityLicenseNextAction::RunCheck;
  switch (last_check->state) {
    case CheckedLicenseState::Active: return UnityLicenseNextAction::None;
    case CheckedLicenseState::NotActivated: return UnityLicenseNextAction::SignInAndActivate;
    case CheckedLicenseState::NeedsHubClient:
    case CheckedLicenseState::Unknown: return UnityLicenseNextAction::RunCheck;
  }
  return UnityLicenseNextAction::RunCheck;
}

}  // namespace

UnityLicenseSnapshot derive_unity_license_snapshot(const UnityLicenseObservation& observation,
                                                   const std::optional<CheckedLicense>& last_check) {
  UnityLicenseSnapshot out;
  out.files = observation.files;
  out.hub_type = observation.hub_type;
  out.hub_running = observation.hub_running;
  out.licensing_client_running = observation.licensing_client_running;
  out.hub_cli_present = observation.hub_cli_present;
  out.last_check = last_check;
  out.state = derive_state(observation);
  out.next_action = derive_next_action(out.state, observation, last_check);
  return out;
}

UnityLicenseSnapshot observe_unity_license_snapshot(const UnityLicenseService& service) {
  const UnityLicenseObservation observation = service.environment->observe();
  auto last_check = read_last_check(service.state_folder);
  if (last_check && !is_usable_last_check(*last_check)) last_check.reset();
  return derive_unity_license_snapshot(observation, last_check);
}

}  // namespace kiv::provider_host
