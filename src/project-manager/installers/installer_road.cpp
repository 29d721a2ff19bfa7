/*
 * Takes an installer from cache or network to a finished silent run. run_installer_road first has
 * obtain_installer check the cached file or download a new one, then starts the program from the
 * handle that the last check left open. A download goes to a uniquely stamped partial file, is
 * verified there, and only then gets the installer's name, so a half-written file never appears
 * under that name. Failures travel upward as code texts, and the step callback can end the work at
 * each report by answering a code of its own. Nothing is kept in globals; the stamp, services and
 * callback are passed down through the calls.
 */
#include "project-manager/installers/installer_road.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/url.hpp"
#include "platform/process_names.hpp"
#include "project-manager/installers/installer_checks.hpp"

namespace kiv::project_manager {
namespace {

using orchestrator::ActivityPhase;
using orchestrator::DeploymentActivity;
using orchestrator::EditorDownloadSource;
using namespace std::chrono_literals;

DeploymentCode code(std::string_view text) { return DeploymentCode(text); }

// With `official` false the source stays unset, which is how the download reports are sent.
DeploymentActivity activity(ActivityPhase phase, bool official = true) {
  DeploymentActivity a;
  a.phase = phase;
  if (official) a.source = EditorDownloadSource::Official;
  return a;
}

DeploymentActivity bytes_activity(ActivityPhase phase, bool official, std::uint64_t done,
                                  std::optional<std::uint64_t> total) {
  DeploymentActivity a = activity(phase, official);
  a.completed_bytes = done;
  a.total_bytes = total;
  return a;
}

// Failures of obtaining or checking the installer: cancellation and a bad
// location are answered as they are, anything else is reported once.
DeploymentCode source_failure(DeploymentCode failure, const StepCallback& report) {
  if (failure == deployment_code::kCancelled || failure == deployment_code::kInvalidLocation) return failure;
  DeploymentActivity a = activity(ActivityPhase::SourceFailed);
  a.cause = failure;
  // A code answered by the callback replaces the failure, so a cancellation that arrives during
  // this report wins over the original cause.
  if (auto answered = report(a)) return *answered;
  return failure;
}

// Failures of running it: cancellation and the two elevation answers are
// answered as they are, anything else is reported once.
DeploymentCode run_failure(DeploymentCode failure, const StepCallback& report) {
  if (failure == deployment_code::kCancelled || failure == deployment_code::kElevationRequired ||
      failure == deployment_code::kElevationDeclined) {
    return failure;
  }
  DeploymentActivity a = activity(ActivityPhase::InstallationFailed);
  a.cause = failure;
  if (auto answered = report(a)) return *answered;
  return failure;
}

// A symbolic link counts as present even when its target is gone, because the link itself is
// examined. Any lookup error counts as absent.
bool path_exists_unfollowed(const std::filesystem::path& path) { return static_cast<bool>(common::link_info(path)); }

// Stays in the installer's own folder, so moving between the names never crosses folders. Stem
// "tool", stamp 42 and kind "partial" give "tool-42.partial.exe".
std::filesystem::path stamped_sibling(const std::filesystem::path& installer, const std::string& stem,
                                      std::uint64_t stamp, std::string_view kind) {
  return installer.parent_path() /
         common::path_from_utf8(stem + "-" + std::to_string(stamp) + "." + std::string(kind) + ".exe");
}

// Moves a rejected installer aside. Never replaces an existing file: a
// rejected installer is kept, not overwritten.
Result<void, DeploymentCode> move_aside(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!common::publish_no_replace(from, to)) return Err(code(deployment_code::kDownloadFailed));
  return ok;
}

// Removes the partial file's name when the download step is left.
struct PartialName {
  std::filesystem::path path;
  // Runs on every way out of acquire_installer, after publication as well. By then the installer
  // has its own name, so only the partial name goes; a failed removal is ignored.
  ~PartialName() { (void)common::remove_file(path); }
};

// Publishes the checked partial file under the installer's name. An
// installer that appeared meanwhile is kept when it passes its check and
// moved aside when it fails it.
Result<void, DeploymentCode> promote_installer(const std::filesystem::path& partial, const InstallerRoad& road,
                                               std::uint64_t stamp, const InstallerServices& services,
                                               const StepCallback& report) {
  // Looks again although obtain_installer already did, because the download takes long enough for
  // another process to have put an installer here.
  if (path_exists_unfollowed(road.installer)) {
    auto existing = verify_installer_file(road.installer, road.check, services, report);
    // The file already in place passed the same check, so it is kept and the fresh partial is
    // dropped by its guard.
    if (existing) return ok;
    // Codes other than a failed check come from the callback, and must stop the step without
    // touching the existing file.
    if (existing.error() != deployment_code::kIntegrityFailed) return Err(existing.error());
    KIV_TRY_VOID(move_aside(road.installer, stamped_sibling(road.installer, road.stem, stamp, "rejected")));
  }
  // A file that appears between the check above and this call is not overwritten; the step fails
  // instead.
  if (!common::publish_no_replace(partial, road.installer)) return Err(code(deployment_code::kDownloadFailed));
  return ok;
}

// Downloads into a new partial file, checks and publishes it and writes
// the acquisition record.
Result<void, DeploymentCode> acquire_installer(const InstallerRoad& road, std::uint64_t stamp,
                                               const InstallerServices& services, const StepCallback& report) {
  auto client = services.http(installer_client_options(road.download));
  if (!client) return Err(code(deployment_code::kDownloadFailed));
  const std::filesystem::path partial_path = stamped_sibling(road.installer, road.stem, stamp, "partial");
  // 0700: the installer is later started from this very file.
  auto partial = common::File::open(partial_path, {.access = common::FileAccess::Write,
                                                   .creation = common::FileCreation::CreateNew,
                                                   .mode = 0700});
  if (!partial) return Err(code(deployment_code::kDownloadFailed));
  // Declared only after the exclusive create succeeded. If the open fails because the name is
  // taken, the file of that name belongs to someone else and must not be removed.
  PartialName remove_partial{partial_path};
  auto downloaded = download_installer(**client, road.download, partial->native_handle(), services, report);
  *partial = common::File();
  // The write handle is already closed at this point, on failure as on success, so the check below
  // opens the finished file anew.
  if (!downloaded) return Err(downloaded.error());
  // Checked before publication, so a bad download is never given the installer's name. The digest
  // computed here is the one that goes into the record.
  KIV_TRY(VerifiedInstaller fresh, verify_installer_file(partial_path, road.check, services, report));
  fresh.file = common::File();
  KIV_TRY_VOID(promote_installer(partial_path, road, stamp, services, report));
  const std::string record = road.acquisition_text(fresh.sha256);
  // Written last, so a record for this download is not created before an installer has been put in
  // place. A failed write fails the step, but the installer stays published.
  if (!common::write_file_atomic(road.installer.parent_path() / "acquisition.json", record)) {
    return Err(code(deployment_code::kDownloadFailed));
  }
  return ok;
}

// Location check, cache check and acquisition, final check: the open,
// checked installer.
Result<VerifiedInstaller, DeploymentCode> obtain_installer(const InstallerRoad& road,
                                                           const InstallerServices& services,
                                                           const StepCallback& report) {
  const std::filesystem::path folder = road.installer.parent_path();
  if (folder.empty() || !road.installer.has_filename()) return Err(code(deployment_code::kDownloadFailed));
  // Must come before the folders are created: creation would otherwise go through a link standing
  // in the path. Missing parts pass here and are made by the next step.
  if (!is_plain_folder_chain(folder)) return Err(code(deployment_code::kInvalidLocation));
  if (!common::create_private_directories(folder)) return Err(code(deployment_code::kDownloadFailed));
  const auto since_epoch = services.wall_clock().time_since_epoch();
  // A clock set before 1970 gives a negative count, which the cast to unsigned would turn into a
  // huge stamp.
  if (since_epoch < std::chrono::system_clock::duration::zero()) {
    return Err(code(deployment_code::kDownloadFailed));
  }
  // One stamp serves the whole attempt, so its partial and rejected files share a number and can
  // be matched by name.
  const auto stamp =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());

