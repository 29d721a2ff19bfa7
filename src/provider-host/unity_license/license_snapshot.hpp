// The licence snapshot: what is known about the user's Unity Editor licence
// (licence files, Unity Hub, the licensing client, the last check) and the
// next action the front end proposes. Computed afresh for every query; it
// never fails and starts no process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "provider-host/records/unity_license_records.hpp"
#include "provider-host/unity_license/license_environment.hpp"
#include "provider-host/unity_license/license_service.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kLastCheckFileName = "last-check.json";
inline constexpr std::string_view kLastCheckPendingFileName = "last-check.pending";
// A stored last check larger than this is not read.
inline constexpr std::uint64_t kLastCheckMaxBytes = 4096;

// The stored last check in `state_folder`, or none when it is missing, a
// folder or a link, larger than 4,096 bytes, unreadable, not valid UTF-8 or
// refused by `deserialize_checked_license`.
std::optional<CheckedLicense> read_last_check(const std::filesystem::path& state_folder);

// A last check counts only for a licence-check editor version and with a
// valid timestamp text; any state is accepted.
bool is_usable_last_check(const CheckedLicense& record);

// Fresh: every present licence file was last written no later than the
// check (whole milliseconds).
bool is_fresh_last_check(const UnityLicenseObservation& observation, const CheckedLicense& record);

UnityLicenseSnapshot derive_unity_license_snapshot(const UnityLicenseObservation& observation,
                                                   const std::optional<CheckedLicense>& last_check);

// The environment's observation, then the usable last check, then the snapshot.
UnityLicenseSnapshot observe_unity_license_snapshot(const UnityLicenseService& service);

}  // namespace kiv::provider_host
