/*
 * Carries one SDK test attempt from the gate checks to its stored outcome.
 * build_and_test_line_locally stores a running attempt, hands the editor exchange a callback, then
 * reads the record again, writes the editor's answer into it and leaves the closing saves to
 * finish_release_attempt. While the exchange runs, record_local_test_progress reads and saves the
 * same stored record by itself, so the two meet in the release store and find the attempt by its
 * test id.
 */
#include "orchestrator/yox_production/release/local_test/local_test_job.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_attempt_frame.hpp"
#include "orchestrator/yox_production/release/release_gates.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/release/report_texts.hpp"
#include "orchestrator/yox_production/release/result_words.hpp"
#include "orchestrator/yox_production/steps/orchestration_text.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"

namespace kiv::orchestrator {

namespace detail_local_test_job {

bool is_local_test_stage(std::string_view stage) {
  static constexpr std::string_view kStages[] = {"sign_in", "building", "sdk_panel", "finishing"};
  return std::find(std::begin(kStages), std::end(kStages), stage) != std::end(kStages);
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
  // An unknown stage is dropped before it is remembered, so it has no influence on what later
  // counts as a repeat.
  if (!d::is_local_test_stage(update.stage) || state.last.repeats(update)) return;
  // A failed read or a missing attempt skips only the storing; the progress below is still
  // published.
  if (auto record = read_release_record(*state.service, state.run_id)) {
    if (LocalTestRecord* entry = find_newest_attempt(record->local_tests, &LocalTestRecord::test_id, state.test_id)) {
      entry->stage = update.stage;
      entry->status = clean_release_status(update.status);
      (void)save_release_record(*state.service, *record);
    }
  }
  json::Value local_test = json::Value::object();
  local_test["stage"] = update.stage;
  report_release_progress(*state.task, state.run_id, kLocalTestStepKey, kLocalTestStepName, "localTest",
                          std::move(local_test));
  // Remembered even when nothing could be saved, so the same report is not tried again. A report
  // that differs only in its fraction is no repeat and passes through here once more.
  state.last.remember(update);
}

Result<void, AppErrorV1> build_and_test_line_locally(const ProductionService& service, std::string_view run_id,
                                                     TaskContext& task) {
  namespace d = detail_local_test_job;
  // The gates come before the first write, so a refusal leaves neither an attempt nor a step on
  // the line.
  if (auto gates = check_release_editor_and_project(service, run_id); !gates) return gates;
  LocalTestRecord entry;
  entry.test_id = "test-" + keep_id_safe_chars(task.task_id, kBridgeIdMaxChars);
  entry.stage = "sdk_panel";
  KIV_TRY(ProductionRun line, start_release_attempt(service, run_id, task, &ReleaseRecord::local_tests, entry,
                                                    kLocalTestStepKey, kLocalTestStepName));

  // The callback holds a reference to this local state, which in turn points to the service and
  // the task, so it must not be called after this function returns.
  LocalTestProgressState progress{&service, std::string(run_id), entry.test_id, &task, {}};
  auto exchanged = service.adapter().run_local_test_exchange(
      line, entry.test_id, task,
      [&progress](const SdkTaskProgress& update) { record_local_test_progress(progress, update); });

  // Saving a copy from before the exchange would overwrite the stages and status texts the
  // callback stored. `test` points into `record`, so its list of local tests must not change size
  // until the record is saved.
  ReleaseRecord record;
  KIV_TRY(LocalTestRecord* test, reread_release_attempt(service, run_id, record, &ReleaseRecord::local_tests,
                                                        &LocalTestRecord::test_id, entry.test_id,
                                                        "The local test record is missing."));

  // From here a failure is kept in `outcome` and not returned at once, so that
  // finish_release_attempt stores failed and cancelled attempts too.
  Result<void, AppErrorV1> outcome = ok;
  if (!exchanged) {
    // The stage stays as last stored, which shows how far the test came: "building" remains when
    // the exchange fails during the build.
    record_exchange_failure(*test, exchanged.error(), d::local_test_reason_for_error(exchanged.error()));
    outcome = Err(std::move(exchanged).error());
  } else {
    LocalTestOutcome& answer = *exchanged;
    test->detail = clean_release_detail(answer.detail);
    test->errors = clean_release_error_lines(answer.errors);
    // Saved before the outcome is looked at, so a failed or cancelled test also passes on what the
    // editor said about publishing. It is given the attempt's error lines, which must be in place
    // by now.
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
      // Any other outcome word, an unfamiliar one included, counts as a failure. A reason that
      // cannot be classified becomes "unknown", so the detail "No scene" gives the error text
      // "unknown: No scene".
      test->state = "failed";
      test->reason = classify_local_test_failure_reason(std::move(answer.reason)).value_or("unknown");
      outcome = Err(new_yox_production_error("local_test_failed", *test->reason + ": " + test->detail));
    }
  }
  return finish_release_attempt(service, line, record, std::move(outcome));
}

}  // namespace kiv::orchestrator
