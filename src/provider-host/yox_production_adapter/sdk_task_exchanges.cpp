// The SDK tasks: an upload or a local test handed to the editor bridge
// through the exchange folder, then waited for.
#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/monotonic_clock.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/report_texts.hpp"
#include "provider-host/yox_production_adapter/editor_exchanges.hpp"
#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "provider-host/yox_production_adapter/production_adapter.hpp"
#include "provider-host/yox_production_adapter/sdk_review_check.hpp"

namespace kiv::provider_host {

namespace fs = std::filesystem;
using orchestrator::AppErrorV1;
using orchestrator::new_yox_production_error;

namespace detail_sdk_task_exchanges {

constexpr std::size_t kStatusMaxChars = 200;
constexpr std::size_t kKeptErrors = 32;
// Counted from the moment the cancel file was written, not from the start of the task. An upload
// or test cancelled at second 100 therefore has until about second 130 to answer with a result of
// its own.
constexpr std::chrono::seconds kCancelGrace{30};
// 600 seconds is the "10 minutes" of the local test's error text. This and the two limits below
// are also spelled out in messages, so a changed number needs its message changed too.
constexpr std::chrono::seconds kPickUpLimit{600};
// 5400 seconds, the "90 minutes" of the upload_timeout text.
constexpr std::chrono::seconds kUploadLimit{5400};
// 3600 seconds, the "60 minutes" of the local_test_timeout text.
constexpr std::chrono::seconds kLocalTestLimit{3600};

enum class SdkTaskKind { Upload, LocalTest };

// The files of one SDK task in the exchange folder.
struct SdkTaskFiles {
  fs::path command;
  fs::path progress;
  fs::path result;
  fs::path cancel;
  fs::path started;

