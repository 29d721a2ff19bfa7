/*
 * Gets a verified editor installer and runs it, through two nested loops: EditorInstallRun::run
 * walks the editions of the policy, and edition_attempt tries the cached file and then each
 * source. A file from either place goes through verify_editor_installer_file, which hands on an
 * open handle together with the edition its digest proved; install runs that handle and then
 * inspects the result. Progress leaves through a callback whose answer, when it gives one, is a
 * code that stops the current step. The run object keeps the version being reported and the
 * versions whose installation began, so the edition proved by a download, not the one asked for,
 * steers what follows.
 */
#include "project-manager/deployment/unity_editor_install.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/codec_impl.hpp"
#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/unicode.hpp"
#include "common/url.hpp"
#include "platform/http_download.hpp"
#include "project-manager/deployment/unity_install.hpp"
#include "project-manager/installers/installer_checks.hpp"
#include "project-manager/unity_download_region/editor_values.hpp"
#include "project-manager/unity_editor/editor_verify.hpp"

namespace kiv::project_manager {

using json::field;

namespace detail_unity_editor_install {

namespace fs = std::filesystem;
using orchestrator::ActivityPhase;
using orchestrator::DeploymentActivity;
using orchestrator::EditorDownloadSource;
using orchestrator::EditorEdition;
using namespace std::chrono_literals;

// The JSON names are spelled out apart from the members, so renaming a member leaves
// acquisition.json as it is, while changing a string here changes the file format.
constexpr auto kUnityEditorAcquisition = json::record<UnityEditorAcquisition>(
    "UnityEditorAcquisition", json::Unknown::Refuse, field("source", &UnityEditorAcquisition::source),
    field("sourcePage", &UnityEditorAcquisition::source_page),
    field("downloadRoute", &UnityEditorAcquisition::download_route),
    field("version", &UnityEditorAcquisition::version), field("edition", &UnityEditorAcquisition::edition),
    field("requestedChangeset", &UnityEditorAcquisition::requested_changeset),
    field("expectedMd5", &UnityEditorAcquisition::expected_md5),
    field("fileSha256", &UnityEditorAcquisition::file_sha256));

constexpr std::size_t kEditorHashBlockBytes = 262'144;
constexpr std::size_t kMaxEditorRedirects = 6;

DeploymentCode code(std::string_view text) { return DeploymentCode(text); }

// Upper-case digits are refused because the computed digest is written in lower case. An unset or
// malformed setting fails this test and therefore can't match a file.
bool is_md5_text(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Parts that aren't known stay empty: verification passes no source, and a step without byte
// counts passes neither number. The editor version is left for EditorInstallRun::report to fill
// in.
DeploymentActivity bytes_activity(ActivityPhase phase, std::optional<EditorDownloadSource> source,
                                  std::optional<std::uint64_t> done, std::optional<std::uint64_t> total) {
  DeploymentActivity a;
  a.phase = phase;
  a.source = source;
  a.completed_bytes = done;
  a.total_bytes = total;
  return a;
}

bool exists_unfollowed(const fs::path& path) {
  return static_cast<bool>(common::link_info(path));
}

// The location of an unfollowed redirect resolved against the URL that
// answered; nothing when it cannot be.
std::optional<std::string> resolve_location(const std::string& location, const std::string& base) {
  if (location.find("://") != std::string::npos) return location;
  auto parsed = common::parse_url(base);
  if (!parsed) return std::nullopt;
  // The port is written only when the base URL names one, so a relative redirect stays on the same
  // port as the server that sent it.
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  // This test must come before the single slash: "//host/x" also begins with "/", and would
  // otherwise be glued onto the old origin instead of naming a new host.
  if (location.rfind("//", 0) == 0) return parsed->scheme + ":" + location;
  if (location.rfind("/", 0) == 0) return origin + location;
  // Keeps the base path up to and including its last slash, so "next.exe" answered for
  // "/a/b/old.exe" becomes "/a/b/next.exe".
  const std::string path = parsed->path.substr(0, parsed->path.rfind('/') + 1);
  return origin + path + location;
}

// Accepts tab and printable ASCII only. A Location header with other bytes is treated by
// unfollowed_redirect_code as if there were none.
bool readable_location(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c == '\t' || (c >= 32 && c <= 126);
  });
}

// The editor's HTTPS client: its user agent, https only, at most six
// redirects, 30 s to connect, 60 s without data, 7,200 s in all.
platform::HttpExchangeOptions editor_client_options() {
  // The redirect limit isn't among these options; editor_redirect_rule carries it and has to be
  // set on each download.
  platform::HttpExchangeOptions options;
  options.user_agent = std::string(kEditorUserAgent);
  options.connect_timeout = 30s;
  options.read_idle_timeout = 60s;
  options.total_timeout = 7200s;
  return options;
}

// Follows https redirects while at most six were followed; a seventh fails
// the request; any other target is answered as it is.
platform::HttpRedirectRule editor_redirect_rule(std::string* current) {
  // The rule keeps a bare pointer, so the string must outlive the download. Both callers use a
  // local that lives until the transfer has returned.
  return [current](const std::string& next, const std::vector<std::string>& visited) {
    using platform::HttpRedirectVerdict;
    // For six redirects to pass, the visited list has to include the starting URL: after the sixth
    // it holds 7 entries, and 7 > 6 fails the next one.
    if (visited.size() > kMaxEditorRedirects) return HttpRedirectVerdict::fail("too many redirects");
    auto parsed = common::parse_url(next);
    // Answering hands the redirect response back unfollowed, so the caller can still read its
    // Location and choose an error code; failing would lose that distinction.
    if (!parsed || parsed->scheme != "https") return HttpRedirectVerdict::answer();
    *current = next;
    return HttpRedirectVerdict::follow(next);
  };
}

DeploymentCode transport_code(const platform::HttpError& error) {
  return code(error.timed_out ? kEditorDownloadTimeout : kEditorDownloadFailed);
}

// The view points into the settings, which must outlive it. It can be empty when the address is
// unset; edition_attempt tests for that before downloading.
std::string_view installer_url(EditorEdition edition, const EditorInstallerSettings& settings) {
  return edition == EditorEdition::China ? settings.china_installer_url : settings.global_installer_url;
}

std::string_view source_page(EditorDownloadSource source, const EditorInstallerSettings& settings) {
  return source == EditorDownloadSource::Official ? settings.release_notes_url : settings.mirror_page_url;
}

// Fetches the mirror page and looks for the official link in it. A success is by construction the
// text of the global installer URL, whichever edition is wanted: the page can confirm that address
// but can't supply another. An overlong page and a page without the link both count as a changed
// source, other failures as a failed download.
Result<std::string, DeploymentCode> resolve_mirror_installer_link(platform::HttpClient& client,
                                                                  const EditorInstallerSettings& settings) {
  if (settings.mirror_page_url.empty()) return Err(code(kEditorDownloadFailed));
  std::string page;
  std::string current = settings.mirror_page_url;
  platform::BoundedDownload road;
  road.url = settings.mirror_page_url;
  // One deadline covers the whole page fetch, redirects included, in place of the far longer total
  // the client allows for an installer.
  road.deadline = std::chrono::steady_clock::now() + 30s;
  road.redirect_rule = editor_redirect_rule(&current);
  road.any_success_status = true;
  road.ignore_unreadable_length = true;
  road.max_stated_length = kMaxMirrorPageBytes;
  road.max_body_bytes = kMaxMirrorPageBytes;  // a longer page has no match
  const platform::DownloadWriter write = [&](std::string_view chunk) {
    page.append(chunk);
    return true;
  };
  const platform::DownloadOutcome outcome = platform::download_bounded(client, road, write);
  if (outcome.stop == platform::DownloadStop::TooLarge) return Err(code(kEditorSourceChanged));
  if (!outcome.ok()) return Err(code(kEditorDownloadFailed));
  auto link = find_official_installer_link(common::to_utf8_lossy(page), settings);
  if (!link) return Err(code(kEditorSourceChanged));
  return *link;
}

// A redirect the client did not follow: into the China download domain,
// or anywhere else (also without a readable location).
DeploymentCode unfollowed_redirect_code(const platform::HttpResponseHead& head, const std::string& base,
                                        const EditorInstallerSettings& settings) {
  const auto location = head.header("Location");
  std::optional<std::string> target;
  // The base matters for a relative Location. When the header is missing, unreadable or can't be
  // resolved, target stays empty and the general redirect code is given.
  if (location && readable_location(*location)) target = resolve_location(*location, base);
  return code(target && is_china_download_host(*target, settings) ? kEditorRegionalRedirect : kEditorRedirectFailed);
}

// Streams the installer at `url` into `fd`, never holding it in memory.
Result<void, DeploymentCode> download_editor_installer(platform::HttpClient& client, const std::string& url,
                                                       EditorDownloadSource source,
                                                       const EditorInstallerSettings& settings,
                                                       common::NativeFileHandle fd,
                                                       const InstallerServices& services, const StepCallback& report) {
  // Reported before the request is made, so a caller that wants to stop can do so without any
  // network traffic.
  if (auto answered = report(bytes_activity(ActivityPhase::Downloading, source, std::nullopt, std::nullopt))) {
    return Err(*answered);
  }
  std::optional<DeploymentCode> answered;
  std::optional<std::uint64_t> length;
  // Returning false ends the transfer, and the reporter's code is kept in `answered`. `length` is
  // read afresh at each call, so reports carry a total only once it has been set.
  auto reported = [&](std::uint64_t done) {
    answered = report(bytes_activity(ActivityPhase::Downloading, source, done, length));
    return !answered;
  };
  std::string current = url;
  platform::BoundedDownload road;
  road.url = url;
  road.headers.push_back({"Referer", std::string(source_page(source, settings))});
  road.redirect_rule = editor_redirect_rule(&current);
  // A stated length must lie between 1 byte and the 4 GiB limit, and the body is held to the same
  // limit by itself, since a server need not state a length.
  road.min_stated_length = 1;
  road.max_stated_length = kMaxEditorInstallerBytes;
  road.max_body_bytes = kMaxEditorInstallerBytes;
  road.refuse_empty_body = true;
  road.match_stated_length = true;
  road.clock = services.steady_clock;
  const platform::DownloadOutcome outcome = download_into_handle(client, std::move(road), fd, length, reported);
  // Tested before the stop reason: a transfer ended by the reporter must return the reporter's own
  // code, not a download error.
  if (answered) return Err(*answered);
  using platform::DownloadStop;
  switch (outcome.stop) {
    case DownloadStop::None:
      break;
    case DownloadStop::Transport:
      return Err(transport_code(*outcome.error));
    case DownloadStop::Redirect:
      // Where the outcome names no URL, `current` holds the last redirect target that was
      // followed, so a relative Location still resolves against the server that answered.
      return Err(unfollowed_redirect_code(outcome.head(), outcome.url.empty() ? current : outcome.url, settings));
    case DownloadStop::Status:
      return Err(code(kEditorHttpFailed));
    // Wrong sizes count as integrity failures, not transport errors, because the server did answer
    // but with something that can't be the expected installer.
    case DownloadStop::TooLarge:
    case DownloadStop::Empty:
    case DownloadStop::LengthMismatch:
    case DownloadStop::DigestMismatch:
      return Err(code(kEditorIntegrityFailed));
    default:
      return Err(code(kEditorDownloadFailed));
  }
  const std::uint64_t total = outcome.bytes;
  // Without a stated length the received count serves as the total, so 500 bytes end as 500 of 500
  // and the last report still shows completion.
  if (auto stop = report(bytes_activity(ActivityPhase::Downloading, source, total, length ? length : total))) {
    return Err(*stop);
  }
  // Flushed while the handle is open, since the caller closes it next and verifies the file by
  // path. A failed flush fails the download.
  if (!common::sync_handle(fd)) return Err(code(kEditorDownloadFailed));
  return ok;
}

// Moves a rejected installer aside; an existing file is never replaced.
Result<void, DeploymentCode> move_aside(const fs::path& installer, std::uint64_t stamp) {
  // The stamp is the attempt's time in nanoseconds. If the name is taken after all, the move fails
  // and the attempt ends with the rejected file still in place.
  const fs::path to = installer.parent_path() / common::path_from_utf8("UnitySetup64-" + std::to_string(stamp) + ".rejected.exe");
  if (!common::publish_no_replace(installer, to)) return Err(code(kEditorDownloadFailed));
  return ok;
}

// Removes a partial file's name when its source is left.
struct EditorPartialName {
  fs::path path;
  // The result is dropped on purpose: after a successful publish the partial name may already be
  // gone, and a failed removal must not hide the attempt's own result.
  ~EditorPartialName() { (void)common::remove_file(path); }
};

// One call of the install road with its reporting state.
class EditorInstallRun {
 public:
  EditorInstallRun(const UnityEditorInstallRequest& request, const InstallerServices& services,
                   const StepCallback& report)
      : request_(request), services_(services), report_(report) {}

