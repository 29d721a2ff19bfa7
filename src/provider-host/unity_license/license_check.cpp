#include "provider-host/unity_license/license_check.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/folder_removal.hpp"
#include "common/fs_safe.hpp"
#include "common/hash.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "platform/unique_fd.hpp"
#include "provider-host/unity_license/license_errors.hpp"
#include "provider-host/unity_license/license_snapshot.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;

namespace {

// The manifest and the marker are tiny; anything larger is not theirs.
constexpr std::uint64_t kProjectFileMaxBytes = 64u << 10;

AppErrorV1 project_unavailable() { return new_project_unavailable_error(); }
AppErrorV1 store_failed() { return unity_license_error(kUnityLicenseStoreFailed); }

// Flushes a folder's entries (a rename inside it) to the disk; best effort.
void sync_directory(const fs::path& dir) { (void)common::sync_directory(dir); }

// Renames `from` to `to` unless `to` exists (an empty folder would otherwise
// be replaced silently). Where the file system lacks the no-replace rename,
// the window between its test and the rename is left to the Unity lane,
// which runs one check at a time.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  return static_cast<bool>(common::publish_no_replace(from, to));
}

// Creates the check project: a temporary sibling with the marker, renamed
// into place. On failure nothing is left at `project`.
Result<void, AppErrorV1> create_check_project(const fs::path& state_folder, const fs::path& project) {
  const fs::path staging = state_folder / common::path_from_utf8(std::string(kCheckProjectFolderName) + ".creating-" +
                                                                orchestrator::make_time_ordered_uuid_text());
  if (!common::make_directory(staging, 0700)) return Err(project_unavailable());
  auto discard = [&] { (void)common::remove_directory_tree_robust(staging); };
  if (!common::write_file_atomic(staging / kCheckProjectMarkerFileName, kCheckProjectMarkerText)) {
    discard();
    return Err(project_unavailable());
  }
  if (!rename_no_replace(staging, project)) {
    discard();
    return Err(project_unavailable());
  }
  sync_directory(state_folder);
  return ok;
}

Result<void, AppErrorV1> check_marker(const fs::path& project) {
  const fs::path marker = project / kCheckProjectMarkerFileName;
  KIV_TRY_VOID(refuse_linked_path(marker));
  auto text = common::read_file_bounded(marker, kProjectFileMaxBytes);
  if (!text || *text != kCheckProjectMarkerText) return Err(project_unavailable());
  return ok;
}

Result<void, AppErrorV1> check_assets_empty(const fs::path& assets) {
  auto listed = common::list_directory(assets);
  if (!listed || !listed->empty()) return Err(project_unavailable());
  return ok;
}

Result<void, AppErrorV1> check_packages_entries(const fs::path& packages) {
  auto listed = common::list_directory(packages);
  if (!listed) return Err(project_unavailable());
  for (const common::DirectoryEntry& entry : *listed) {
    KIV_TRY_VOID(refuse_linked_path(packages / common::path_from_utf8(entry.name)));
    if (!contains_equal_text({"manifest.json", "packages-lock.json"}, entry.name)) return Err(project_unavailable());
  }
  return ok;
}

Result<void, AppErrorV1> check_manifest(const fs::path& manifest) {
  KIV_TRY_VOID(refuse_linked_path(manifest));
  if (auto st = common::link_info(manifest); !st) {
    if (st.error() != std::errc::no_such_file_or_directory) return Err(project_unavailable());
    if (!common::write_file_atomic(manifest, kCheckProjectManifestText)) return Err(project_unavailable());
    return ok;
  }
  auto text = common::read_file_bounded(manifest, kProjectFileMaxBytes);
  if (!text) return Err(project_unavailable());
  auto value = parse_json_value_or_none(*text);
  const json::Value expected = {{"dependencies", json::Value::object()}};
  if (!value || *value != expected) return Err(project_unavailable());
  return ok;
}

// The runner's stop check: the task's own cancellation request.
ShouldStop stop_check_of(UnityLaneTaskContext& context) {
  return [&context] { return context.is_task_cancellation_requested(); };
}

json::Value progress_payload(std::string_view stage) {
  json::Value payload = json::Value::object();
  payload["operation"] = std::string(kCheckUnityLicenseMethod);
  payload["stage"] = std::string(stage);
  return payload;
}

struct CheckOutcome {
  CheckedLicenseState state = CheckedLicenseState::Unknown;
  std::optional<std::string_view> reason;
  bool cancelled = false;
};

CheckOutcome unknown(std::string_view reason, bool cancelled = false) {
  return {CheckedLicenseState::Unknown, reason, cancelled};
}

