// The Unity licence check: the command "environment.checkUnityLicense" is
// accepted as a task on the Unity work lane, and the task runs the user's
// Unity Editor once in batch mode on a small project the system owns (the
// check project), reads Unity's log for licence failures, looks at the
// licensing client, and stores its verdict as the last check in
// "last-check.json".
//
// The check project is the folder "project" of the licence state folder:
// a marker file ".kiv-license-check" (the only proof that the system made
// the folder; a folder without it is never taken over), an empty "Assets",
// "Packages" with nothing but "manifest.json" (the empty dependency list)
// and "packages-lock.json", "ProjectSettings" with the editor version, and
// ".kiv", which receives Unity's log of every check ("check-<id>.log").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/records/unity_license_records.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "provider-host/unity_license/unity_work_lanes.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kCheckUnityLicenseMethod = "environment.checkUnityLicense";
inline constexpr std::string_view kCheckProjectFolderName = "project";
inline constexpr std::string_view kCheckProjectMarkerFileName = ".kiv-license-check";
inline constexpr std::string_view kCheckProjectMarkerText = "KIV Unity license check v0.1\n";
inline constexpr std::string_view kCheckProjectManifestText = "{\"dependencies\":{}}\n";
inline constexpr std::chrono::seconds kUnityLicenseRunTimeLimit{300};
inline constexpr std::uint64_t kLicenseLogMaxBytes = 8u << 20;
inline constexpr std::size_t kLicenseLogBufferBytes = 8192;

inline constexpr std::string_view kReasonCancelled = "The license check was cancelled.";
inline constexpr std::string_view kReasonNotStarted = "Unity could not be started.";
inline constexpr std::string_view kReasonTimedOut = "Unity did not finish within five minutes.";
inline constexpr std::string_view kReasonLogUnreadable = "Unity's check log could not be read completely.";
inline constexpr std::string_view kReasonIncomplete = "Unity exited without completing the license check.";
inline constexpr std::string_view kReasonClientUnobservable = "The licensing client could not be observed.";

// Accepts "environment.checkUnityLicense": refuses at once without Unity
// work lanes ("kiv.unity_license.unavailable") or for an editor path that
// does not resolve, then submits the check job on the Unity work lane with
// the command id as idempotency key. Answers {"schemaVersion":"0.1",
// "taskId":…}.
Result<json::Value, orchestrator::AppErrorV1> start_unity_license_check(
    const std::shared_ptr<const UnityLicenseService>& service, std::string_view editor_path,
    std::string_view correlation_id, std::string_view command_id);

// The request fingerprint: SHA-256 of the editor path's bytes, as 64
// lower-case hex digits. The command id is not part of it.
std::string unity_license_check_fingerprint(std::string_view editor_path);

// The task body: owns the path and a share of the service, and runs the job
// on the task's worker thread.
orchestrator::TaskBody unity_license_check_body(std::shared_ptr<const UnityLicenseService> service,
                                                std::string editor_path);

// The job. Ends with the result value {"state", "editorVersion",
// "checkedAt", "schemaVersion", "reason"}, with no value when cancelled, or
// with an error. Every run of Unity that reaches a verdict (including a
// cancelled one, "unknown") is stored before the job ends; failures of the
// Unity run itself are verdicts, not errors.
UnityLaneTaskOutcome run_unity_license_check(UnityLaneTaskContext& context, const UnityLicenseService& service,
                                             std::string_view editor_path);

// Succeeds when the path does not exist or is neither a link nor a
// junction; fails with "kiv.unity_license.project_unavailable" when it is
// one, or when its own metadata cannot be read for another reason than
// not-found.
Result<void, orchestrator::AppErrorV1> refuse_linked_path(const std::filesystem::path& path);

// `refuse_linked_path`, then the folder and its missing parents are created
// (an existing folder is accepted); a failure is "project_unavailable".
Result<void, orchestrator::AppErrorV1> ensure_real_directory(const std::filesystem::path& path);

// Makes the check project in `state_folder` ready for a run of an editor of
// `editor_version`, creating it on first use, and returns its path. A new
// project is built complete with its marker in a temporary sibling and
// renamed into place, so a failed marker write never leaves a folder that
// would block every later check.
Result<std::filesystem::path, orchestrator::AppErrorV1> prepare_check_project(
    const std::filesystem::path& state_folder, std::string_view editor_version);

// The verdict of Unity's log.
struct LicenseLogClassification {
  enum class Kind : std::uint8_t { Unreadable, NoLicenseFailure, LicenseFailure };
  Kind kind = Kind::Unreadable;
  std::uint8_t failure_class = 0;  // 0, 1 or 2 with LicenseFailure

  bool operator==(const LicenseLogClassification&) const = default;
};

// Reads the log line by line through one 8 KiB buffer, up to the first
// licence-failure line. Unreadable: not a regular file (links not
// followed), larger than 8 MiB, an open or read failure, or a line before
// the first licence failure that is not valid UTF-8. A line ends at a line
// feed; one carriage return before it is dropped.
LicenseLogClassification classify_unity_license_log(const std::filesystem::path& log);

// 0: "No ULF license found"; else 1: "License is not active"; else 2: "No
// valid Unity Editor license found"; case-sensitive substring tests.
std::optional<std::uint8_t> classify_license_log_line(std::string_view line);

// Whether `name` equals one of `texts` byte for byte.
bool contains_equal_text(std::initializer_list<std::string_view> texts, std::string_view name);

// The JSON value of `text` (the strict reader), or none.
std::optional<json::Value> parse_json_value_or_none(std::string_view text);

// Stores `record` as "last-check.json" of `state_folder`: written to
// "last-check.pending" (emptied first), flushed, and renamed over it, so a
// reader sees the previous or the new record whole. Links in place of
// either file, or a state folder that cannot be made, give
// "project_unavailable"; a failed write or rename gives "store_failed" and
// leaves the previous record as it was.
Result<void, orchestrator::AppErrorV1> store_last_check(const std::filesystem::path& state_folder,
                                                        const CheckedLicense& record);

}  // namespace kiv::provider_host