  bool download = true;
  if (path_exists_unfollowed(road.installer)) {
    auto cached = verify_installer_file(road.installer, road.check, services, report);
    if (cached) {
      download = false;
    } else if (cached.error() == deployment_code::kIntegrityFailed) {
      // Reported before the file is moved, so a callback that answers a code leaves the cached
      // file where it was.
      DeploymentActivity rejected = activity(ActivityPhase::CacheRejected);
      rejected.cause = code(deployment_code::kIntegrityFailed);
      if (auto answered = report(rejected)) return Err(*answered);
      KIV_TRY_VOID(move_aside(road.installer, stamped_sibling(road.installer, road.stem, stamp, "rejected")));
    } else {
      // The check itself fails with one code only, so anything else was answered by the callback
      // and is passed on unchanged.
      return Err(cached.error());
    }
  }
  if (download) KIV_TRY_VOID(acquire_installer(road, stamp, services, report));
  // Runs for a cached file too, which is therefore checked twice. The handle returned here is the
  // one the program is started from, tying the run to the bytes just checked.
  return verify_installer_file(road.installer, road.check, services, report);
}

}  // namespace

// Sets only the runner and the process list; the signature verifier, HTTP factory and clocks keep
// the defaults of InstallerServices.
InstallerServices system_installer_services(std::shared_ptr<orchestrator::ProcessRunner> runner) {
  InstallerServices services;
  services.runner = std::move(runner);
  services.running_process_names = [] { return platform::list_running_process_names(); };
  return services;
}