CheckOutcome decide_outcome(const Result<orchestrator::ProcessOutput, orchestrator::ProcessError>& run,
                            UnityLaneTaskContext& context, const UnityLicenseEnvironment& environment,
                            const fs::path& log) {
  if (!run) return unknown(kReasonNotStarted);
  if (run->stopped_on_request || context.is_task_cancellation_requested()) {
    return unknown(kReasonCancelled, true);
  }
  if (run->time_limit_reached) return unknown(kReasonTimedOut);
  const auto classification = classify_unity_license_log(log);
  switch (classification.kind) {
    case LicenseLogClassification::Kind::Unreadable:
      return unknown(kReasonLogUnreadable);
    case LicenseLogClassification::Kind::NoLicenseFailure:
      if (run->exit_code == 0) return {CheckedLicenseState::Active, std::nullopt, false};
      return unknown(kReasonIncomplete);
    case LicenseLogClassification::Kind::LicenseFailure:
      break;
  }
  const auto client_running = environment.observe().licensing_client_running;
  if (!client_running) return unknown(kReasonClientUnobservable);
  return {*client_running ? CheckedLicenseState::NotActivated : CheckedLicenseState::NeedsHubClient,
          std::nullopt, false};
}

}  // namespace

std::string unity_license_check_fingerprint(std::string_view editor_path) {
  return common::sha256_hex(editor_path);
}

Result<json::Value, AppErrorV1> start_unity_license_check(const std::shared_ptr<const UnityLicenseService>& service,
                                                          std::string_view editor_path,
                                                          std::string_view correlation_id,
                                                          std::string_view command_id) {
  if (!service || !service->unity_lanes) return Err(unity_license_error(kUnityLicenseUnavailable));
  // A bad path is refused before any task exists; the editor itself is
  // resolved again by the job.
  KIV_TRY_VOID(service->environment->resolve_editor(editor_path));
  UnityLaneSubmission submission{std::string(correlation_id),
                                 unity_license_check_body(service, std::string(editor_path))};
  KIV_TRY(const auto accepted,
          service->unity_lanes->accept_unity_lane_task(std::move(submission), kCheckUnityLicenseMethod,
                                                       command_id,
                                                       unity_license_check_fingerprint(editor_path)));
  json::Value answer = json::Value::object();
  answer["schemaVersion"] = std::string(kUnityLicenseSchemaVersion);
  answer["taskId"] = accepted.task_id;
  return answer;
}

orchestrator::TaskBody unity_license_check_body(std::shared_ptr<const UnityLicenseService> service,
                                                std::string editor_path) {
  return [service = std::move(service), editor_path = std::move(editor_path)](orchestrator::TaskContext& context) {
    RuntimeTaskContext task(context);
    return run_unity_license_check(task, *service, editor_path);
  };
}

UnityLaneTaskOutcome run_unity_license_check(UnityLaneTaskContext& context, const UnityLicenseService& service,
                                             std::string_view editor_path) {
  const UnityLicenseEnvironment& environment = *service.environment;
  KIV_TRY(const ResolvedEditor first, environment.resolve_editor(editor_path));
  KIV_TRY_VOID(ensure_real_directory(service.state_folder));
  KIV_TRY(const fs::path project, prepare_check_project(service.state_folder, first.version));

  context.report_task_progress(progress_payload("licensing_client"));
  const ShouldStop should_stop = stop_check_of(context);
  if (environment.observe().licensing_client_running != true) {
    (void)environment.ensure_licensing_client(should_stop);
  }

  CheckOutcome outcome;
  if (context.is_task_cancellation_requested()) {
    outcome = unknown(kReasonCancelled, true);
  } else {
    KIV_TRY(const ResolvedEditor second, environment.resolve_editor(editor_path));
    if (second != first) return Err(unity_license_error(kUnityLicenseEditorUnavailable));

    // The paths are passed as they are, so Unity works on exactly the
    // folder that was prepared, whatever bytes its name holds.
    const fs::path log = project / ".kiv" / ("check-" + orchestrator::make_time_ordered_uuid_text() + ".log");
    auto options = orchestrator::new_child_process_options();
    options.program = common::path_from_utf8(first.executable);
    options.arguments = {"-batchmode", "-nographics", "-quit", "-projectPath", common::path_to_utf8(project),
                         "-logFile",   common::path_to_utf8(log)};
    options.working_dir = project;
    options.run_time_limit = kUnityLicenseRunTimeLimit;

    context.report_task_progress(progress_payload("editor"));
    const auto run = service.process_runner->run_process_with_stop_check(options, should_stop);
    outcome = decide_outcome(run, context, environment, log);
  }

  CheckedLicense record{outcome.state, first.version, service.clock->format_now_rfc3339_millis()};
  KIV_TRY_VOID(store_last_check(service.state_folder, record));
  if (outcome.cancelled) return std::optional<json::Value>();
  if (outcome.state != CheckedLicenseState::Active) context.mark_task_succeeded_with_warnings();

  json::Value result = json::to_value(record);
  result["schemaVersion"] = std::string(kUnityLicenseSchemaVersion);
  result["reason"] = outcome.reason ? json::Value(std::string(*outcome.reason)) : json::Value(nullptr);
  return std::optional<json::Value>(std::move(result));
}

