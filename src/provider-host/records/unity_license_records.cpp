#include "provider-host/records/unity_license_records.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

using json::field;
using json::Unknown;

namespace {

constexpr auto kLicenseFileKind = json::enumeration<LicenseFileKind>(
    "LicenseFileKind", "classic_entitlement", "msix_entitlement", "legacy_ulf");
constexpr auto kUnityHubType = json::enumeration<UnityHubType>("UnityHubType", "classic", "msix", "none");
constexpr auto kUnityLicenseState = json::enumeration<UnityLicenseState>(
    "UnityLicenseState", "likely_active", "needs_hub_client", "not_found", "unknown");
constexpr auto kUnityLicenseNextAction = json::enumeration<UnityLicenseNextAction>(
    "UnityLicenseNextAction", "none", "start_hub", "sign_in_and_activate", "run_check");
constexpr auto kCheckedLicenseState = json::enumeration<CheckedLicenseState>(
    "CheckedLicenseState", "active", "not_activated", "needs_hub_client", "unknown");

constexpr auto kLicenseFile = json::record<LicenseFile>(
    "LicenseFile", Unknown::Ignore,
    field("kind", &LicenseFile::kind),
    field("present", &LicenseFile::present),
    field("modifiedAt", &LicenseFile::modified_at));

// The stored last check admits nothing but its three members.
constexpr auto kCheckedLicense = json::record<CheckedLicense>(
    "CheckedLicense", Unknown::Refuse,
    field("state", &CheckedLicense::state),
    field("editorVersion", &CheckedLicense::editor_version),
    field("checkedAt", &CheckedLicense::checked_at)).objects_only();

constexpr auto kUnityLicenseSnapshot = json::record<UnityLicenseSnapshot>(
    "UnityLicenseSnapshot", Unknown::Ignore,
    field("schemaVersion", &UnityLicenseSnapshot::schema_version),
    field("files", &UnityLicenseSnapshot::files),
    field("hubType", &UnityLicenseSnapshot::hub_type),
    field("hubRunning", &UnityLicenseSnapshot::hub_running),
    field("licensingClientRunning", &UnityLicenseSnapshot::licensing_client_running),
    field("hubCliPresent", &UnityLicenseSnapshot::hub_cli_present),
    field("lastCheck", &UnityLicenseSnapshot::last_check),
    field("state", &UnityLicenseSnapshot::state),
    field("nextAction", &UnityLicenseSnapshot::next_action));

}  // namespace

KIV_JSON_ENUM(LicenseFileKind, kLicenseFileKind)
KIV_JSON_ENUM(UnityHubType, kUnityHubType)
KIV_JSON_ENUM(UnityLicenseState, kUnityLicenseState)
KIV_JSON_ENUM(UnityLicenseNextAction, kUnityLicenseNextAction)
KIV_JSON_ENUM(CheckedLicenseState, kCheckedLicenseState)
KIV_JSON_RECORD(LicenseFile, kLicenseFile)
KIV_JSON_RECORD(CheckedLicense, kCheckedLicense)
KIV_JSON_RECORD(UnityLicenseSnapshot, kUnityLicenseSnapshot)

std::string_view to_string(CheckedLicenseState state) {
  return json::wire_name(state, kCheckedLicenseState);
}

void serialize_checked_license(const CheckedLicense& record, std::string& out) {
  json::append_compact(out, json::to_value(record));
}

Result<CheckedLicense, std::string> deserialize_checked_license(std::string_view text) {
  return json::from_text<CheckedLicense>(text);
}

}  // namespace kiv::provider_host