Result<VerifiedInstaller, DeploymentCode> verify_installer_file(const std::filesystem::path& path,
                                                                const InstallerCheck& check,
                                                                const InstallerServices& services,
                                                                const StepCallback& report) {
  // One code for every reason the file itself is refused, an open failure included, so callers can
  // tell it from a code answered by the callback.
  const DeploymentCode failed = code(deployment_code::kIntegrityFailed);
  VerifiedInstaller out;
  auto opened = common::File::open(path);
  if (!opened) return Err(failed);
  out.file = std::move(opened).value();
  auto st = out.file.info();
  if (!st || st->kind != common::FileKind::Regular) return Err(failed);
  const std::uint64_t size = st->size;
  // Both bounds are inclusive. The default limits, 1 and 0, refuse every file, so a caller must
  // set `max_size`.
  if (size < check.min_size || size > check.max_size) return Err(failed);
  if (auto answered = report(bytes_activity(ActivityPhase::Verifying, true, 0, size))) return Err(*answered);

  common::Sha256Hasher hasher;
  std::vector<char> block(kInstallerHashBlockBytes);
  std::uint64_t total = 0;
  char head[2] = {0, 0};
  auto timer = services.steady_clock();
  for (;;) {
    auto n = out.file.read(block.data(), block.size());
    if (!n) return Err(failed);
    if (*n == 0) break;
    const std::size_t got = *n;
    // Collects the first two bytes even when reads come back short. If the first read gives one
    // byte, it fills head[0]; the next read starts with `total` 1, so block[0] goes to head[1] and
    // the loop ends.
    for (std::size_t i = 0; i < 2 && total + i < 2 && i < got; ++i) head[total + i] = block[i];
    total += got;
    // The file grew after its size was taken. Stopping here also keeps the reported progress from
    // passing the total.
    if (total > size) return Err(failed);
    hasher.update(std::string_view(block.data(), got));
    // Time is looked at once per block, so reports are at least a second apart, and a small file
    // gets none between the first and the last.
    if (services.steady_clock() - timer >= 1s) {
      if (auto answered = report(bytes_activity(ActivityPhase::Verifying, true, total, size))) {
        return Err(*answered);
      }
      timer = services.steady_clock();
    }
  }
  // Catches a file that shrank while being read; growth was refused inside the loop.
  if (total != size) return Err(failed);
  if (check.require_mz && (size < 2 || head[0] != 'M' || head[1] != 'Z')) return Err(failed);
  out.sha256 = common::to_hex_lower(hasher.finish());
  // An exact text comparison, so the expected digest has to be lower-case hex to match.
  if (check.expected_sha256 && out.sha256 != *check.expected_sha256) return Err(failed);
  // Uses the same open handle as the hash, so the signature and the digest speak of one file even
  // if the path is replaced meanwhile. `services.signatures` must be set whenever `signers` is not
  // empty.
  if (!check.signers.empty() && !check_authenticode_signer(*services.signatures, out.file.native_handle(), check.signers)) {
    return Err(failed);
  }
  if (auto answered = report(bytes_activity(ActivityPhase::Verifying, true, size, size))) return Err(*answered);
  // Left at 0 until now, because the earlier returns hand back a code and not `out`.
  out.size = size;
  return out;
}

