// What the upload job and the local test job share about their attempt
// records: the cleaning of the editor's texts before they are stored, the
// closing of attempts a stopped job left running, the 20-attempt bound, the
// repeated-progress filter of their progress callbacks and the progress
// they publish, and the common end of both jobs (record saved, step
// settled, line saved). The rest of their frame is in
// release_attempt_frame.hpp.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/release/release_records.hpp"
#include "orchestrator/yox_production/release/report_texts.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

class ProductionService;

inline constexpr std::size_t kMaxReleaseAttempts = 20;

// The editor's texts as an attempt stores them: control characters other
// than the line feed removed, then cut to 200 (status), 2000 (detail) or,
// for at most the first 32 error lines, 500 characters each.
std::string clean_release_status(std::string_view text);
std::string clean_release_detail(std::string_view text);
std::vector<std::string> clean_release_error_lines(const std::vector<std::string>& lines);

// Every attempt still "running" (its job was stopped) becomes "failed" with
// reason "interrupted", ended `now`.
template <class Attempt>
void close_interrupted_attempts(std::vector<Attempt>& attempts, const std::string& now) {
  for (Attempt& attempt : attempts) {
    if (attempt.state != "running") continue;
    attempt.state = "failed";
    attempt.reason = "interrupted";
    attempt.ended_at = now;
  }
}

// Removes the oldest attempts until at most 20 remain.
template <class Attempt>
void keep_newest_attempts(std::vector<Attempt>& attempts) {
  if (attempts.size() <= kMaxReleaseAttempts) return;
  attempts.erase(attempts.begin(), attempts.end() - static_cast<std::ptrdiff_t>(kMaxReleaseAttempts));
}

// The last progress report a callback processed: a report with the same
// stage, text and fraction (both absent or both equal) is a repeat.
class LastSdkProgress {
 public:
  bool repeats(const SdkTaskProgress& report) const {
    return last_ && last_->stage == report.stage && last_->status == report.status &&
           last_->fraction == report.fraction;
  }
  void remember(const SdkTaskProgress& report) { last_ = report; }

 private:
  std::optional<SdkTaskProgress> last_;
};

// An attempt the editor exchange ended with `error`: "cancelled" or
// "failed" by the reason word, the reason, and the error's detail (or its
// code) cleaned.
template <class Attempt>
void record_exchange_failure(Attempt& attempt, const AppErrorV1& error, std::string reason) {
  attempt.state = reason == "cancelled" ? "cancelled" : "failed";
  attempt.reason = std::move(reason);
  attempt.detail = clean_release_detail(error_detail_or_code(error));
}

// The error of an attempt the editor reports cancelled: the task's own
// cancellation when the user stopped the task, else the job's
// `short_code` with `detail`.
AppErrorV1 editor_cancelled_error(TaskContext& task, std::string_view short_code, std::string_view detail);

// Publishes the progress of a release job's step: {"operation":
// "yox.production", "runId", "stage": `step_key`, "name": `step_name`,
// `member`: `value`}.
void report_release_progress(TaskContext& task, std::string_view run_id, std::string_view step_key,
                             std::string_view step_name, std::string_view member, json::Value value);

// The end of a release job once its attempt has its outcome: saves the
// release record, settles the line's running step ("succeeded" with no
// detail, or "failed" with "<code> — <detail>") and saves the line. A failed
// save is returned instead of `outcome`.
Result<void, AppErrorV1> finish_release_attempt(const ProductionService& service, ProductionRun& line,
                                                const ReleaseRecord& record, Result<void, AppErrorV1> outcome);

}  // namespace kiv::orchestrator