  // The first edition that installs ends the loop. A failure either ends the run, when another
  // edition couldn't help, or is reported and followed by the next edition; running out of
  // editions, or having none, asks for the Hub.
  Result<fs::path, DeploymentCode> run() {
    if (request_.policy.editor_editions.empty()) return Err(code(kHubFallbackRequired));
    for (EditorEdition edition : request_.policy.editor_editions) {
      const std::string version(editor_version_of(edition));
      // A download for one edition may prove to be the other. If a global attempt yields the China
      // installer and its installation fails, China's own turn is skipped here instead of running
      // the same version's installer twice.
      if (std::find(started_.begin(), started_.end(), version) != started_.end()) continue;
      current_version_ = version;
      auto attempt = edition_attempt(edition);
      if (attempt) return attempt;
      const DeploymentCode failure = attempt.error();
      // These codes concern the user's decision, the plan or the location, not one edition's
      // files, so trying another edition would only run into them again or override the user.
      for (std::string_view fatal_code : {deployment_code::kCancelled, std::string_view("kiv.deployment.plan_changed"),
                                          deployment_code::kInvalidLocation, deployment_code::kElevationDeclined,
                                          deployment_code::kElevationRequired}) {
        if (failure == fatal_code) return Err(failure);
      }
      // This code means the edition's sources ran out. Each failed source was already reported by
      // source_failed, so no installation failure is added.
      if (failure == kHubFallbackRequired) continue;
      DeploymentActivity failed;
      failed.phase = ActivityPhase::InstallationFailed;
      failed.cause = failure;
      if (auto answered = report(failed)) return Err(*answered);
    }
    return Err(code(kHubFallbackRequired));
  }

