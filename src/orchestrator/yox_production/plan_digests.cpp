/*
 * Builds the JSON that stands for a plan and hashes it, so that a confirmation can be tied to
 * exactly what was shown. Assembly plans and restore plans each have an input builder and a thin
 * function that turns its result into lower-case hex. Both builders write every key each time,
 * with null for an absent value, so any change to a key or to how a value is written changes the
 * digests.
 */
#include "orchestrator/yox_production/plan_digests.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/plan_fit_helpers.hpp"

namespace kiv::orchestrator {

namespace detail_plan_digests {

// Absent and empty stay distinct: no value gives null, while an empty text gives "". The overload
// below is chosen for text, since a plain function wins over a template that fits equally well.
template <class T>
json::Value value_or_null(const std::optional<T>& value) {
  return value ? json::to_value(*value) : json::Value(nullptr);
}

json::Value value_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

template <class T>
json::Value array_of(const std::vector<T>& records) {
  json::Value array = json::Value::array();
  // `reserve` is reached through the underlying array type; it saves regrowth and does not affect
  // the content.
  array.get_ref<json::Value::array_t&>().reserve(records.size());
  for (const T& record : records) array.push_back(json::to_value(record));
  return array;
}

// The map's members in its (ascending) key order; {} when empty.
json::Value object_of(const TextMap& map) {
  json::Value object = json::Value::object();
  for (const auto& [key, value] : map) object.emplace(key, value);
  return object;
}

}  // namespace detail_plan_digests

// Selection and fits are parameters and are not read from the line, so a proposed assembly can be
// digested before it is recorded there.
json::Value plan_digest_input(const ProductionRun& line, const AssemblySelection& selection,
                              const std::vector<AppliedFit>& fits) {
  using namespace detail_plan_digests;
  json::Value input = json::Value::object();
  input.emplace("runId", line.run_id);
  input.emplace("revision", line.revision);
  input.emplace("editor", json::to_value(line.editor));
  input.emplace("projectRoot", line.project_root);
  input.emplace("sources", array_of(line.sources));
  input.emplace("prefabs", array_of(line.prefabs));
  input.emplace("projectFingerprint", line.project_fingerprint);
  input.emplace("unityFingerprint", line.unity_fingerprint);
  input.emplace("selection", json::to_value(selection));
  input.emplace("recipeId", value_or_null(line.recipe_id));
  input.emplace("recipeSourceHashes", object_of(line.recipe_source_hashes));
  input.emplace("packagePins", object_of(line.package_pins));
  input.emplace("recipeAdjustments", value_or_null(line.recipe_adjustments));
  input.emplace("recipeMaterials", array_of(line.recipe_materials));
  input.emplace("materialChoices", object_of(line.material_choices));
  input.emplace("recipeMaterialSources", object_of(line.recipe_material_sources));
  input.emplace("recipeDifferences", array_of(line.recipe_differences));
  json::Value entries = json::Value::array();
  // The loop binds by reference to the temporary list, which lives until the loop ends, so its
  // entries can be moved out.
  for (json::Value& entry : plan_fit_entries(fits)) entries.push_back(std::move(entry));
  input.emplace("fits", std::move(entries));
  return input;
}

std::string compute_plan_digest(const ProductionRun& line, const AssemblySelection& selection,
                                const std::vector<AppliedFit>& fits) {
  return common::to_hex_lower(json_digest(plan_digest_input(line, selection, fits)));
}

std::string_view restore_target_word(RestoreTarget target) {
  return target == RestoreTarget::PreCreatorPatch ? "pre_creator_patch" : "restore_point";
}

json::Value restore_plan_digest_input(const ProductionRun& line, std::string_view current_fingerprint,
                                      RestoreTarget target) {
  using namespace detail_plan_digests;
  // The target switches the snapshot and the selection together. Before a creator patch these are
  // `ft_pre_patch_snapshot` and the line's present selection; for a restore point, `snapshot_id`
  // and `snapshot_selection`. Mixing the pairs would bind a confirmation to a selection that does
  // not belong to the snapshot.
  const bool pre_patch = target == RestoreTarget::PreCreatorPatch;
  json::Value input = json::Value::object();
  input.emplace("operation", "restore");
  input.emplace("target", std::string(restore_target_word(target)));
  input.emplace("runId", line.run_id);
  input.emplace("revision", line.revision);
  input.emplace("editor", json::to_value(line.editor));
  input.emplace("projectRoot", line.project_root);
  input.emplace("snapshotId", value_or_null(pre_patch ? line.ft_pre_patch_snapshot : line.snapshot_id));
  input.emplace("snapshotSelection", value_or_null(pre_patch ? line.selection : line.snapshot_selection));
  // The fingerprint comes from the caller, not from the line's record, so a different one gives a
  // different digest even at the same revision.
  input.emplace("currentFingerprint", std::string(current_fingerprint));
  return input;
}

std::string compute_restore_plan_digest(const ProductionRun& line, std::string_view current_fingerprint,
                                        RestoreTarget target) {
  return common::to_hex_lower(json_digest(restore_plan_digest_input(line, current_fingerprint, target)));
}

}  // namespace kiv::orchestrator
