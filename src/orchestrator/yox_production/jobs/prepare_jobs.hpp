// The jobs that bring a line's work project into being and look at it:
// prepare (create the managed project, import the chosen materials, inspect
// it in Unity, check a Recipe line's inputs, pins and selection) and
// reinspect (inspect the retained project again and put the line into the
// phase the fresh facts support). Both run on the worker thread of their
// production task and record their steps on the line.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/runtime/task_body.hpp"

namespace kiv::orchestrator {

class ProductionService;

// A failure to read the line is returned with nothing recorded; after that
// the result is the run end's (`finish_production_task_on_run`). A
// successful preparation leaves the line "ready".
Result<void, AppErrorV1> run_prepare_job(const ProductionService& service, std::string_view run_id,
                                         TaskContext& task);

// Refuses a line whose preparation never imported its materials
// ("prepare_incomplete", line untouched). Ends "succeeded" when the work
// project still shows the recorded assembly, else "ready"; the reviewed
// plan digest does not survive.
Result<void, AppErrorV1> run_reinspect_job(const ProductionService& service, std::string_view run_id,
                                           TaskContext& task);

}  // namespace kiv::orchestrator
