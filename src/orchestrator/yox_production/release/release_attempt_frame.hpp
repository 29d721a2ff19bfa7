// The frame the upload job and the local test job share around their editor
// exchange, for either attempt type (`UploadRecord`, `LocalTestRecord`):
// the new attempt stored "running" and the job's step opened before the
// exchange, the record read again and the attempt found after it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/release/release_attempts.hpp"
#include "orchestrator/yox_production/release/release_store.hpp"
#include "orchestrator/yox_production/steps/step_recorder.hpp"

namespace kiv::orchestrator {

// The newest attempt whose id (the member `id_of`) is `id`, or nullptr.
template <class Attempt>
Attempt* find_newest_attempt(std::vector<Attempt>& attempts, std::string Attempt::*id_of, const std::string& id) {
  for (auto it = attempts.rbegin(); it != attempts.rend(); ++it) {
    if ((*it).*id_of == id) return &*it;
  }
  return nullptr;
}

// The start of a release job once its gates passed: reads the line and its
// release record, closes the attempts a stopped job left running, stores
// `entry` as the newest of the record's `attempts` (started now, "running",
// at most 20 kept), and opens the job's recorded step on the line, which is
// returned carrying the task's id. A failed read writes nothing.
template <class Attempt>
Result<ProductionRun, AppErrorV1> start_release_attempt(const ProductionService& service, std::string_view run_id,
                                                       TaskContext& task,
                                                       std::vector<Attempt> ReleaseRecord::*attempts, Attempt entry,
                                                       std::string_view step_key, std::string_view step_name) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  KIV_TRY(ReleaseRecord record, read_release_record(service, run_id));
  const std::string now = service.now_text();
  close_interrupted_attempts(record.*attempts, now);
  entry.started_at = now;
  entry.state = "running";
  (record.*attempts).push_back(std::move(entry));
  keep_newest_attempts(record.*attempts);
  KIV_TRY_VOID(save_release_record(service, record));
  line.task_id = task.task_id;
  KIV_TRY_VOID(begin_recorded_step(service, line, task, step_key, step_name));
  return line;
}

// Reads the release record again into `record` once the editor exchange
// returned (its progress callback saves the record) and gives the attempt
// whose id (the member `id_of`) is `id`, ended now; release_invalid with
// `missing_detail` when the attempt is no longer there.
template <class Attempt>
Result<Attempt*, AppErrorV1> reread_release_attempt(const ProductionService& service, std::string_view run_id,
                                                    ReleaseRecord& record,
                                                    std::vector<Attempt> ReleaseRecord::*attempts,
                                                    std::string Attempt::*id_of, const std::string& id,
                                                    std::string_view missing_detail) {
  KIV_TRY(record, read_release_record(service, run_id));
  Attempt* attempt = find_newest_attempt(record.*attempts, id_of, id);
  if (attempt == nullptr) return Err(new_yox_production_error("release_invalid", std::string(missing_detail)));
  attempt->ended_at = service.now_text();
  return attempt;
}

}  // namespace kiv::orchestrator
