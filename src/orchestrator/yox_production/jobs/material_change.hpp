// The material change of a line: replaces the line's chosen material
// sources with a new set and brings the work project in line with it
// behind a protecting snapshot, putting the project and the line back when
// the change fails. And the check that refuses editor work while a Unity
// Editor holds the line's work project open.
#pragma once

#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Refusals record nothing (invalid, missing or unchanged choices, a line
// that is not in a settled phase or has no imported sources, an opaque
// creator patch, a changed project). After that the result is the run
// end's; a failed change restores the protecting snapshot ("recovery"
// "restored", the old choices, sources and optimizer) or says it could not
// ("restore_failed: <code>", keeping the change's revision).
Result<void, AppErrorV1> run_material_change_job(const ProductionService& service, std::string_view run_id,
                                                 const std::vector<SourceChoice>& choices, TaskContext& task);

// "project_open" while a Unity Editor holds the line's work project.
Result<void, AppErrorV1> ensure_run_project_not_open(const ProductionService& service, std::string_view run_id);

}  // namespace kiv::orchestrator
