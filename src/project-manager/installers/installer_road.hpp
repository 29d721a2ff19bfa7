// The road every vendor installer takes: a cached installer is checked and
// reused, or moved aside and replaced by a fresh download into a partial
// file that is checked, published by a hard link and recorded; the
// installer is checked once more and run silently from that very check's
// open file. Every outcome is success or one "kiv.deployment." code, and
// progress goes to the deployment's activity callback, which can stop the
// step at any report.
//
// The Steam, PICO Connect and official-tool installers fill in what differs
// (files, limits, checks, records); the download itself is the bounded
// download of platform/http_download.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.hpp"
#include "common/result.hpp"
#include "orchestrator/process/process_runner.hpp"
#include "orchestrator/records/deployment_records.hpp"
#include "platform/http_client.hpp"
#include "platform/http_download.hpp"
#include "platform/signature_verifier.hpp"

namespace kiv::project_manager {

namespace deployment_code {
inline constexpr std::string_view kCancelled = "kiv.deployment.cancelled";
inline constexpr std::string_view kInvalidIntent = "kiv.deployment.invalid_intent";
inline constexpr std::string_view kInvalidLocation = "kiv.deployment.invalid_location";
inline constexpr std::string_view kToolRunning = "kiv.deployment.tool_running";
inline constexpr std::string_view kInstallerUnavailable = "kiv.deployment.installer_unavailable";
inline constexpr std::string_view kDownloadFailed = "kiv.deployment.installer_download_failed";
inline constexpr std::string_view kIntegrityFailed = "kiv.deployment.installer_integrity_failed";
inline constexpr std::string_view kElevationDeclined = "kiv.deployment.elevation_declined";
inline constexpr std::string_view kElevationRequired = "kiv.deployment.elevation_required";
inline constexpr std::string_view kProcessFailed = "kiv.deployment.process_failed";
inline constexpr std::string_view kTimedOut = "kiv.deployment.installer_timed_out";
inline constexpr std::string_view kInstallFailed = "kiv.deployment.install_failed";
}  // namespace deployment_code

// A failed step: one "kiv.deployment." code.
using DeploymentCode = std::string;

// The deployment's activity reporter: answers nothing, or the code that
// ends the step ("kiv.deployment.cancelled" once the deployment must stop).
using StepCallback =
    std::function<std::optional<DeploymentCode>(const orchestrator::DeploymentActivity& activity)>;

// What the installers reach the machine and the network through.
struct InstallerServices {
  std::shared_ptr<orchestrator::ProcessRunner> runner;
  std::shared_ptr<const platform::SignatureVerifier> signatures = platform::system_signature_verifier();
  platform::HttpExchangeClientFactory http = platform::make_curl_exchange_client;
  // The executable file names of the running processes, or nothing.
  std::function<std::optional<std::vector<std::string>>()> running_process_names;
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] {
    return std::chrono::system_clock::now();
  };
  std::function<std::chrono::steady_clock::time_point()> steady_clock = [] {
    return std::chrono::steady_clock::now();
  };
};

// The services of this system with `runner`.
InstallerServices system_installer_services(std::shared_ptr<orchestrator::ProcessRunner> runner);

inline constexpr std::size_t kInstallerHashBlockBytes = 262'144;
inline constexpr std::uint64_t kMaxInstallerContentLength = 536'870'912;  // 512 MiB
inline constexpr std::chrono::seconds kInstallerRunLimit{1800};
inline constexpr std::size_t kInstallerOutputLimit = 65'536;

// What makes an installer file trusted.
struct InstallerCheck {
  std::uint64_t min_size = 1;
  std::uint64_t max_size = 0;
  std::optional<std::string> expected_sha256;  // 64 lower-case hex digits
  bool require_mz = false;                     // the first two bytes are "MZ"
  std::span<const std::string_view> signers;   // empty: no signer check
};

// A checked installer: the open file it was checked from and its digest.
struct VerifiedInstaller {
  common::File file;
  std::string sha256;
  std::uint64_t size = 0;
};

