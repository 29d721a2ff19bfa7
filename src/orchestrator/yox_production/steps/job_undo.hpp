// The undo every protected production job shares after a failed change:
// the work project goes back to the protecting snapshot the job took (when
// it took one) and the line says so in `recovery` ("restored", or
// "restore_failed: " and the restore error's code); the revision the job
// recorded is dropped (and the entries its recording trimmed put back)
// unless that restore failed, since the revision then still describes what
// the project holds.
#pragma once

namespace kiv::orchestrator {

struct ProductionRun;
struct ProtectedStepIds;
class ProductionService;

// In memory only. True when the project was restored to the snapshot; the
// caller then puts back the line members that describe the project.
bool undo_protected_job_failure(const ProductionService& service, ProductionRun& line, const ProtectedStepIds& ids);

// Puts back on `line` what an inspection in Unity records (result,
// revision, prefabs, both fingerprints, fit changes, observation time) as
// `before` held it: for a job that inspected before it failed and whose
// project was then restored.
void put_back_inspection_records(ProductionRun& line, const ProductionRun& before);

}  // namespace kiv::orchestrator