Result<void, AppErrorV1> refuse_linked_path(const fs::path& path) {
  auto st = common::link_info(path);
  if (!st) {
    if (st.error() == std::errc::no_such_file_or_directory) return ok;
    return Err(project_unavailable());
  }
  if (st->kind == common::FileKind::SymbolicLink) return Err(project_unavailable());
  return ok;
}

Result<void, AppErrorV1> ensure_real_directory(const fs::path& path) {
  KIV_TRY_VOID(refuse_linked_path(path));
  if (!common::create_private_directories(path)) return Err(project_unavailable());
  return ok;
}

Result<fs::path, AppErrorV1> prepare_check_project(const fs::path& state_folder, std::string_view editor_version) {
  const fs::path project = state_folder / kCheckProjectFolderName;
  KIV_TRY_VOID(refuse_linked_path(project));
  if (auto st = common::link_info(project); !st) {
    if (st.error() != std::errc::no_such_file_or_directory) return Err(project_unavailable());
    KIV_TRY_VOID(create_check_project(state_folder, project));
  } else {
    // A folder the system did not make is never taken over.
    KIV_TRY_VOID(check_marker(project));
  }
  for (const char* name : {"Assets", "Packages", "ProjectSettings", ".kiv"}) {
    KIV_TRY_VOID(ensure_real_directory(project / name));
  }
  KIV_TRY_VOID(check_assets_empty(project / "Assets"));
  KIV_TRY_VOID(check_packages_entries(project / "Packages"));
  KIV_TRY_VOID(check_manifest(project / "Packages" / "manifest.json"));

  const fs::path version_file = project / "ProjectSettings" / "ProjectVersion.txt";
  KIV_TRY_VOID(refuse_linked_path(version_file));
  const std::string version_line = "m_EditorVersion: " + std::string(editor_version) + "\n";
  if (!common::write_file_atomic(version_file, version_line)) return Err(project_unavailable());
  return project;
}

std::optional<std::uint8_t> classify_license_log_line(std::string_view line) {
  if (line.find("No ULF license found") != std::string_view::npos) return 0;
  if (line.find("License is not active") != std::string_view::npos) return 1;
  if (line.find("No valid Unity Editor license found") != std::string_view::npos) return 2;
  return std::nullopt;
}

LicenseLogClassification classify_unity_license_log(const fs::path& log) {
  using Kind = LicenseLogClassification::Kind;
  const LicenseLogClassification unreadable{Kind::Unreadable, 0};
  auto st = common::link_info(log);
  if (!st || st->kind != common::FileKind::Regular) return unreadable;
  if (st->size > kLicenseLogMaxBytes) return unreadable;
  auto fd = common::File::open(log);
  if (!fd) return unreadable;

  // Judges one complete line; true when it decides the log.
  std::optional<LicenseLogClassification> verdict;
  auto judge = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!common::is_valid_utf8(line)) {
      verdict = unreadable;
    } else if (auto cls = classify_license_log_line(line)) {
      verdict = LicenseLogClassification{Kind::LicenseFailure, *cls};
    }
    return verdict.has_value();
  };

  std::vector<char> buffer(kLicenseLogBufferBytes);
  std::string line;
  std::uint64_t total = 0;
  for (;;) {
    auto n = fd->read(buffer.data(), buffer.size());
    if (!n) return unreadable;
    if (*n == 0) break;
    total += *n;
    // The file grew past the limit while being read.
    if (total > kLicenseLogMaxBytes) return unreadable;
    std::string_view chunk(buffer.data(), *n);
    for (;;) {
      const auto newline = chunk.find('\n');
      if (newline == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, newline));
      chunk.remove_prefix(newline + 1);
      if (judge(line)) return *verdict;
      line.clear();
    }
  }
  if (!line.empty() && judge(line)) return *verdict;
  return LicenseLogClassification{Kind::NoLicenseFailure, 0};
}

bool contains_equal_text(std::initializer_list<std::string_view> texts, std::string_view name) {
  for (auto text : texts) {
    if (text == name) return true;
  }
  return false;
}

std::optional<json::Value> parse_json_value_or_none(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

Result<void, AppErrorV1> store_last_check(const fs::path& state_folder, const CheckedLicense& record) {
  KIV_TRY_VOID(ensure_real_directory(state_folder));
  const fs::path target = state_folder / kLastCheckFileName;
  const fs::path pending = state_folder / kLastCheckPendingFileName;
  KIV_TRY_VOID(refuse_linked_path(target));
  KIV_TRY_VOID(refuse_linked_path(pending));

  std::string text;
  serialize_checked_license(record, text);
  auto fd = common::File::open(pending, {.access = common::FileAccess::Write,
                                         .creation = common::FileCreation::CreateOrTruncate});
  if (!fd) return Err(store_failed());
  if (!fd->write_all(text) || !fd->sync()) return Err(store_failed());
  if (!fd->close()) return Err(store_failed());
  if (!common::replace_file(pending, target)) return Err(store_failed());
  sync_directory(state_folder);
  return ok;
}

}  // namespace kiv::provider_host