platform::HttpExchangeOptions installer_client_options(const InstallerDownload& download) {
  platform::HttpExchangeOptions options;
  options.user_agent = download.user_agent;
  options.connect_timeout = 30s;
  options.read_idle_timeout = 60s;
  options.total_timeout = download.total_timeout;
  return options;
}

Result<void, DeploymentCode> download_installer(platform::HttpClient& client,
                                                const InstallerDownload& download, common::NativeFileHandle fd,
                                                const InstallerServices& services,
                                                const StepCallback& report) {
  if (auto answered = report(activity(ActivityPhase::Downloading, false))) return Err(*answered);

  // The download layer understands only "go on" or "stop", so the callback's code is kept here
  // while the lambda below passes on a bool.
  std::optional<DeploymentCode> answered;
  std::optional<std::uint64_t> length;
  auto reported = [&](std::uint64_t done) {
    answered = report(bytes_activity(ActivityPhase::Downloading, false, done, length));
    return !answered;
  };
  const platform::DownloadOutcome outcome =
      download_into_handle(client, installer_download_road(download, services), fd, length, reported);
  // Asked before the outcome is translated. A stop requested by the callback would otherwise come
  // back as a download failure and lose its own code, such as cancellation.
  if (answered) return Err(*answered);
  if (auto failure = installer_download_failure(outcome)) return Err(*failure);
  // The closing report is sent directly, as paced progress may have skipped the last bytes.
  if (auto stop = report(bytes_activity(ActivityPhase::Downloading, false, outcome.bytes, length))) {
    return Err(*stop);
  }
  // Flushes the data before the caller closes, checks and publishes the file. A failed flush
  // counts as a failed download.
  if (!common::sync_handle(fd)) return Err(code(deployment_code::kDownloadFailed));
  return ok;
}

// Takes `road` by value because it sets the callbacks itself. They refer to `length` and
// `reported`, which belong to the caller and must stay alive until the call returns.
platform::DownloadOutcome download_into_handle(platform::HttpClient& client, platform::BoundedDownload road,
                                               common::NativeFileHandle fd, std::optional<std::uint64_t>& length,
                                               const std::function<bool(std::uint64_t)>& reported) {
  road.on_head = [&](std::optional<std::uint64_t> stated) {
    // Stored before the report, so the report of 0 bytes already carries the stated total. It
    // stays empty when the head gives no length.
    length = stated;
    return reported(0);
  };
  road.on_progress = reported;
  const platform::DownloadWriter write = [fd](std::string_view chunk) {
    return static_cast<bool>(common::write_all_to(fd, chunk));
  };
  return platform::download_bounded(client, road, write);
}

platform::BoundedDownload installer_download_road(const InstallerDownload& download,
                                                  const InstallerServices& services) {
  platform::BoundedDownload road;
  road.url = download.url;
  if (download.referer) road.headers.push_back({"Referer", *download.referer});
  road.redirect_rule = download.redirect_rule;
  road.min_stated_length = download.min_content_length;
  road.max_stated_length = download.max_content_length;
  road.exact_stated_length = download.exact_content_length;
  road.max_body_bytes = download.max_body_bytes;
  road.refuse_empty_body = true;
  road.match_stated_length = true;
  road.clock = services.steady_clock;
  return road;
}