 private:
  // Every report: the current version filled in or taken over, a started
  // installation noted, then the deployment's reporter.
  std::optional<DeploymentCode> report(DeploymentActivity activity) {
    // The activity is a copy, so the version can be filled in. An activity that brings its own
    // version also changes what later reports carry: once a global attempt proves to hold the
    // China file, the following steps are reported under the China version.
    if (activity.editor_version) {
      current_version_ = *activity.editor_version;
    } else {
      activity.editor_version = current_version_;
    }
    // Noted before the outer reporter is called, so the version counts as started whatever the
    // reporter answers. Both branches above leave editor_version set, which makes the dereference
    // valid.
    if (activity.phase == ActivityPhase::Installing) started_.push_back(*activity.editor_version);
    return report_(activity);
  }

  // Lets the free functions report through this object and get the same version handling. The
  // callback captures `this` and must not outlive the run.
  StepCallback reporter() {
    return [this](const DeploymentActivity& a) { return report(a); };
  }

  // The cache folder of `edition`'s installer, checked and created.
  Result<fs::path, DeploymentCode> cache_folder(EditorEdition edition) {
    // What is returned is the full path of the installer, not the folder; callers take
    // parent_path() when they need the folder.
    const fs::path installer = unity_editor_installer_path(request_.data_root, edition);
    const fs::path folder = installer.parent_path();
    if (folder.empty()) return Err(code(kEditorDownloadFailed));
    // Checked before anything is created, so no directories are made along a refused path. This
    // code ends the whole run, whereas a failed creation only ends the edition's attempt.
    if (!is_plain_folder_chain(folder)) return Err(code(deployment_code::kInvalidLocation));
    if (!common::create_private_directories(folder)) return Err(code(kEditorDownloadFailed));
    return installer;
  }

