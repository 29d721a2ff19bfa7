/*
 * Turns a line's record into its JSON forms and back. One field table drives the pretty file text,
 * the JSON value and the decoding, so a change to it reaches all three. The trimmed copy for the
 * routes starts from the full JSON value and takes members out of it, leaving the record
 * untouched. Digests hash the compact text, not the pretty file text, so the two byte forms are
 * not interchangeable.
 */
#include "orchestrator/yox_production/lines/production_run.hpp"

#include "common/codec_impl.hpp"

namespace kiv::orchestrator {

using json::field;
using json::Unknown;

namespace {

// "selection", "confirmedDigest", "error" and "recovery" are plain optionals:
// missing from an object they read as none, but the array form must hold
// their positions (null for none). The other optionals are defaulted, so
// the array form may end before them.
constexpr auto kProductionRunDesc = json::record<ProductionRun>(
    "ProductionRun", Unknown::Ignore,
    field("schemaVersion", &ProductionRun::schema_version),
    field("createdAt", &ProductionRun::created_at).defaulted(),
    field("completedAt", &ProductionRun::completed_at).defaulted(),
    field("revision", &ProductionRun::revision).defaulted(),
    field("runId", &ProductionRun::run_id),
    field("phase", &ProductionRun::phase),
    field("taskId", &ProductionRun::task_id),
    field("editor", &ProductionRun::editor),
    field("projectRoot", &ProductionRun::project_root),
    field("choices", &ProductionRun::choices),
    field("sources", &ProductionRun::sources),
    field("prefabs", &ProductionRun::prefabs),
    field("projectFingerprint", &ProductionRun::project_fingerprint),
    field("unityFingerprint", &ProductionRun::unity_fingerprint),
    field("steps", &ProductionRun::steps),
    field("selection", &ProductionRun::selection),
    field("confirmedDigest", &ProductionRun::confirmed_digest),
    field("snapshotId", &ProductionRun::snapshot_id).defaulted(),
    field("snapshotSelection", &ProductionRun::snapshot_selection).defaulted(),
    field("snapshotSources", &ProductionRun::snapshot_sources).defaulted().omit_when_absent(),
    field("snapshotOptimizer", &ProductionRun::snapshot_optimizer).defaulted().omit_when_absent(),
    field("ftPrePatchSnapshot", &ProductionRun::ft_pre_patch_snapshot).defaulted().omit_when_absent(),
    field("revisions", &ProductionRun::revisions).defaulted().omit_when_empty(),
    field("sdkFixesApplied", &ProductionRun::sdk_fixes_applied).defaulted().omit_when_empty(),
    field("recipeAdjustments", &ProductionRun::recipe_adjustments).defaulted().omit_when_absent(),
    field("fitChanges", &ProductionRun::fit_changes).defaulted().omit_when_empty(),
    field("appliedFits", &ProductionRun::applied_fits).defaulted().omit_when_empty(),
    field("observedAt", &ProductionRun::observed_at).defaulted().omit_when_absent(),
    field("recipeId", &ProductionRun::recipe_id).defaulted(),
    field("packagePins", &ProductionRun::package_pins).defaulted(),
    field("recipeSourceHashes", &ProductionRun::recipe_source_hashes).defaulted(),
    field("recipeMaterials", &ProductionRun::recipe_materials).defaulted().omit_when_empty(),
    field("materialChoices", &ProductionRun::material_choices).defaulted().omit_when_empty(),
    field("recipeMaterialSources", &ProductionRun::recipe_material_sources).defaulted().omit_when_empty(),
    field("recipeDifferences", &ProductionRun::recipe_differences).defaulted().omit_when_empty(),
    field("result", &ProductionRun::result),
    field("error", &ProductionRun::error),
    field("recovery", &ProductionRun::recovery),
    field("editorClose", &ProductionRun::editor_close).defaulted().omit_when_absent(),
    field("optimizer", &ProductionRun::optimizer).defaulted().omit_when_absent());

}  // namespace

KIV_JSON_RECORD(ProductionRun, kProductionRunDesc)

std::string encode_run_document(const ProductionRun& run) { return json::to_pretty(run); }

// A failure comes back as plain text; load_production_run_file wraps it into an application error.
// Members such as the phase and the run id are plain strings here, so any text is accepted for
// them.
Result<ProductionRun, std::string> decode_run_document(std::string_view text) {
  return json::from_text<ProductionRun>(text);
}

json::Value run_to_json_value(const ProductionRun& run) { return json::to_value(run); }

// The order of the removals shapes the result, since each one moves the last member into the gap.
// From a, b, c, d, taking out a and then b gives d, c; taking out b and then a gives c, d.
// Reordering the steps or the key list below therefore changes the member order that is sent.
json::Value production_line_snapshot(const ProductionRun& run) {
  json::Value line = json::to_value(run);
  // "sources" is written even when the list is empty, so this index finds an existing member and
  // does not insert a null one.
  for (auto& source : line["sources"]) json::swap_remove(source, "assetPaths");
  // These four keys are left out of the encoding when they hold nothing, so some of them may be
  // missing from `line` here.
  for (const char* key : {"snapshotSources", "snapshotOptimizer", "appliedFits", "observedAt"}) {
    json::swap_remove(line, key);
  }
  // "revisions" is missing when the line has none; find leaves it missing, where line["revisions"]
  // would add a null member to the copy.
  if (auto it = line.find("revisions"); it != line.end()) {
    for (auto& revision : *it) json::swap_remove(revision, "state");
  }
  return line;
}

std::string json_compact_bytes(const json::Value& value) {
  std::string out;
  out.reserve(128);
  json::append_compact(out, value);
  return out;
}

// Two values with equal members in a different order give different digests: {"a":1,"b":2} and
// {"b":2,"a":1} hash different bytes.
common::Sha256Digest json_digest(const json::Value& value) { return common::sha256(json_compact_bytes(value)); }

}  // namespace kiv::orchestrator
