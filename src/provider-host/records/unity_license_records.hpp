// What the front end learns about the user's own Unity Editor licence: the
// licence snapshot of "environment.unityLicense" with its licence files, and
// the last licence check, which is also stored on its own as the file
// "last-check.json" of the licence state folder. Every key is always
// written; an absent optional value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "common/result.hpp"

namespace kiv::provider_host {

// Which of Unity's licence files.
enum class LicenseFileKind : std::uint8_t {
  ClassicEntitlement,  // "Unity/licenses/UnityEntitlementLicense.xml" of the classic Hub
  MsixEntitlement,     // the same file in the packaged Hub's local cache
  LegacyUlf,           // "Unity/Unity_lic.ulf"
};
KIV_JSON_CODEC(LicenseFileKind);

// How Unity Hub is installed.
enum class UnityHubType : std::uint8_t { Classic, Msix, None };
KIV_JSON_CODEC(UnityHubType);

// The snapshot's judgement of the licence.
enum class UnityLicenseState : std::uint8_t { LikelyActive, NeedsHubClient, NotFound, Unknown };
KIV_JSON_CODEC(UnityLicenseState);

// What the front end proposes to the user next.
enum class UnityLicenseNextAction : std::uint8_t { None, StartHub, SignInAndActivate, RunCheck };
KIV_JSON_CODEC(UnityLicenseNextAction);

// The verdict of one licence check.
enum class CheckedLicenseState : std::uint8_t { Active, NotActivated, NeedsHubClient, Unknown };
KIV_JSON_CODEC(CheckedLicenseState);
std::string_view to_string(CheckedLicenseState state);

struct LicenseFile {
  LicenseFileKind kind = LicenseFileKind::ClassicEntitlement;
  std::optional<bool> present;             // none: could not be determined
  std::optional<std::string> modified_at;  // timestamp text of the last write

  bool operator==(const LicenseFile&) const = default;
};
KIV_JSON_CODEC(LicenseFile);

struct CheckedLicense {
  CheckedLicenseState state = CheckedLicenseState::Unknown;
  std::string editor_version;
  std::string checked_at;

  bool operator==(const CheckedLicense&) const = default;
};
KIV_JSON_CODEC(CheckedLicense);

inline constexpr std::string_view kUnityLicenseSchemaVersion = "0.1";

struct UnityLicenseSnapshot {
  std::string schema_version{kUnityLicenseSchemaVersion};
  std::vector<LicenseFile> files;  // classic, packaged, legacy
  UnityHubType hub_type = UnityHubType::None;
  std::optional<bool> hub_running;
  std::optional<bool> licensing_client_running;
  std::optional<bool> hub_cli_present;
  std::optional<CheckedLicense> last_check;
  UnityLicenseState state = UnityLicenseState::Unknown;
  UnityLicenseNextAction next_action = UnityLicenseNextAction::RunCheck;

  bool operator==(const UnityLicenseSnapshot&) const = default;
};
KIV_JSON_CODEC(UnityLicenseSnapshot);

// Appends the stored form of a last check: the compact object with the keys
// "state", "editorVersion", "checkedAt", with nothing after it.
void serialize_checked_license(const CheckedLicense& record, std::string& out);

// Reads the stored form back: one object with exactly those three keys, in
// any order, each once ("missing field", "duplicate field", "unknown field"),
// and only white space after it. The state is one of its four texts, or an
// object whose single key is one of them with the value null.
Result<CheckedLicense, std::string> deserialize_checked_license(std::string_view text);

}  // namespace kiv::provider_host