  Result<fs::path, DeploymentCode> edition_attempt(EditorEdition edition) {
    const StepCallback to_report = reporter();
    KIV_TRY(const fs::path installer, cache_folder(edition));
    const auto since_epoch = services_.wall_clock().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge stamp.
    if (since_epoch < std::chrono::system_clock::duration::zero()) return Err(code(kEditorDownloadFailed));
    const auto stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());

    if (exists_unfollowed(installer)) {
      auto cached = verify_editor_installer_file(installer, edition, request_.settings, services_, to_report);
      if (cached) return install(std::move(cached).value());
      // Only a failed integrity check moves the cached file aside. The other error verification
      // can return is the reporter's answer, which says nothing about the file, so the file stays
      // cached.
      if (cached.error() != kEditorIntegrityFailed) return Err(cached.error());
      DeploymentActivity rejected;
      rejected.phase = ActivityPhase::CacheRejected;
      rejected.cause = code(kEditorIntegrityFailed);
      if (auto answered = report(rejected)) return Err(*answered);
      KIV_TRY_VOID(move_aside(installer, stamp));
    }

    auto client = services_.http(editor_client_options());
    if (!client) return Err(code(kEditorDownloadFailed));
    std::size_t k = 0;
    for (EditorDownloadSource source : request_.policy.sources) {
      // Counted for skipped sources too, so partial names within one stamp differ: the first
      // source writes "...-0.partial.exe", the second "...-1.partial.exe".
      const std::size_t index = k++;
      if (auto answered = report(bytes_activity(ActivityPhase::ResolvingSource, source, std::nullopt, std::nullopt))) {
        return Err(*answered);
      }
      std::string url(installer_url(edition, request_.settings));
      if (source == EditorDownloadSource::Nounitycn) {
        auto link = resolve_mirror_installer_link(**client, request_.settings);
        if (!link) {
          if (auto answered = source_failed(source, link.error())) return Err(*answered);
          continue;
        }
        url = *link;
      }
      const fs::path partial_path =
          installer.parent_path() /
          common::path_from_utf8("UnitySetup64-" + std::to_string(stamp) + "-" + std::to_string(index) + ".partial.exe");
      // CreateNew makes an existing name an error instead of overwriting it, and that error costs
      // only this source. The mode keeps the file to its owner and executable.
      auto opened = common::File::open(partial_path, {.access = common::FileAccess::Write,
                                                      .creation = common::FileCreation::CreateNew,
                                                      .mode = 0700});
      if (!opened) {
        if (auto answered = source_failed(source, code(kEditorDownloadFailed))) return Err(*answered);
        continue;
      }
      common::File partial = std::move(opened).value();
      // Declared after `partial` and before `checked`, so on leaving the iteration the handle held
      // by `checked` closes before the name is removed.
      EditorPartialName remove_partial{partial_path};
      Result<EditorInstallerCheck, DeploymentCode> checked = Err(code(kEditorDownloadFailed));
      // An unset address is treated as a failed source, so the loop reports it and moves on to the
      // next one.
      if (url.empty()) {
        checked = Err(code(kEditorDownloadFailed));
      } else if (auto downloaded = download_editor_installer(**client, url, source, request_.settings,
                                                              partial.native_handle(), services_, to_report);
                 !downloaded) {
        checked = Err(downloaded.error());
      } else {
        // The write handle must be closed first: verification opens the path anew for reading, and
        // an operating system may refuse to run a program that is still open for writing.
        partial = common::File();
        checked = verify_editor_installer_file(partial_path, edition, request_.settings, services_, to_report);
      }
      partial = common::File();
      if (!checked) {
        // Cancellation ends the attempt with no source failure reported; other errors are charged
        // to this source and the next one is tried.
        if (checked.error() == deployment_code::kCancelled) return Err(checked.error());
        if (auto answered = source_failed(source, checked.error())) return Err(*answered);
        continue;
      }
      // Once a file has been verified the remaining sources are not tried, even if keeping or
      // installing it fails.
      return keep_and_install(std::move(checked).value(), partial_path, source, url, stamp);
    }
    return Err(code(kHubFallbackRequired));
  }

