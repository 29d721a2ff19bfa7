/*
 * Rolls a failed job's line back in memory: the snapshot restore runs first, because its outcome
 * decides whether the recorded revision may go, and a second helper copies the inspection members
 * from an earlier copy of the line.
 */
#include "orchestrator/yox_production/steps/job_undo.hpp"

#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

bool undo_protected_job_failure(const ProductionService& service, ProductionRun& line, const ProtectedStepIds& ids) {
  bool restored = false;
  if (ids.snapshot_id) {
    auto restore = service.adapter().restore_work_project_snapshot(line, *ids.snapshot_id);
    if (restore) {
      line.recovery = "restored";
      restored = true;
    } else {
      line.recovery = "restore_failed: " + restore.error().code;
    }
  }
  // Tested through `recovery` and not through `restored`: a job that failed before it took a
  // snapshot also has `restored` false, yet its revision still has to be dropped.
  const bool restore_failed = line.recovery && line.recovery->starts_with("restore_failed");
  // Dropping the revision also puts back the entries its recording trimmed.
  if (!restore_failed) drop_captured_revision(line, ids);
  return restored;
}

void put_back_inspection_records(ProductionRun& line, const ProductionRun& before) {
  line.result = before.result;
  line.revision = before.revision;
  line.prefabs = before.prefabs;
  line.project_fingerprint = before.project_fingerprint;
  line.unity_fingerprint = before.unity_fingerprint;
  line.fit_changes = before.fit_changes;
  line.observed_at = before.observed_at;
}

}  // namespace kiv::orchestrator