// Opens `path` (no link followed) and checks it from that one descriptor:
// size bounds, SHA-256 in 256 KiB blocks, "MZ" and the signer, reporting
// "verifying" at the start, at most once a second, and at the end. A failed
// check is "kiv.deployment.installer_integrity_failed"; a code the callback
// answers is returned as is.
Result<VerifiedInstaller, DeploymentCode> verify_installer_file(const std::filesystem::path& path,
                                                                const InstallerCheck& check,
                                                                const InstallerServices& services,
                                                                const StepCallback& report);

// One download into an open file.
struct InstallerDownload {
  std::string url;
  std::optional<std::string> referer;
  std::string user_agent;
  std::chrono::seconds total_timeout{1800};
  // A stated Content-Length must lie in these bounds and, when set, equal
  // `exact_content_length`.
  std::uint64_t min_content_length = 1;
  std::uint64_t max_content_length = 0;
  std::optional<std::uint64_t> exact_content_length;
  // More body bytes than this fail as soon as the chunk that crosses it comes.
  std::uint64_t max_body_bytes = 0;
  platform::HttpRedirectRule redirect_rule;
};

// The client a download runs on: the user agent, 30 s to connect, 60 s
// without data at most, and the download's whole-request limit.
platform::HttpExchangeOptions installer_client_options(const InstallerDownload& download);

// The bounded download of `download`: its Referer, redirect rule and
// limits, an empty body or one shorter or longer than stated refused, and
// progress paced by the services' clock.
platform::BoundedDownload installer_download_road(const InstallerDownload& download,
                                                  const InstallerServices& services);

// Runs `road` into `fd`: `length` takes the length the head states, and
// `reported` is given the bytes written so far after the head (0) and as
// the road paces its progress; its false stops the download.
platform::DownloadOutcome download_into_handle(platform::HttpClient& client, platform::BoundedDownload road,
                                               common::NativeFileHandle fd, std::optional<std::uint64_t>& length,
                                               const std::function<bool(std::uint64_t)>& reported);

// The code of a download that ended without its installer: a body too
// large, empty or not as stated or expected is
// "kiv.deployment.installer_integrity_failed", anything else
// "kiv.deployment.installer_download_failed"; nothing on success. (A code
// the caller's callbacks answered is theirs to return first.)
std::optional<DeploymentCode> installer_download_failure(const platform::DownloadOutcome& outcome);

// GETs `download.url` with its Referer and streams the body to `fd`:
// status exactly 200 and Content-Length bounds before any byte is written,
// the byte cap while receiving, an empty or short body refused, then a
// flush. Reports "downloading" before the request, after the head, at most
// once a second and at the end.
Result<void, DeploymentCode> download_installer(platform::HttpClient& client,
                                                const InstallerDownload& download, common::NativeFileHandle fd,
                                                const InstallerServices& services,
                                                const StepCallback& report);

// Follows a redirect only while at most `max_visited` URLs were requested,
// to an https URL whose host equals one of `hosts`; anything else fails the
// request with `refusal`.
platform::HttpRedirectRule installer_redirect_rule(std::size_t max_visited, std::vector<std::string> hosts,
                                                   std::string refusal);

// The host of `url`, or empty when it does not parse.
std::string url_host(std::string_view url);

// Everything one installer's road needs.
struct InstallerRoad {
  std::filesystem::path installer;  // the cached installer file
  std::string stem;                 // "{stem}-{n}.partial.exe", "{stem}-{n}.rejected.exe"
  InstallerCheck check;
  InstallerDownload download;
  // The "acquisition.json" text for a fresh download with this digest.
  std::function<std::string(const std::string& file_sha256)> acquisition_text;
  bool elevated = false;
  // Asked right before the installer starts; a code ends the step without
  // any report.
  std::function<std::optional<DeploymentCode>()> before_run;
};

// Runs the road: location check, cache check, download, publication,
// record, final check, run. Answers success or a code.
Result<void, DeploymentCode> run_installer_road(const InstallerRoad& road, const InstallerServices& services,
                                                const StepCallback& report);

// The code of a finished installer run: 1223 declined, 740 elevation
// required, any other runner failure process_failed, then time limit,
// cancellation, and any exit but 0.
std::optional<DeploymentCode> installer_run_outcome(
    const Result<orchestrator::ProcessOutput, orchestrator::ProcessError>& run);

}  // namespace kiv::project_manager