  // The stem "yox-test" gives yox-test.json, yox-test.progress.json, yox-test.result.json,
  // yox-test.cancel and yox-test.started. The names carry no run or task id, so successive tasks
  // of one kind reuse the same paths. That is why the hand-off clears old answers and why the
  // receipt readers are given the run id and task id.
  SdkTaskFiles(const fs::path& folder, std::string_view stem)
      : command(folder / (std::string(stem) + ".json")),
        progress(folder / (std::string(stem) + ".progress.json")),
        result(folder / (std::string(stem) + ".result.json")),
        cancel(folder / (std::string(stem) + ".cancel")),
        started(folder / (std::string(stem) + ".started")) {}
};

const char* failure_code_of(SdkTaskKind kind) { return kind == SdkTaskKind::Upload ? "upload_failed" : "local_test_failed"; }

// The command object of the task, given the Avatar identity.
using CommandBuilder = std::function<json::Value(const std::string& avatar)>;

// The hand-off: checks, bridge package, stale answers removed, command
// written, Unity started when it does not hold the project.
Result<void, AppErrorV1> hand_off_sdk_task(YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line,
                                           SdkTaskKind kind, const SdkTaskFiles& files,
                                           const CommandBuilder& build_command) {
  // The editor and the Avatar identity are checked before anything is written, so a refusal here
  // leaves the project and the exchange folder as they were.
  const ProductionAdapterServices& services = adapter.services();
  auto editor = require_verified_production_editor(*services.editor_verifier, line.editor.path);
  if (!editor) return Err(std::move(editor.error()));
  auto avatar = require_avatar_identity(line);
  if (!avatar) return Err(std::move(avatar.error()));
  const fs::path project = common::path_from_utf8(line.project_root);
  // Read once and used for two decisions that have to agree: whether the bridge package is
  // compared or installed, and whether Unity still has to be started at the end.
  const bool held = work_project_held(adapter, line);
  // Has to come before the removals and the command write below, which could otherwise wipe or
  // replace the files of a task that is still pending.
  if (auto idle = refuse_while_sdk_task_pending(project); !idle) return idle;
  // In a project held by an editor the bridge files are only compared, and the first one that
  // differs ends the hand-off with a request to close Unity. In a project nobody holds the package
  // is simply installed.
  if (held) {
    for (const auto& table : services.bridge_tables) {
      for (const unity_bridge::BridgePackageFile& file : table) {
        if (check_bridge_package_file_differs(project, file)) {
          return Err(new_yox_production_error(
              "bridge_outdated",
              "Close this project's Unity Editor so KIV can update its Bridge, then retry the SDK task."));
        }
      }
    }
  } else if (auto installed = install_bridge_package(project, services.bridge_tables); !installed) {
    return Err(std::move(installed.error()));
  }
  if (auto made = common::create_private_directories(exchange_folder_of(line)); !made) {
    return Err(orchestrator::yox_production_error_from_io_error(failure_code_of(kind), made.error()));
  }
  // The started file is not in this list: it is the editor's journal, and the code below and the
  // local test loop look at it to decide whether the command may be removed.
  for (const fs::path* stale : {&files.result, &files.progress, &files.cancel}) {
    if (std::error_code ec = remove_exchange_file(*stale)) {
      return Err(orchestrator::yox_production_error_from_io_error("upload_failed", ec));
    }
  }
  // The command goes out only after the old answers are gone. The other way round, a running
  // editor could answer at once and have its fresh result deleted as a stale one.
  if (auto written = write_exchange_file(files.command, build_command(*avatar)); !written) return written;
  // The editor that holds the project is already running and has nothing to be started; the
  // command file is the whole hand-off.
  if (held) return {};
  (void)adapter.ensure_unity_licensing_client();
  // Unity is started with the command already in place, so the task is waiting for it when the
  // project opens.
  auto started = start_editor_unless_desktop_opens(adapter, line);
  if (!started) {
    // A local test the editor already journals stays for its recovery.
    if (kind == SdkTaskKind::LocalTest && !exchange_file_exists(files.started)) {
      (void)remove_exchange_file(files.command);
    }
    return started;
  }
  return {};
}

// Removes the command; a missing file is fine, another failure is
// "upload_failed" (for both kinds of task).
Result<void, AppErrorV1> remove_sdk_command(const SdkTaskFiles& files) {
  if (std::error_code ec = remove_exchange_file(files.command)) {
    return Err(orchestrator::yox_production_error_from_io_error("upload_failed", ec));
  }
  return {};
}

// Serves both kinds of task: `id_member` is "uploadId" or "testId", and the id under it ties the
// cancel to one task of the run.
json::Value cancel_object(const orchestrator::ProductionRun& line, const char* id_member, std::string_view id) {
  json::Value cancel = json::Value::object();
  cancel["schemaVersion"] = "0.1";
  cancel["runId"] = line.run_id;
  cancel[id_member] = std::string(id);
  return cancel;
}

// A missing member, a member of another type and an empty string all come back as nothing, so a
// caller that gets a value can rely on it having at least one character.
std::optional<std::string> non_empty_text(const json::Value& result, const char* key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Gate for common_outcome_of: both exchange loops call this first and answer receipt_invalid when
// it is false.
bool known_outcome(const json::Value& result) {
  auto it = result.find("outcome");
  if (it == result.end() || !it->is_string()) return false;
  const std::string& outcome = it->get_ref<const std::string&>();
  return outcome == "succeeded" || outcome == "failed" || outcome == "cancelled";
}

// The members an upload and a local test outcome share.
template <class Outcome>
Outcome common_outcome_of(const json::Value& result) {
  Outcome out;
  // at() and get() throw when the member is missing or is not a string, so this line relies on
  // known_outcome having accepted the same object.
  out.outcome = result.at("outcome").get<std::string>();
  out.reason = non_empty_text(result, "reason");
  // Unlike the reason above, an empty detail is kept as an empty string.
  auto detail = result.find("detail");
  if (detail != result.end() && detail->is_string()) out.detail = detail->get<std::string>();
  auto errors = result.find("errors");
  if (errors != result.end() && errors->is_array()) {
    for (const json::Value& error : *errors) {
      // The cap counts the strings kept, not the entries seen. Of 40 entries with 10 numbers among
      // them all 30 strings are kept; of 40 strings only the first 32 are.
      if (out.errors.size() == kKeptErrors) break;
      if (error.is_string()) out.errors.push_back(error.get<std::string>());
    }
  }
  auto sign_in = result.find("sdkSignIn");
  // Only these two words are passed on; another value leaves the field unset and does not fail the
  // whole result.
  if (sign_in != result.end() && sign_in->is_string() &&
      (sign_in->get_ref<const std::string&>() == "panel" || sign_in->get_ref<const std::string&>() == "kiv_session")) {
    out.sdk_sign_in = sign_in->get<std::string>();
  }
  // The check runs even when the member is absent, so check_sdk_review also decides what a result
  // without a review means.
  std::optional<json::Value> review;
  if (auto it = result.find("sdkReview"); it != result.end()) review = *it;
  out.sdk_review = check_sdk_review(std::move(review));
  // The permission counts only when the editor says it observed it. With canPublishAvatars false
  // and canPublishAvatarsObserved false the field stays unset, which differs from a known "may not
  // publish".
  auto can_publish = result.find("canPublishAvatars");
  auto observed = result.find("canPublishAvatarsObserved");
  if (can_publish != result.end() && can_publish->is_boolean() && observed != result.end() &&
      observed->is_boolean() && observed->get<bool>()) {
    out.can_publish_avatars = can_publish->get<bool>();
  }
  return out;
}

// A progress line of one of `stages`: the record to hand on, else nothing.
std::optional<orchestrator::SdkTaskProgress> progress_of(const std::optional<json::Value>& line,
                                                         std::initializer_list<std::string_view> stages,
                                                         bool with_fraction) {
  // A missing line, a missing stage and a stage outside the caller's list are all treated as no
  // progress. The loops take a returned record as a sign of life from the editor, so a word added
  // to a list also changes when a task counts as picked up.
  if (!line) return std::nullopt;
  auto stage = line->find("stage");
  if (stage == line->end() || !stage->is_string()) return std::nullopt;
  const std::string& word = stage->get_ref<const std::string&>();
  bool listed = false;
  for (std::string_view s : stages) listed = listed || word == s;
  if (!listed) return std::nullopt;
  orchestrator::SdkTaskProgress progress;
  progress.stage = word;
  auto status = line->find("status");
  // Named so that `status_text` has something to refer to when there is no status; it must live as
  // long as that reference.
  const std::string empty;
  const std::string& status_text =
      status != line->end() && status->is_string() ? status->get_ref<const std::string&>() : empty;
  progress.status = orchestrator::clean_text_prefix(status_text, kStatusMaxChars);
  if (with_fraction) {
    auto fraction = line->find("progress");
    if (fraction != line->end() && fraction->is_number()) {
      const double value = fraction->get<double>();
      // Both ends are allowed. A value such as 1.2 is dropped alone: the stage and status of the
      // record are still reported, without a fraction.
      if (value >= 0.0 && value <= 1.0) progress.fraction = value;
    }
  }
  return progress;
}

}  // namespace detail_sdk_task_exchanges

// After the hand-off one loop polls the exchange folder. Each pass looks at the result first, then
// at progress, cancellation and the time limits, so a finished upload is returned even if the task
// was cancelled or a limit ran out in the meantime.
Result<orchestrator::UploadOutcome, AppErrorV1> run_upload_exchange(YoxProductionAdapter& adapter,
                                                                   const orchestrator::ProductionRun& line,
                                                                   const orchestrator::UploadInput& input,
                                                                   const ExchangeTask& task,
                                                                   const orchestrator::SdkTaskProgressCallback& progress) {
  namespace d = detail_sdk_task_exchanges;
  const d::SdkTaskFiles files(exchange_folder_of(line), "yox-upload");
  auto handed = d::hand_off_sdk_task(adapter, line, d::SdkTaskKind::Upload, files, [&](const std::string& avatar) {
    json::Value command = json::Value::object();
    command["schemaVersion"] = "0.1";
    command["runId"] = line.run_id;
    command["uploadId"] = input.upload_id;
    command["avatarGlobalObjectId"] = avatar;
    command["avatarName"] = input.avatar_name;
    // The member is written in every case; an upload without a thumbnail carries an empty string.
    command["thumbnail"] = input.thumbnail.value_or("");
    command["rightsConfirmed"] = true;
    return command;
  });
  if (!handed) return Err(std::move(handed.error()));

  const ProductionAdapterServices& services = adapter.services();
  const orchestrator::MonotonicClock& clock = *services.exchange_clock;
  // Taken once the hand-off has returned, so the time spent on checks and on installing the bridge
  // does not count against the limits.
  const auto start = clock.now();
  bool progress_seen = false;
  std::optional<orchestrator::MonotonicClock::TimePoint> cancel_sent_at;
  std::optional<AppErrorV1> cancellation;
  for (;;) {
    if (auto result = read_upload_receipt(files.result, line.run_id, input.upload_id)) {
      if (!d::known_outcome(*result)) {
        return Err(new_yox_production_error("receipt_invalid", "The Editor reported an unknown upload outcome."));
      }
      auto outcome = d::common_outcome_of<orchestrator::UploadOutcome>(*result);
      outcome.blueprint_id = d::non_empty_text(*result, "blueprintId");
      auto first = result->find("firstUpload");
      // Anything but a boolean leaves the field at its default.
      if (first != result->end() && first->is_boolean()) outcome.first_upload = first->get<bool>();
      (void)remove_exchange_file(files.command);
      return outcome;
    }
    auto line_record = d::progress_of(read_upload_receipt(files.progress, line.run_id, input.upload_id),
                                      {"sign_in", "sdk_panel", "checking", "starting", "building", "uploading",
                                       "finishing"},
                                      true);
    if (line_record) {
      // The progress file is read anew on each pass, so the callback can get the same record many
      // times while a stage lasts.
      if (progress) progress(*line_record);
      // Stays true from the first accepted record on. It switches off the pick-up limit and
      // changes how a cancellation is carried out.
      progress_seen = true;
    }
    // Once the cancel file is out the task is not asked again; the loop goes on only to give the
    // editor its grace.
    if (!cancel_sent_at) {
      if (auto cancelled = task.fail_if_cancelled(); !cancelled) {
        // Without progress, taking the command back is enough and the cancellation is answered at
        // once. After progress the editor is at work, so it is told through the cancel file and
        // the loop keeps waiting, since a result may still arrive.
        if (!progress_seen) {
          if (auto removed = d::remove_sdk_command(files); !removed) return Err(std::move(removed.error()));
          return Err(std::move(cancelled.error()));
        }
        if (auto sent = write_exchange_file(files.cancel, d::cancel_object(line, "uploadId", input.upload_id)); !sent) {
          return Err(std::move(sent.error()));
        }
        cancel_sent_at = clock.now();
        // Kept until the grace is over, so the caller gets the task's own cancellation error.
        cancellation = std::move(cancelled.error());
      }
    }
    const auto now = clock.now();
    if (cancel_sent_at && now - *cancel_sent_at > d::kCancelGrace) {
      (void)remove_exchange_file(files.command);
      return Err(std::move(*cancellation));
    }
    if (!progress_seen && now - start > d::kPickUpLimit) {
      // A failed removal is reported in place of editor_unavailable, because the command may then
      // still be there for Unity to take up.
      if (auto removed = d::remove_sdk_command(files); !removed) return Err(std::move(removed.error()));
      return Err(new_yox_production_error(
          "editor_unavailable",
          "Unity did not open the VRChat SDK for this upload. Open the project in Unity, then upload again."));
    }
    if (now - start > d::kUploadLimit) {
      (void)write_exchange_file(files.cancel, d::cancel_object(line, "uploadId", input.upload_id));
      (void)remove_exchange_file(files.command);
      return Err(new_yox_production_error("upload_timeout",
                                          "The VRChat SDK did not finish the upload within 90 minutes."));
    }
    // The sleep and the clock are both supplied by the services. A substitute sleep needs a clock
    // that moves on, or none of the limits is ever reached.
    services.exchange_sleep(kExchangePollInterval);
  }
}

// Works like the upload loop but keeps two flags. `alive` means some sign from the editor and ends
// the pick-up limit; `picked_up` means the test itself is under way and ends cancellation. A
// "sign_in" record at second 500 sets only `alive`: the 600-second limit no longer applies, yet
// the test can still be cancelled.
Result<orchestrator::LocalTestOutcome, AppErrorV1> run_local_test_exchange(
    YoxProductionAdapter& adapter, const orchestrator::ProductionRun& line, std::string_view test_id,
    const ExchangeTask& task, const orchestrator::SdkTaskProgressCallback& progress) {
  namespace d = detail_sdk_task_exchanges;
  const d::SdkTaskFiles files(exchange_folder_of(line), "yox-test");
  auto handed = d::hand_off_sdk_task(adapter, line, d::SdkTaskKind::LocalTest, files, [&](const std::string& avatar) {
    json::Value command = json::Value::object();
    command["schemaVersion"] = "0.1";
    command["runId"] = line.run_id;
    command["testId"] = std::string(test_id);
    command["avatarGlobalObjectId"] = avatar;
    return command;
  });
  if (!handed) return Err(std::move(handed.error()));

  const ProductionAdapterServices& services = adapter.services();
  const orchestrator::MonotonicClock& clock = *services.exchange_clock;
  const auto start = clock.now();
  bool picked_up = false;
  bool alive = false;
  std::optional<orchestrator::MonotonicClock::TimePoint> cancel_sent_at;
  std::optional<AppErrorV1> cancellation;
  // Writes the cancel and removes the command, for a test not picked up.
  auto withdraw = [&]() -> Result<void, AppErrorV1> {
    // The cancel is written before the command goes, so an editor that has already read the
    // command still finds the cancel. If that write fails, the command is left alone.
    if (auto sent = write_exchange_file(files.cancel, d::cancel_object(line, "testId", test_id)); !sent) return sent;
    return d::remove_sdk_command(files);
  };
  for (;;) {
    if (auto result = read_local_test_receipt(files.result, line.run_id, test_id)) {
      if (!d::known_outcome(*result)) {
        return Err(new_yox_production_error("receipt_invalid", "The Editor reported an unknown local test outcome."));
      }
      auto outcome = d::common_outcome_of<orchestrator::LocalTestOutcome>(*result);
      // While the editor's recovery journal exists the command stays with it.
      if (!exchange_file_exists(files.started)) (void)remove_exchange_file(files.command);
      return outcome;
    }
    // The editor's journal for this very test is proof enough on its own, even with no progress
    // record.
    if (read_local_test_receipt(files.started, line.run_id, test_id)) picked_up = alive = true;
    auto line_record = d::progress_of(read_local_test_receipt(files.progress, line.run_id, test_id),
                                      {"sign_in", "sdk_panel", "building", "finishing"}, false);
    if (line_record) {
      // "sign_in" and "sdk_panel" come before the test proper and so do not count as picking it
      // up.
      if (line_record->stage == "building" || line_record->stage == "finishing") picked_up = true;
      if (progress) progress(*line_record);
      alive = true;
    }
    // A test that was picked up is not asked about cancellation any more; it ends with its result
    // or at the 60-minute limit.
    if (!picked_up && !cancel_sent_at) {
      if (auto cancelled = task.fail_if_cancelled(); !cancelled) {
        // Unlike the upload, a test without any sign of life also gets the cancel file and the
        // full grace before its command is removed.
        if (auto sent = write_exchange_file(files.cancel, d::cancel_object(line, "testId", test_id)); !sent) {
          return Err(std::move(sent.error()));
        }
        cancel_sent_at = clock.now();
        cancellation = std::move(cancelled.error());
      }
    }
    const auto now = clock.now();
    // A test picked up during the grace no longer meets this condition, so the loop returns to
    // waiting for its result and the stored cancellation is not used.
    if (!picked_up && cancel_sent_at && now - *cancel_sent_at >= d::kCancelGrace) {
      if (auto removed = d::remove_sdk_command(files); !removed) return Err(std::move(removed.error()));
      return Err(std::move(*cancellation));
    }
    if (!alive && now - start >= d::kPickUpLimit) {
      if (auto withdrawn = withdraw(); !withdrawn) return Err(std::move(withdrawn.error()));
      return Err(new_yox_production_error("editor_unavailable", "Unity did not pick up the local test within 10 minutes."));
    }
    if (now - start >= d::kLocalTestLimit) {
      // A test under way keeps its command and gets no cancel, which is why the message sends the
      // user to Unity before a retry.
      if (!picked_up) {
        if (auto withdrawn = withdraw(); !withdrawn) return Err(std::move(withdrawn.error()));
      }
      return Err(new_yox_production_error(
          "local_test_timeout", "The SDK did not finish the local test within 60 minutes. Inspect Unity before retrying."));
    }
    services.exchange_sleep(kExchangePollInterval);
  }
}

}  // namespace kiv::provider_host
