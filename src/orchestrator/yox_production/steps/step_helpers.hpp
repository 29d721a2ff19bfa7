// Small operations the production steps share: the progress payload of a
// recorded step, the closing of a step still running, the interrupted-work
// test of a restore, the reason word of a failed upload or local test, the
// adjustments a line would give a Recipe, and the name filter used when the
// folder of run documents is listed. None of them fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lighting/lighting_records.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/steps/step_progress.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Raises the line's revision by one; "revision_invalid" ("Run revision
// exhausted.") when it is already the largest.
Result<void, AppErrorV1> raise_run_revision(ProductionRun& line);

// When the last step is "running": its state becomes `state` and its end
// `ended_at`. Otherwise nothing.
void close_running_last_step(std::vector<ProductionStep>& steps, std::string_view state, const std::string& ended_at);

// A line in phase "assembling" with a snapshot whose last step is a running
// change step ("sdk_fix", "assembly", "optimizer", "face_tracking",
// "texture_memory", "outfit_removal"), or whose newest snapshot-or-change
// step is a change.
bool line_shows_interrupted_work(const ProductionRun& line);

// "cancelled", "editor_unavailable", "timeout" or "unknown".
std::string_view upload_failure_reason_for_error(const AppErrorV1& error);

// The Recipe fit of an applied fit: "m-" and the digest of the fit's source
// (without "sha256:"), with the fit's objects; none without that source.
std::optional<RecipeFit> applied_fit_to_recipe_fit(const ProductionRun& line, const AppliedFit& fit);

// The adjustments a Recipe saved from the line would carry: the current
// lighting, the applied SDK fixes, the applied fits and the optimizer flag;
// none when all four are empty or off.
std::optional<RecipeAdjustments> collect_line_recipe_adjustments(const ProductionRun& line,
                                                                 const std::vector<MaterialLighting>& current_lighting);
// The same with the lighting read through the service's analyses (none
// read when the service has no analyses).
std::optional<RecipeAdjustments> collect_line_recipe_adjustments(const ProductionService& service,
                                                                 const ProductionRun& line);

// The file stem of a listed entry's path whose extension is exactly "json"
// and whose stem is valid UTF-8; none otherwise.
std::optional<std::string> json_file_stem(const std::filesystem::path& path);

// The stems `json_file_stem` gives, in listing order; a folder that cannot
// be listed gives none.
std::vector<std::string> list_run_file_stems(const std::filesystem::path& runs_folder);

}  // namespace kiv::orchestrator