  // An empty result means carry on with the next source; a code means the reporter wants to stop.
  std::optional<DeploymentCode> source_failed(EditorDownloadSource source, const DeploymentCode& cause) {
    DeploymentActivity failed = bytes_activity(ActivityPhase::SourceFailed, source, std::nullopt, std::nullopt);
    failed.cause = cause;
    return report(failed);
  }

  // Gives the verified partial file its installer name in the folder of the
  // edition its digest identified, records it and installs it.
  Result<fs::path, DeploymentCode> keep_and_install(EditorInstallerCheck checked, const fs::path& partial,
                                                    EditorDownloadSource source, const std::string& url,
                                                    std::uint64_t stamp) {
    // The folder follows the proved edition, which may differ from the one edition_attempt
    // prepared, so it is checked and created here again.
    KIV_TRY(const fs::path installer, cache_folder(checked.edition));
    if (exists_unfollowed(installer)) {
      auto existing = verify_editor_installer_file(installer, checked.edition, request_.settings, services_,
                                                   reporter());
      // A valid installer already in place wins: the fresh download is not published or recorded,
      // and its partial name is removed when the source's scope ends.
      if (existing) return install(std::move(existing).value());
      if (existing.error() != kEditorIntegrityFailed) return Err(existing.error());
      KIV_TRY_VOID(move_aside(installer, stamp));
    }
    if (!common::publish_no_replace(partial, installer)) return Err(code(kEditorDownloadFailed));
    UnityEditorAcquisition record;
    record.source = source;
    record.source_page = std::string(source_page(source, request_.settings));
    // This is the address requested, not the one redirects ended at. The expected MD5 below is
    // also the file's real one, since verification matched it for this edition.
    record.download_route = url;
    record.version = std::string(editor_version_of(checked.edition));
    record.edition = checked.edition;
    record.requested_changeset = std::string(kUnityEditorChangeset);
    record.expected_md5 = checked.edition == EditorEdition::China ? request_.settings.china_md5
                                                                  : request_.settings.global_md5;
    record.file_sha256 = checked.sha256;
    // Written before the installer runs, so a failed write prevents the installation. The
    // published installer stays, and a later run can pick it up as a cached file.
    if (!common::write_file_atomic(installer.parent_path() / "acquisition.json", json::to_pretty(record))) {
      return Err(code(kEditorDownloadFailed));
    }
    return install(std::move(checked));
  }

