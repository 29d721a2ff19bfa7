/*
 * Describes a restore before it happens, without writing to the line. Both reviews read the run,
 * refuse a phase that does not allow a restore, compare the work project's fingerprint and hand
 * the current fingerprint to a plan digest. Going back to a version has further gates, for
 * packages, manual face tracking and texture settings, which must pass before the replay plan is
 * built and turned into step entries. Going back to the snapshot needs no replay plan, so it skips
 * those gates and can offer a second target.
 */
#include "orchestrator/yox_production/revisions/restore_review.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/lines/production_run.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_neighbours.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/revisions/line_revisions.hpp"
#include "orchestrator/yox_production/revisions/revision_replay.hpp"
#include "orchestrator/yox_production/steps/project_drift_gate.hpp"
#include "orchestrator/yox_production/steps/step_helpers.hpp"
#include "orchestrator/yox_production/texture_memory/texture_memory.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"

namespace kiv::orchestrator {

namespace detail_restore_review {

AppErrorV1 unsettled_line_error() {
  return new_yox_production_error("inspect_required", "Reinspect interrupted work before reviewing a restore.");
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Keeps sourceId, fitId and name in every entry. A fit without an id or name shows null there, so
// a reader never has to test for a missing key.
json::Value fit_entries(const std::vector<AppliedFit>& fits) {
  json::Value entries = json::Value::array();
  for (const AppliedFit& fit : fits) {
    json::Value entry = json::Value::object();
    entry["sourceId"] = fit.source_id;
    entry["fitId"] = optional_text(fit.fit_id);
    entry["name"] = optional_text(fit.name);
    entries.push_back(std::move(entry));
  }
  return entries;
}

json::Value replay_step(std::string_view key, bool skipped) {
  json::Value step = json::Value::object();
  step["key"] = std::string(key);
  step["skipped"] = skipped;
  return step;
}

// Turns the plan into five entries in fixed order. A step with nothing to do stays in the list
// with "skipped" true instead of being left out.
json::Value replay_steps(const RevisionReplayPlan& plan, const RevisionState& state) {
  json::Value steps = json::Value::array();
  steps.push_back(replay_step("materials", !plan.materials));
  // A rebuild counts as assembly work on its own: assembly false with rebuild true, which the plan
  // yields when the version has no outfits but the scene does, gives skipped false and rebuild
  // true.
  json::Value assembly = replay_step("assembly", !plan.assembly && !plan.rebuild);
  assembly["rebuild"] = plan.rebuild;
  steps.push_back(std::move(assembly));
  json::Value lighting = replay_step("lighting", plan.lighting.empty());
  json::Value materials = json::Value::array();
  for (const MaterialLighting& entry : plan.lighting) materials.push_back(json::to_value(entry));
  lighting["materials"] = std::move(materials);
  steps.push_back(std::move(lighting));
  json::Value sdk_fix = replay_step("sdk_fix", plan.sdk_fixes.empty());
  sdk_fix["fixes"] = json::Value(plan.sdk_fixes);
  steps.push_back(std::move(sdk_fix));
  json::Value optimizer = replay_step("optimizer", plan.optimizer == OptimizerAction::Unchanged);
  // This is the flag recorded in the version, not the planned action, so it is filled in even when
  // the step is skipped.
  optimizer["enabled"] = state.optimizer;
  steps.push_back(std::move(optimizer));
  return steps;
}

// If the recipe services cannot be obtained, the caller gets that error and not a false that would
// read as "no manual replay needed".
Result<bool, AppErrorV1> line_requires_manual_replay(const ProductionService& service, const ProductionRun& line) {
  KIV_TRY(const RecipeServices* recipes, require_recipe_services(service));
  return recipes->requires_face_tracking_manual_replay(line);
}

}  // namespace detail_restore_review

// The match is exact, so an empty or unknown phase text counts as unsettled and the reviews treat
// the line as busy.
bool is_settled_line_phase(std::string_view phase) {
  static constexpr std::array<std::string_view, 5> kSettled = {"ready", "failed", "stopped", "succeeded",
                                                               "cancelled"};
  return std::find(kSettled.begin(), kSettled.end(), phase) != kSettled.end();
}

Result<void, AppErrorV1> check_revision_sources_available(const ProductionService& service,
                                                          const std::vector<RevisionSource>& sources) {
  std::string notes;
  for (const RevisionSource& source : sources) {
    // An adapter error leaves the function here and drops the notes gathered so far. Only an empty
    // digest means that the package has left the library.
    KIV_TRY(std::optional<std::string> digest, service.adapter().hash_local_input_package(source.source_id));
    std::string note;
    if (!digest) {
      note = source.name + " is no longer in the library";
    } else if (*digest != source.sha256) {
      note = source.name + " changed in the library";
    } else {
      continue;
    }
    // The separator goes in front of every note but the first. With A gone and B altered, the text
    // is "A is no longer in the library, B changed in the library".
    if (!notes.empty()) notes += ", ";
    notes += note;
  }
  if (notes.empty()) return ok;
  return Err(new_yox_production_error("revision_source_missing",
                                      "This version's original packages are unavailable: " + notes +
                                          ". Supply these exact original packages in the library, then retry."));
}

bool work_project_changed_since_check(const ProductionService& service, const ProductionRun& line) {
  const ProductionStepRunners* steps = service.steps();
  // Without step runners nothing can be compared, so the answer leans towards "changed" and the
  // user sees the warning instead of silence.
  if (steps == nullptr) return true;
  auto comparison = steps->compare_work_project_fingerprint(service, line);
  return !comparison || !comparison->equal;
}

Result<json::Value, AppErrorV1> review_line_restore(const ProductionService& service, std::string_view run_id,
                                                    std::string_view revision_id) {
  namespace d = detail_restore_review;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  // Interrupted work is refused here, whereas build_restore_review lets it through.
  if (!is_settled_line_phase(line.phase)) return Err(d::unsettled_line_error());
  const auto found = std::find_if(line.revisions.begin(), line.revisions.end(),
                                  [&](const ProductionRevision& revision) { return revision.id == revision_id; });
  // The list of revisions is bounded, so an id the user saw earlier may have dropped out of it
  // since.
  if (found == line.revisions.end()) {
    return Err(new_yox_production_error(
        "revision_missing", "This version record is no longer retained. Review the line's current versions."));
  }
  const ProductionRevision& revision = *found;
  KIV_TRY_VOID(check_revision_sources_available(service, revision.state.sources));
  KIV_TRY(bool manual, d::line_requires_manual_replay(service, line));
  if (manual) return Err(face_tracking_manual_replay_error());
  // The check above asks about the line as it stands now, this one about the recorded version.
  // Either of them alone rules out a replay.
  if (revision.state.face_tracking_manual) {
    return Err(new_yox_production_error("face_tracking_manual_replay",
                                        "This version contains an opaque creator patch and requires manual replay."));
  }
  // Missing settings become null, the same value a version holds when it recorded none, so the two
  // sides can be compared directly.
  const json::Value current_textures = read_texture_import_settings_from_facts(line).value_or(json::Value(nullptr));
  if (texture_settings_changed(revision.state.texture_memory, current_textures)) {
    return Err(new_yox_production_error("texture_manual_replay",
                                        "Texture import settings differ from this version. Use the retained full "
                                        "restore point; version replay does not yet reproduce texture tuning."));
  }
  // This comparison only decides the warning and turns a failure into true. The one below must
  // succeed, because its current fingerprint goes into the digest; if it fails, no review is
  // returned.
  const bool changed = work_project_changed_since_check(service, line);
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(FingerprintComparison comparison, steps->compare_work_project_fingerprint(service, line));
  const RevisionReplayPlan plan = build_revision_replay_plan(line, revision);
  KIV_TRY(std::string digest, compute_revision_restore_digest(line, revision, comparison.current));

  json::Value review = json::Value::object();
  review["schemaVersion"] = "0.1";
  review["runId"] = line.run_id;
  review["revisionId"] = revision.id;
  review["planDigest"] = std::move(digest);
  review["before"] = std::string(to_string(revision.before));
  review["takenAt"] = revision.taken_at;
  review["summary"] = json::to_value(revision.summary);
  // Comes from the comparison just made, not from the revision's own edited_in_unity, which
  // belongs to the stored record.
  review["editedInUnity"] = changed;
  review["fits"] = d::fit_entries(revision.state.fits);
  review["warning"] = changed ? json::Value(std::string(kRestoreEditedWarning)) : json::Value(nullptr);
  review["steps"] = d::replay_steps(plan, revision.state);
  return review;
}

Result<json::Value, AppErrorV1> build_restore_review(const ProductionService& service, std::string_view run_id) {
  namespace d = detail_restore_review;
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  // A phase outside the settled ones is still accepted when the line shows interrupted work, so
  // such a line can go back to its snapshot even though version restores are closed to it.
  if (!is_settled_line_phase(line.phase) && !line_shows_interrupted_work(line)) {
    return Err(d::unsettled_line_error());
  }
  // Must come before the uses of *line.snapshot_id below, which would be undefined on an empty
  // optional.
  if (!line.snapshot_id) {
    return Err(new_yox_production_error("snapshot_missing", "This project has no retained restore point."));
  }
  KIV_TRY(const ProductionStepRunners* steps, require_production_steps(service));
  KIV_TRY(FingerprintComparison comparison, steps->compare_work_project_fingerprint(service, line));

  json::Value review = json::Value::object();
  review["schemaVersion"] = "0.1";
  review["runId"] = line.run_id;
  review["planDigest"] = compute_restore_plan_digest(line, comparison.current, RestoreTarget::RestorePoint);
  review["snapshotId"] = *line.snapshot_id;
  review["projectRoot"] = line.project_root;
  review["currentChanged"] = !comparison.equal;
  review["preserveCurrent"] = true;
  // A pre-patch target is offered only if it leads somewhere else. With snapshot "s1" and
  // pre-patch "s1" the key is left out and the recipe services are not asked; with pre-patch "s0"
  // it appears if the line needs manual replay. It carries its own digest, computed for the
  // PreCreatorPatch target, so the two choices are confirmed separately.
  if (line.ft_pre_patch_snapshot && *line.ft_pre_patch_snapshot != *line.snapshot_id) {
    KIV_TRY(bool manual, d::line_requires_manual_replay(service, line));
    if (manual) {
      json::Value pre_patch = json::Value::object();
      pre_patch["snapshotId"] = *line.ft_pre_patch_snapshot;
      pre_patch["planDigest"] = compute_restore_plan_digest(line, comparison.current, RestoreTarget::PreCreatorPatch);
      review["prePatch"] = std::move(pre_patch);
    }
  }
  return review;
}

}  // namespace kiv::orchestrator