// Separates a body that arrived but was wrong from a transfer that did not work. Stops not named
// here, including ones added later, fall under download failed.
std::optional<DeploymentCode> installer_download_failure(const platform::DownloadOutcome& outcome) {
  using platform::DownloadStop;
  switch (outcome.stop) {
    case DownloadStop::None:
      return std::nullopt;
    case DownloadStop::TooLarge:
    case DownloadStop::Empty:
    case DownloadStop::LengthMismatch:
    case DownloadStop::DigestMismatch:
      return code(deployment_code::kIntegrityFailed);
    default:
      return code(deployment_code::kDownloadFailed);
  }
}

std::string url_host(std::string_view url) {
  auto parsed = common::parse_url(url);
  return parsed ? parsed->host : std::string();
}

// Owns its host list and refusal text, since the returned rule is kept and called after this
// function has returned.
platform::HttpRedirectRule installer_redirect_rule(std::size_t max_visited, std::vector<std::string> hosts,
                                                   std::string refusal) {
  return [max_visited, hosts = std::move(hosts), refusal = std::move(refusal)](
             const std::string& next_url, const std::vector<std::string>& visited) {
    using platform::HttpRedirectVerdict;
    // With `max_visited` 3, a list of three visited URLs may still be followed by another, and a
    // list of four is refused.
    if (visited.size() > max_visited) return HttpRedirectVerdict::fail(refusal);
    auto parsed = common::parse_url(next_url);
    if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return HttpRedirectVerdict::fail(refusal);
    for (const std::string& host : hosts) {
      // Whole-text comparison: a subdomain of a listed host is refused unless it is listed itself,
      // and an empty list refuses every redirect.
      if (parsed->host == host) return HttpRedirectVerdict::follow(next_url);
    }
    return HttpRedirectVerdict::fail(refusal);
  };
}

std::optional<DeploymentCode> installer_run_outcome(
    const Result<orchestrator::ProcessOutput, orchestrator::ProcessError>& run) {
  if (!run) {
    const auto& error = run.error();
    // The numbers below are Windows error codes, so they are compared only when the runner says
    // the operating system refused the start.
    if (error.kind == orchestrator::ProcessError::Kind::Os) {
      if (error.os_error.value() == 1223) return code(deployment_code::kElevationDeclined);
      if (error.os_error.value() == 740) return code(deployment_code::kElevationRequired);
    }
    return code(deployment_code::kProcessFailed);
  }
  // The order decides the answer when several hold: a run ended by its time limit is a timeout
  // whatever its exit code. Testing the exit code first could report a stopped run as a failed
  // installation.
  if (run->time_limit_reached) return code(deployment_code::kTimedOut);
  if (run->stopped_on_request) return code(deployment_code::kCancelled);
  if (run->exit_code != 0) return code(deployment_code::kInstallFailed);
  return std::nullopt;
}

Result<void, DeploymentCode> run_installer_road(const InstallerRoad& road, const InstallerServices& services,
                                                const StepCallback& report) {
  auto installer = obtain_installer(road, services, report);
  if (!installer) return Err(source_failure(installer.error(), report));
  if (road.before_run) {
    // Returned directly, not through run_failure, so a refusal leaves no failed-installation
    // activity behind.
    if (auto refused = road.before_run()) return Err(*refused);
  }
  // A cancellation answered here is passed on as it is; another code is first reported as a failed
  // installation.
  if (auto answered = report(activity(ActivityPhase::Installing))) return Err(run_failure(*answered, report));

  orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
  options.program = road.installer;
  // The handle is still owned by `installer`, which therefore has to stay in scope until
  // run_process returns.
  options.program_fd = installer->file.native_handle();
  options.arguments = {"/S"};
  options.run_time_limit = kInstallerRunLimit;
  options.output_limit_bytes = kInstallerOutputLimit;
  options.elevated = road.elevated;
  const auto run = services.runner->run_process(options);
  if (auto failure = installer_run_outcome(run)) return Err(run_failure(*failure, report));
  // Success also needs the callback's consent: a code answered here fails the step even though the
  // installer has already exited with 0.
  if (auto answered = report(activity(ActivityPhase::Inspecting))) return Err(run_failure(*answered, report));
  return ok;
}

}  // namespace kiv::project_manager