  // Runs the checked installer silently into editor root / version and
  // checks the editor it leaves.
  Result<fs::path, DeploymentCode> install(EditorInstallerCheck checked) {
    const std::string version(editor_version_of(checked.edition));
    const fs::path target = common::path_from_utf8(request_.editor_root) / version;
    // The target must not exist yet, so the installer never runs over an existing entry. This code
    // ends the whole run without trying another edition.
    if (!is_plain_folder_chain(target) || exists_unfollowed(target)) return Err(code("kiv.deployment.plan_changed"));
    DeploymentActivity installing;
    installing.phase = ActivityPhase::Installing;
    installing.editor_version = version;
    if (auto answered = report(installing)) return Err(*answered);

    orchestrator::ChildProcessOptions options = orchestrator::new_child_process_options();
    // The path names the program and the handle is the one the digests and signer were checked on,
    // which ties what runs to what was verified. `checked` is held by value, keeping the handle
    // open until the run is over.
    options.program = unity_editor_installer_path(request_.data_root, checked.edition);
    options.program_fd = checked.file.native_handle();
    options.arguments = {"/S"};
    // Kept out of the arguments because NSIS accepts its /D= folder only as the last argument and
    // without quotes.
    options.nsis_install_dir = target;
    options.run_time_limit = kInstallerRunLimit;
    options.output_limit_bytes = kInstallerOutputLimit;
    const auto run = services_.runner->run_process(options);
    if (!run) {
      const auto& error = run.error();
      // Windows gives 1223 (ERROR_CANCELLED) when the elevation prompt is refused and 740
      // (ERROR_ELEVATION_REQUIRED) when the program needs rights the caller lacks. Both end the
      // run; other start failures let the next edition try.
      if (error.kind == orchestrator::ProcessError::Kind::Os && error.os_error.value() == 1223) {
        return Err(code(deployment_code::kElevationDeclined));
      }
      if (error.kind == orchestrator::ProcessError::Kind::Os && error.os_error.value() == 740) {
        return Err(code(deployment_code::kElevationRequired));
      }
      return Err(code(deployment_code::kProcessFailed));
    }
    // A missing exit code counts as failure, and testing it first keeps the dereference valid.
    if (run->time_limit_reached || run->stopped_on_request || !run->exit_code || *run->exit_code != 0) {
      return Err(code(deployment_code::kInstallFailed));
    }
    DeploymentActivity inspecting;
    inspecting.phase = ActivityPhase::Inspecting;
    if (auto answered = report(inspecting)) return Err(*answered);
    auto verified = verify_unity_editor(target, *request_.version_reader);
    // Exit code 0 alone isn't enough: the installed editor must report exactly the version of the
    // proved edition. version_reader is dereferenced above and so must not be null.
    if (!verified || verified->version != version) return Err(code("kiv.deployment.verification_failed"));
    return target;
  }

