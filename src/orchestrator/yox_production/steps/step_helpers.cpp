/*
 * Gathers the small rules that steps and jobs apply to a line. Some change it in memory: raising
 * the revision, or closing the last step. Others only read it: judging whether work was
 * interrupted, or collecting the adjustments a Recipe would carry, where each applied fit is
 * matched to its prepared source. The rest map an upload error to a reason word and turn a folder
 * listing into file stems. Nothing here saves a line; that is left to the caller.
 */
#include "orchestrator/yox_production/steps/step_helpers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/steps/orchestration_text.hpp"

namespace kiv::orchestrator {

namespace detail_step_helpers {

// The running-step test below compares keys with this list exactly, so a new kind of change step
// is not seen as interrupted while running until its key is added here.
constexpr std::array<std::string_view, 6> kChangeStageKeys = {"sdk_fix",       "assembly",       "optimizer",
                                                              "face_tracking", "texture_memory", "outfit_removal"};

bool is_change_stage(std::string_view key) {
  return std::find(kChangeStageKeys.begin(), kChangeStageKeys.end(), key) != kChangeStageKeys.end();
}

}  // namespace detail_step_helpers

Result<void, AppErrorV1> raise_run_revision(ProductionRun& line) {
  // Tested before the increment because an unsigned value would wrap to 0, making the newest
  // revision look like the oldest.
  if (line.revision == std::numeric_limits<std::uint64_t>::max()) {
    return Err(new_yox_production_error("revision_invalid", "Run revision exhausted."));
  }
  ++line.revision;
  return ok;
}

void close_running_last_step(std::vector<ProductionStep>& steps, std::string_view state,
                             const std::string& ended_at) {
  // Only the last step is looked at, so a new step must be appended after this call, not before.
  // Repeating the call with a final state does nothing, since the step is no longer "running" and
  // keeps its first end time.
  if (steps.empty() || steps.back().state != "running") return;
  steps.back().state = std::string(state);
  steps.back().ended_at = ended_at;
}

bool line_shows_interrupted_work(const ProductionRun& line) {
  if (line.phase != "assembling" || !line.snapshot_id) return false;
  // A running change step settles the answer at once. If the last step is "optimizer" but already
  // "succeeded", or is running under another key, the search through the recorded steps decides
  // instead.
  if (!line.steps.empty() && line.steps.back().state == "running" &&
      detail_step_helpers::is_change_stage(line.steps.back().key)) {
    return true;
  }
  return find_latest_snapshot_or_change_step(line.steps);
}

std::string_view upload_failure_reason_for_error(const AppErrorV1& error) {
  // The category is tested before the codes, so a cancelled error gives "cancelled" whatever code
  // it carries.
  if (error.category == ErrorCategory::Cancelled) return "cancelled";
  if (error.code == "kiv.yox_production.open_failed") return "editor_unavailable";
  if (error.code == "kiv.yox_production.upload_timeout") return "timeout";
  if (error.code == "kiv.yox_production.editor_unavailable") return "editor_unavailable";
  return "unknown";
}

std::optional<RecipeFit> applied_fit_to_recipe_fit(const ProductionRun& line, const AppliedFit& fit) {
  const auto source = std::find_if(line.sources.begin(), line.sources.end(),
                                   [&](const PreparedSource& s) { return s.source_id == fit.source_id; });
  if (source == line.sources.end()) return std::nullopt;
  std::string_view digest = source->sha256;
  constexpr std::string_view kPrefix = "sha256:";
  // Both spellings of a digest lead to the same id: "sha256:ab12" and "ab12" each give "m-ab12".
  // The view refers to the source's string inside `line`, and the text is copied when the id is
  // built.
  if (digest.size() >= 7 && digest.substr(0, kPrefix.size()) == kPrefix) digest.remove_prefix(kPrefix.size());
  return RecipeFit{"m-" + std::string(digest), fit.objects};
}

std::optional<RecipeAdjustments> collect_line_recipe_adjustments(
    const ProductionRun& line, const std::vector<MaterialLighting>& current_lighting) {
  RecipeAdjustments adjustments;
  for (const MaterialLighting& entry : current_lighting) {
    adjustments.lighting.push_back(RecipeLighting{std::nullopt, entry.material, entry.min, entry.max});
  }
  adjustments.sdk_fixes = line.sdk_fixes_applied;
  for (const AppliedFit& fit : line.applied_fits) {
    // A fit whose source is no longer on the line is left out without an error. If it was the only
    // adjustment, the result is none.
    if (auto recipe_fit = applied_fit_to_recipe_fit(line, fit)) adjustments.fits.push_back(std::move(*recipe_fit));
  }
  // A line without an optimizer record counts as having it off.
  adjustments.optimizer = line.optimizer && line.optimizer->enabled;
  if (adjustments.lighting.empty() && adjustments.sdk_fixes.empty() && adjustments.fits.empty() &&
      !adjustments.optimizer) {
    return std::nullopt;
  }
  return adjustments;
}

std::optional<RecipeAdjustments> collect_line_recipe_adjustments(const ProductionService& service,
                                                                 const ProductionRun& line) {
  std::vector<MaterialLighting> lighting;
  // Without analyses the lighting list stays empty, and the other adjustments are still collected.
  if (const ProductionAnalyses* analyses = service.analyses()) lighting = analyses->read_current_material_lighting(line);
  return collect_line_recipe_adjustments(line, lighting);
}

std::optional<std::string> json_file_stem(const std::filesystem::path& path) {
  // The comparison is case-sensitive and removes only the last extension: "a.b.json" gives "a.b",
  // while "a.JSON" gives none. A file named just ".json" has no extension by the standard
  // library's rules and is skipped too.
  if (common::path_to_utf8(path.extension()) != ".json") return std::nullopt;
  std::string stem = common::path_to_utf8(path.stem());
  if (!common::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::vector<std::string> list_run_file_stems(const std::filesystem::path& runs_folder) {
  std::vector<std::string> stems;
  auto listed = common::list_directory(runs_folder);
  if (!listed) return stems;
  for (const common::DirectoryEntry& entry : *listed) {
    // Names alone are examined and no document is opened, so a stem in the result does not mean
    // that its document can be read.
    if (auto stem = json_file_stem(runs_folder / common::path_from_utf8(entry.name))) stems.push_back(std::move(*stem));
  }
  return stems;
}

}  // namespace kiv::orchestrator
