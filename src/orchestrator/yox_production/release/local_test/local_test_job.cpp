#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/orchestration_text.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_gates.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/report_texts.hpp"
#include "orchestrator/yox_production/result_words.hpp"
#include "orchestrator/yox_production/run_store.hpp"
#include "orchestrator/yox_production/step_helpers.hpp"
#include "orchestrator/yox_production/step_recorder.hpp"

namespace kiv::orchestrator {

namespace detail_local_test_job {

bool is_local_test_stage(std::string_view stage) {
  static constexpr std::string_view kStages[] = {"sign_in", "building", "sdk_panel", "finishing"};
  return std::find(std::begin(kStages), std::end(kStages), stage) != std::end(kStages);
}

LocalTestRecord* find_local_test(ReleaseRecord& record, const std::string& test_id) {
  for (auto it = record.local_tests.rbegin(); it != record.local_tests.rend(); ++it) {
    if (it->test_id == test_id) return &*it;
  }
  return nullptr;
}

// The reason word of an exchange error: the three failures only a local
// test knows, else the upload's mapping.
std::string local_test_reason_for_error(const AppErrorV1& error) {
  if (error.code == "kiv.yox_production.bridge_outdated") return "bridge_outdated";
  if (error.code == "kiv.yox_production.local_test_timeout") return "timeout";
  if (error.code == "kiv.yox_production.platform_unsupported") return "platform_unsupported";
  return std::string(upload_failure_reason_for_error(error));
}

}  // namespace detail_local_test_job

void record_local_test_progress(LocalTestProgressState& state, const SdkTaskProgress& update) {
  namespace d = detail_local_test_job;
  if (!d::is_local_test_stage(update.stage) || state.last.repeats(update)) return;
  if (auto record = read_release_record(*state.service, state.run_id)) {
    if (LocalTestRecord* entry = d::find_local_test(*record, state.test_id)) {
      entry->stage = update.stage;
      entry->status = clean_release_status(update.status);
      (void)save_release_record(*state.service, *record);
    }
  }
  json::Value local_test = json::Value::object();
  local_test["stage"] = update.stage;
  json::Value payload = json::Value::object();
  payload["operation"] = "yox.production";
  payload["runId"] = state.run_id;
  payload["stage"] = std::string(kLocalTestStepKey);
  payload["name"] = std::string(kLocalTestStepName);
  payload["localTest"] = std::move(local_test);
  report_task_progress(*state.task, std::move(payload));
  state.last.remember(update);
}

Result<void, AppErrorV1> build_and_test_line_locally(const ProductionService& service, std::string_view run_id,
                                                     TaskContext& task) {
  namespace d = detail_local_test_job;
  if (auto gates = check_release_editor_and_project(service, run_id); !gates) return gates;
  auto read_line = read_production_run(service, run_id);
  if (!read_line) return Err(std::move(read_line).error());
  ProductionRun line = std::move(read_line).value();
  auto read_record = read_release_record(service, run_id);
  if (!read_record) return Err(std::move(read_record).error());
  ReleaseRecord record = std::move(read_record).value();

  const std::string now = service.now_text();
  close_interrupted_attempts(record.local_tests, now);
  LocalTestRecord entry;
  entry.test_id = "test-" + keep_id_safe_chars(task.task_id, kBridgeIdMaxChars);
  entry.started_at = now;
  entry.state = "running";
  entry.stage = "sdk_panel";
  record.local_tests.push_back(entry);
  keep_newest_attempts(record.local_tests);
  if (auto saved = save_release_record(service, record); !saved) return saved;

  line.task_id = task.task_id;
  if (auto begun = begin_recorded_step(service, line, task, kLocalTestStepKey, kLocalTestStepName); !begun) {
    return begun;
  }

  LocalTestProgressState progress{&service, std::string(run_id), entry.test_id, &task, {}};
  auto exchanged = service.adapter().run_local_test_exchange(
      line, entry.test_id, task,
      [&progress](const SdkTaskProgress& update) { record_local_test_progress(progress, update); });

  auto reread = read_release_record(service, run_id);
  if (!reread) return Err(std::move(reread).error());
  record = std::move(reread).value();
  LocalTestRecord* test = d::find_local_test(record, entry.test_id);
  if (test == nullptr) return Err(new_yox_production_error("release_invalid", "The local test record is missing."));
  test->ended_at = service.now_text();

  Result<void, AppErrorV1> outcome = ok;
  if (!exchanged) {
    record_exchange_failure(*test, exchanged.error(), d::local_test_reason_for_error(exchanged.error()));
    outcome = Err(std::move(exchanged).error());
  } else {
    LocalTestOutcome& answer = *exchanged;
    test->detail = clean_release_detail(answer.detail);
    test->errors = clean_release_error_lines(answer.errors);
    save_upload_eligibility(service, answer.can_publish_avatars, task, test->errors);
    test->sdk_sign_in = keep_known_local_test_source(std::move(answer.sdk_sign_in));
    test->sdk_review = keep_sdk_observation_if_checked(std::move(answer.sdk_review));
    if (answer.outcome == "succeeded") {
      test->state = "succeeded";
      test->stage = "finishing";
    } else if (answer.outcome == "cancelled") {
      test->state = "cancelled";
      test->reason = "cancelled";
      outcome = Err(editor_cancelled_error(task, "local_test_cancelled", "The local test was stopped."));
    } else {
      test->state = "failed";
      test->reason = classify_local_test_failure_reason(std::move(answer.reason)).value_or("unknown");
      outcome = Err(new_yox_production_error("local_test_failed", *test->reason + ": " + test->detail));
    }
  }
  return finish_release_attempt(service, line, record, std::move(outcome));
}

}  // namespace kiv::orchestrator