  // References, not copies: the request, services and callback must outlive the run, which
  // install_unity_editor ensures by building and running the object in one expression.
  const UnityEditorInstallRequest& request_;
  const InstallerServices& services_;
  const StepCallback& report_;
  std::string current_version_;
  std::vector<std::string> started_;
};

}  // namespace detail_unity_editor_install

KIV_JSON_RECORD(UnityEditorAcquisition, detail_unity_editor_install::kUnityEditorAcquisition)

std::optional<orchestrator::EditorEdition> match_editor_installer_md5(std::string_view md5,
                                                                     orchestrator::EditorEdition expected,
                                                                     const EditorInstallerSettings& settings) {
  using detail_unity_editor_install::is_md5_text;
  if (md5.size() != 32) return std::nullopt;
  if (is_md5_text(settings.global_md5) && md5 == settings.global_md5) {
    if (expected == orchestrator::EditorEdition::Global) return orchestrator::EditorEdition::Global;
    // The search ends here: a global file offered for a China request is refused without being
    // compared with the China digest.
    return std::nullopt;
  }
  if (is_md5_text(settings.china_md5) && md5 == settings.china_md5) return orchestrator::EditorEdition::China;
  return std::nullopt;
}

Result<EditorInstallerCheck, DeploymentCode> verify_editor_installer_file(
    const std::filesystem::path& path, orchestrator::EditorEdition expected, const EditorInstallerSettings& settings,
    const InstallerServices& services, const StepCallback& report) {
  using namespace detail_unity_editor_install;
  // Problems with the file itself, from a failed open to a wrong signer, share this one code; the
  // other error returned is the reporter's answer.
  const DeploymentCode failed = code(kEditorIntegrityFailed);
  EditorInstallerCheck out;
  auto opened = common::File::open(path);
  if (!opened) return Err(failed);
  // Size, digests and signer are all taken from this one handle, which is also returned, so
  // replacing the file under its name doesn't change what was checked.
  out.file = std::move(opened).value();
  auto st = out.file.info();
  if (!st || st->kind != common::FileKind::Regular) return Err(failed);
  const std::uint64_t size = st->size;
  if (size == 0 || size > kMaxEditorInstallerBytes) return Err(failed);
  if (auto answered = report(bytes_activity(ActivityPhase::Verifying, std::nullopt, 0, size))) return Err(*answered);

  common::Md5Hasher md5;
  common::Sha256Hasher sha256;
  std::vector<char> block(kEditorHashBlockBytes);
  std::uint64_t total = 0;
  auto timer = services.steady_clock();
  for (;;) {
    auto n = out.file.read(block.data(), block.size());
    if (!n) return Err(failed);
    if (*n == 0) break;
    total += *n;
    // The size was read before the loop; this bounds the work if the file grows while it is being
    // read.
    if (total > kMaxEditorInstallerBytes) return Err(failed);
    const std::string_view bytes(block.data(), *n);
    md5.update(bytes);
    sha256.update(bytes);
    if (services.steady_clock() - timer >= 1s) {
      if (auto answered = report(bytes_activity(ActivityPhase::Verifying, std::nullopt, total, size))) {
        return Err(*answered);
      }
      timer = services.steady_clock();
    }
  }
  const auto edition = match_editor_installer_md5(common::to_hex_lower(md5.finish()), expected, settings);
  // A file that grew or shrank during the pass is refused here, even when its digest matches.
  if (!edition || total != size) return Err(failed);
  if (!check_unity_editor_installer_signer(*services.signatures, out.file.native_handle(),
                                           *edition == orchestrator::EditorEdition::China)) {
    return Err(failed);
  }
  DeploymentActivity last = bytes_activity(ActivityPhase::Verifying, std::nullopt, size, size);
  // Set only after the digest and signer have passed, because EditorInstallRun::report adopts this
  // version for later reports and a refused file must not change it.
  last.editor_version = std::string(editor_version_of(*edition));
  if (auto answered = report(last)) return Err(*answered);
  out.edition = *edition;
  out.sha256 = common::to_hex_lower(sha256.finish());
  return out;
}

