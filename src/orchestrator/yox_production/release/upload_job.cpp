/*
 * Runs one upload attempt from the gates to its recorded outcome. The attempt is stored before the
 * editor is asked to do anything, and progress reports then find it by its upload id and write to
 * the stored release record while the exchange is running. Once the exchange returns, the record
 * is read again, the editor's answer is turned into a state, a reason and an error, and the shared
 * finishing step receives them together. The upload id ties these stages together and must not
 * change in between.
 */
#include "orchestrator/yox_production/release/upload_job.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/blueprint_id.hpp"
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

namespace detail_upload_job {

// Matches the stage names exactly. A stage missing from this list is dropped before it reaches the
// record or the task, so a new editor stage has to be added here to become visible.
bool is_upload_stage(std::string_view stage) {
  static constexpr std::string_view kStages[] = {"sign_in", "sdk_panel", "uploading", "finishing",
                                                 "starting", "checking", "building"};
  return std::find(std::begin(kStages), std::end(kStages), stage) != std::end(kStages);
}

// The outcome of an editor answer other than success and cancellation.
AppErrorV1 upload_failed_error(const UploadRecord& entry) {
  // Reads the entry, not the raw answer, so its reason and cleaned detail must already be set.
  // Reason "unknown" with detail "No answer" gives "unknown: No answer".
  return new_yox_production_error("upload_failed", entry.reason.value_or("unknown") + ": " + entry.detail);
}

}  // namespace detail_upload_job

void record_upload_progress(UploadProgressState& state, const SdkTaskProgress& report) {
  namespace d = detail_upload_job;
  if (!d::is_upload_stage(report.stage) || state.last.repeats(report)) return;
  // The record is loaded afresh for each report, so the change is applied to what is stored now
  // and not to a copy taken when the upload began.
  if (auto record = read_release_record(*state.service, state.run_id)) {
    if (UploadRecord* entry = find_newest_attempt(record->uploads, &UploadRecord::upload_id, state.upload_id)) {
      entry->stage = report.stage;
      // A fraction outside 0 to 1 clears the stored progress instead of keeping the previous
      // value; NaN fails both comparisons and is cleared too.
      const bool in_range = report.fraction && *report.fraction >= 0.0 && *report.fraction <= 1.0;
      entry->progress = in_range ? report.fraction : std::nullopt;
      entry->status = clean_release_status(report.status);
      (void)save_release_record(*state.service, *record);
    }
  }
  json::Value upload = json::Value::object();
  upload["stage"] = report.stage;
  upload["progress"] = report.fraction ? json::Value(*report.fraction) : json::Value(nullptr);
  report_release_progress(*state.task, state.run_id, kUploadStepKey, kUploadStepName, "upload", std::move(upload));
  // Remembered even when the record could not be saved, so an identical report that follows does
  // not retry the save.
  state.last.remember(report);
}

Result<void, AppErrorV1> build_and_upload_line(const ProductionService& service, std::string_view run_id,
                                               std::string_view avatar_name, TaskContext& task) {
  namespace d = detail_upload_job;
  // The name and the gates are checked before an attempt is started, so a refusal here returns
  // without adding an upload entry.
  if (auto named = check_release_avatar_name(avatar_name); !named) return named;
  if (auto gates = check_release_editor_and_project(service, run_id); !gates) return gates;
  UploadRecord entry;
  entry.upload_id = "upload-" + keep_id_safe_chars(task.task_id, kBridgeIdMaxChars);
  entry.avatar_name = std::string(avatar_name);
  entry.stage = "starting";
  KIV_TRY(ProductionRun line,
          start_release_attempt(service, run_id, task, &ReleaseRecord::uploads, entry, kUploadStepKey, kUploadStepName));

  const UploadInput input{entry.upload_id, entry.avatar_name, first_front_preview_path(line)};
  // The callback below holds a reference to this local, which in turn points at the service and
  // the task, so the callback must not be called after this function returns.
  UploadProgressState progress{&service, std::string(run_id), entry.upload_id, &task, {}};
  auto exchanged = service.adapter().run_upload_exchange(
      line, input, task, [&progress](const SdkTaskProgress& report) { record_upload_progress(progress, report); });

  // `entry` is out of date by now, because progress reports changed the stored copy. Working on
  // the reread record keeps the last stage and fraction they saved. `upload` points into `record`,
  // so `record` must stay in place and its uploads must not be added to or removed until the
  // attempt is finished.
  ReleaseRecord record;
  KIV_TRY(UploadRecord* upload, reread_release_attempt(service, run_id, record, &ReleaseRecord::uploads,
                                                       &UploadRecord::upload_id, entry.upload_id,
                                                       "The upload record is missing."));

  Result<void, AppErrorV1> outcome = ok;
  if (!exchanged) {
    // The error is read for the record first and moved into the outcome afterwards; the other
    // order would record a moved-from error.
    record_exchange_failure(*upload, exchanged.error(), std::string(upload_failure_reason_for_error(exchanged.error())));
    outcome = Err(std::move(exchanged).error());
  } else {
    UploadOutcome& answer = *exchanged;
    if (auto review = keep_sdk_observation_if_checked(std::move(answer.sdk_review))) {
      // The observation is stored only where the line already has a "facts" object; otherwise it
      // is dropped. The change is made to the local `line` and passed on to the finishing step.
      if (line.result.is_object()) {
        auto facts = line.result.find("facts");
        if (facts != line.result.end() && facts->is_object()) (*facts)["sdkReview"] = std::move(*review);
      }
    }
    upload->detail = clean_release_detail(answer.detail);
    upload->errors = clean_release_error_lines(answer.errors);
    // Runs for each answer the editor gives, failed and cancelled ones included, and after the
    // errors are assigned because it is handed that list.
    save_upload_eligibility(service, answer.can_publish_avatars, task, upload->errors);
    upload->first_upload = answer.first_upload;
    upload->sdk_sign_in = keep_known_upload_source(std::move(answer.sdk_sign_in));
    if (answer.outcome == "succeeded") {
      // A reported success counts only with a well-formed avatar id. Without one the attempt is
      // stored as failed and the task ends with receipt_invalid, while stage and progress stay as
      // last reported.
      if (answer.blueprint_id && is_avatar_blueprint_id(*answer.blueprint_id)) {
        upload->state = "succeeded";
        upload->blueprint_id = answer.blueprint_id;
        upload->stage = "finishing";
        upload->progress = 1.0;
      } else {
        upload->state = "failed";
        upload->reason = "unknown";
        outcome = Err(new_yox_production_error("receipt_invalid",
                                               "The SDK reported success without a VRChat Avatar ID."));
      }
    } else if (answer.outcome == "cancelled") {
      upload->state = "cancelled";
      upload->reason = "cancelled";
      outcome = Err(editor_cancelled_error(task, "upload_cancelled", "The upload was stopped."));
    } else {
      upload->state = "failed";
      // A missing or unrecognised reason becomes "unknown". This must precede building the error,
      // whose text starts with the reason.
      upload->reason = classify_upload_failure_reason(std::move(answer.reason)).value_or("unknown");
      outcome = Err(d::upload_failed_error(*upload));
    }
  }
  // Success, cancellation and failure all end here, so the edits made through `upload` and the
  // task's result are handed over together.
  return finish_release_attempt(service, line, record, std::move(outcome));
}

}  // namespace kiv::orchestrator
