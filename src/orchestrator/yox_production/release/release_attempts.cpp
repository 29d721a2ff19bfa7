/*
 * Prepares editor texts for storing, publishes step progress and closes an attempt on behalf of
 * the release jobs. The functions hold no state: a job cleans texts as it fills its attempt,
 * reports while the editor works, and passes the finished record and its outcome to
 * finish_release_attempt last.
 */
#include "orchestrator/yox_production/release/release_attempts.hpp"

#include <algorithm>
#include <utility>

#include "orchestrator/runtime/task_runtime.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/release/release_gates.hpp"
#include "orchestrator/yox_production/release/release_state.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/steps/orchestration_text.hpp"

namespace kiv::orchestrator {

std::string clean_release_status(std::string_view text) {
  return strip_control_chars_keep_newlines(text, kBridgeStatusMaxChars);
}

std::string clean_release_detail(std::string_view text) {
  return strip_control_chars_keep_newlines(text, kBridgeDetailMaxChars);
}

std::vector<std::string> clean_release_error_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  const std::size_t kept = std::min(lines.size(), kMaxReleaseErrorLines);
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    // A line left empty by the cleaning still takes its place, so the stored lines keep the order
    // and positions of the editor's.
    out.push_back(strip_control_chars_keep_newlines(lines[i], kBridgeErrorLineMaxChars));
  }
  return out;
}

AppErrorV1 editor_cancelled_error(TaskContext& task, std::string_view short_code, std::string_view detail) {
  if (auto running = fail_if_task_cancelled(task, std::string(kYoxProductionCorrelationId)); !running) {
    return std::move(running).error();
  }
  return new_yox_production_error(short_code, std::string(detail));
}

void report_release_progress(TaskContext& task, std::string_view run_id, std::string_view step_key,
                             std::string_view step_name, std::string_view member, json::Value value) {
  json::Value payload = json::Value::object();
  payload["operation"] = "yox.production";
  payload["runId"] = std::string(run_id);
  payload["stage"] = std::string(step_key);
  payload["name"] = std::string(step_name);
  // The local test passes "localTest", which adds {"localTest": {"stage": "building"}} beside the
  // common keys. A member named like one of those keys would replace its value.
  payload[std::string(member)] = std::move(value);
  report_task_progress(task, std::move(payload));
}

Result<void, AppErrorV1> finish_release_attempt(const ProductionService& service, ProductionRun& line,
                                                const ReleaseRecord& record, Result<void, AppErrorV1> outcome) {
  // The record is saved first; if that fails, the line is not written and its stored step is not
  // settled.
  if (auto saved = save_release_record(service, record); !saved) return saved;
  if (outcome) {
    settle_running_last_step(line.steps, "succeeded", "");
  } else {
    settle_running_last_step(line.steps, "failed", release_step_failure_detail(outcome.error()));
  }
  // The two saves are separate: when only this one fails, the stored attempt already has its final
  // state while the stored line keeps its earlier step.
  if (auto saved = save_production_run(service, line); !saved) return saved;
  return outcome;
}

}  // namespace kiv::orchestrator