std::optional<std::string> find_official_installer_link(std::string_view page, const EditorInstallerSettings& settings) {
  // Applied again here because the caller decodes the page before passing it on. Without a global
  // URL to compare with, no link can count as official.
  if (page.size() > kMaxMirrorPageBytes || settings.global_installer_url.empty()) return std::nullopt;
  constexpr std::string_view kHref = "href=\"";
  for (std::size_t at = page.find(kHref); at != std::string_view::npos; at = page.find(kHref, at)) {
    at += kHref.size();
    const std::size_t end = page.find('"', at);
    // An unclosed quote lets the value run to the end of the page. The comparison is exact, so a
    // link with an added query or different letter case doesn't match.
    const std::string_view value = page.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (value == settings.global_installer_url) return std::string(value);
  }
  return std::nullopt;
}

bool is_china_download_host(std::string_view url, const EditorInstallerSettings& settings) {
  const std::string& domain = settings.china_download_domain;
  if (domain.empty()) return false;
  auto parsed = common::parse_url(url);
  if (!parsed) return false;
  const std::string& host = parsed->host;
  if (host == domain) return true;
  // The dot before the suffix is what makes it a subdomain: for "example.com", "dl.example.com"
  // passes while "myexample.com" ends in the same text but is refused. The length test guarantees
  // at least one character before that dot.
  return host.size() > domain.size() + 1 && host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

std::filesystem::path unity_editor_installer_path(const std::filesystem::path& data_root,
                                                  orchestrator::EditorEdition edition) {
  // The file name is the same for both editions, so the version folder alone keeps their
  // installers and acquisition records apart.
  return data_root / "environment" / "unity-editor" / std::string(editor_version_of(edition)) /
         std::string(kEditorInstallerName);
}

}  // namespace kiv::project_manager

namespace kiv::project_manager {

Result<std::filesystem::path, DeploymentCode> install_unity_editor(const UnityEditorInstallRequest& request,
                                                                   const InstallerServices& services,
                                                                   const StepCallback& report) {
  return detail_unity_editor_install::EditorInstallRun(request, services, report).run();
}

}  // namespace kiv::project_manager
