// The production line document: one `ProductionRun` per line, the whole
// state of the line, stored as one pretty JSON file in the run store.
//
// Writing (object form, keys in field order): the keys up to
// "snapshotSelection" always, optional ones as null; "snapshotSources",
// "snapshotOptimizer", "ftPrePatchSnapshot", "recipeAdjustments",
// "observedAt", "editorClose" and "optimizer" only when present; the lists
// "revisions", "sdkFixesApplied", "fitChanges", "appliedFits",
// "recipeMaterials", "recipeDifferences" and the maps "materialChoices",
// "recipeMaterialSources" only when not empty; "recipeId" (null when none),
// "packagePins", "recipeSourceHashes", "result", "error" and "recovery"
// always. Maps are byte-ordered.
//
// Reading: the object form needs "schemaVersion", "runId", "phase",
// "taskId", "editor", "projectRoot", "choices", "sources", "prefabs",
// "projectFingerprint", "unityFingerprint", "steps" and "result" (null
// allowed); every other key takes its empty value when missing, optional
// ones also from null. Unknown keys are skipped, a known key given twice is
// refused. The array form holds the forty values in field order; positions
// 15, 16 and 35 to 37 must be present (null allowed where the value is
// optional), the other optional positions take their defaults when the
// array ends before them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/codec.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/fits/fit_records.hpp"
#include "orchestrator/yox_production/jobs/editor_close_result.hpp"
#include "orchestrator/yox_production/lines/line_records.hpp"
#include "orchestrator/yox_production/lines/prefab_candidate.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"
#include "orchestrator/yox_production/revisions/revision_records.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_plans.hpp"

namespace kiv::orchestrator {

struct ProductionRun {
  std::string schema_version;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::uint64_t revision = 0;
  std::string run_id;
  std::string phase;
  std::string task_id;
  ProductionEditor editor;
  std::string project_root;
  std::vector<SourceChoice> choices;
  std::vector<PreparedSource> sources;
  std::vector<PrefabCandidate> prefabs;
  std::string project_fingerprint;
  std::string unity_fingerprint;
  std::vector<ProductionStep> steps;
  std::optional<AssemblySelection> selection;
  std::optional<std::string> confirmed_digest;
  std::optional<std::string> snapshot_id;
  std::optional<AssemblySelection> snapshot_selection;
  std::optional<SourceSnapshot> snapshot_sources;
  std::optional<OptimizerState> snapshot_optimizer;
  std::optional<std::string> ft_pre_patch_snapshot;
  std::vector<ProductionRevision> revisions;
  std::vector<std::string> sdk_fixes_applied;
  std::optional<RecipeAdjustments> recipe_adjustments;
  std::vector<GarmentFitChanges> fit_changes;
  std::vector<AppliedFit> applied_fits;
  std::optional<std::string> observed_at;
  std::optional<std::string> recipe_id;
  TextMap package_pins;
  TextMap recipe_source_hashes;
  std::vector<RecipeMaterialResolution> recipe_materials;
  TextMap material_choices;
  TextMap recipe_material_sources;
  std::vector<RecipeDifference> recipe_differences;
  json::Value result;  // the last result the editor bridge reported; null when none
  std::optional<std::string> error;
  std::optional<std::string> recovery;
  std::optional<EditorCloseResult> editor_close;
  std::optional<OptimizerState> optimizer;

  bool operator==(const ProductionRun&) const = default;
};
KIV_JSON_CODEC(ProductionRun);

// The run document's file text: two-space indented, no line feed after the
// closing brace.
std::string encode_run_document(const ProductionRun& run);

// A run document's text back into the record: one JSON value (white space
// may follow), nesting at most 128 levels with the document's own; the
// message of a failure ends with " at line L column C".
Result<ProductionRun, std::string> decode_run_document(std::string_view text);

// The record as a JSON value: the members, order and omissions of the file.
json::Value run_to_json_value(const ProductionRun& run);

// The compact JSON text of any value: no white space, members in the order
// the value holds them (keys are not sorted), the run document's escapes
// and number forms.
std::string json_compact_bytes(const json::Value& value);

// SHA-256 over `json_compact_bytes(value)`: sensitive to member order, so
// every producer of a digest input builds its objects in a fixed order.
common::Sha256Digest json_digest(const json::Value& value);

// The trimmed copy of a line that the production routes send: "assetPaths"
// of every source, "snapshotSources", "snapshotOptimizer", "appliedFits",
// "observedAt" and every revision's "state" taken out, each removal moving
// the object's last member into the freed place (an order the front end
// sees).
json::Value production_line_snapshot(const ProductionRun& run);

}  // namespace kiv::orchestrator
