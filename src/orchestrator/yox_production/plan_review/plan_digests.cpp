/*
 * Turns a line, a selection and its fits into the inputs and hex digests that plan and restore
 * reviews use. One visitor fixes the names, values and order of the plan members and hands them to
 * callbacks: one caller collects them into a JSON object, the other writes them as compact text
 * into SHA-256. Both have to keep using that visitor, because a member added or moved for just one
 * of them would make the digest disagree with the object. The restore input is built as a whole
 * object first and hashed afterwards.
 */
#include "orchestrator/yox_production/plan_review/plan_digests.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/hash.hpp"
#include "orchestrator/yox_production/fits/plan_fit_helpers.hpp"

namespace kiv::orchestrator {

namespace detail_plan_digests {

// An absent optional becomes an explicit null, so its member stays in the input instead of
// vanishing from the hashed text.
template <class T>
json::Value value_or_null(const std::optional<T>& value) {
  return value ? json::to_value(*value) : json::Value(nullptr);
}

// For an optional string, overload resolution prefers this non-template over the one above, so the
// text becomes a JSON string directly, without the record conversion.
json::Value value_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

template <class T>
json::Value array_of(const std::vector<T>& records) {
  json::Value array = json::Value::array();
  // The value must already be an array here: get_ref throws when the stored type is a different
  // one.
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

namespace detail_plan_digests {

// The members of the plan digest input, in their order: `member(key, value)`
// for each, except the prefabs, given as `elements(key, count, element)`
// with `element(i)` the value of the i-th (so that a writer can convert and
// drop them one at a time: they are most of a line's input).
template <class Member, class Elements>
void visit_plan_digest_input(const ProductionRun& line, const AssemblySelection& selection,
                             const std::vector<AppliedFit>& fits, Member member, Elements elements) {
  member("runId", json::Value(line.run_id));
  member("revision", json::Value(line.revision));
  member("editor", json::to_value(line.editor));
  member("projectRoot", json::Value(line.project_root));
  member("sources", array_of(line.sources));
  // The lambda holds `line` by reference, so a visitor must call `element` during the visit and
  // not keep it for later.
  elements("prefabs", line.prefabs.size(), [&](std::size_t i) { return json::to_value(line.prefabs[i]); });
  member("projectFingerprint", json::Value(line.project_fingerprint));
  member("unityFingerprint", json::Value(line.unity_fingerprint));
  // Taken from the argument and not from the line's stored selection, so the digest follows the
  // choice being reviewed.
  member("selection", json::to_value(selection));
  member("recipeId", value_or_null(line.recipe_id));
  member("recipeSourceHashes", object_of(line.recipe_source_hashes));
  member("packagePins", object_of(line.package_pins));
  member("recipeAdjustments", value_or_null(line.recipe_adjustments));
  member("recipeMaterials", array_of(line.recipe_materials));
  member("materialChoices", object_of(line.material_choices));
  member("recipeMaterialSources", object_of(line.recipe_material_sources));
  member("recipeDifferences", array_of(line.recipe_differences));
  json::Value entries = json::Value::array();
  for (json::Value& entry : plan_fit_entries(fits)) entries.push_back(std::move(entry));
  member("fits", std::move(entries));
}

// The compact text of an object written member by member into SHA-256, a
// piece at a time, as `json::write_compact` writes the whole object.
class CompactObjectDigest {
 public:
  CompactObjectDigest() { text_.reserve(kPiece + kPiece / 4); }

  void key(std::string_view key) {
    // The first key opens the object and later ones are separated by commas: "runId" gives
    // {"runId": and a following "revision" gives ,"revision": in the text.
    text_.push_back(members_++ == 0 ? '{' : ',');
    json::append_string(text_, key);
    text_.push_back(':');
  }
  void value(const json::Value& value) {
    json::append_compact(text_, value);
    // The size is tested only after a whole value, so the buffer can pass 65536 characters, and
    // one very large value can grow it past the 81920 reserved. Where the text is cut does not
    // matter, since SHA-256 depends only on the joined bytes.
    if (text_.size() >= kPiece) flush();
  }
  void raw(char c) { text_.push_back(c); }

  // Call it once, after the last member. With no members `key` has not written the opening brace,
  // so it is added here and the hashed text is {}. The flush passes on whatever is still below the
  // piece size.
  common::Sha256Digest finish() {
    if (members_ == 0) text_.push_back('{');
    text_.push_back('}');
    flush();
    return hasher_.finish();
  }

 private:
  static constexpr std::size_t kPiece = 64 * 1024;
  void flush() {
    hasher_.update(text_);
    text_.clear();
  }

  common::Sha256Hasher hasher_;
  std::string text_;
  std::size_t members_ = 0;
};

}  // namespace detail_plan_digests

json::Value plan_digest_input(const ProductionRun& line, const AssemblySelection& selection,
                              const std::vector<AppliedFit>& fits) {
  json::Value input = json::Value::object();
  detail_plan_digests::visit_plan_digest_input(
      line, selection, fits, [&](std::string_view key, json::Value value) { input.emplace(std::string(key), std::move(value)); },
      [&](std::string_view key, std::size_t count, const auto& element) {
        json::Value array = json::Value::array();
        array.get_ref<json::Value::array_t&>().reserve(count);
        for (std::size_t i = 0; i < count; ++i) array.push_back(element(i));
        input.emplace(std::string(key), std::move(array));
      });
  return input;
}

std::string compute_plan_digest(const ProductionRun& line, const AssemblySelection& selection,
                                const std::vector<AppliedFit>& fits) {
  detail_plan_digests::CompactObjectDigest digest;
  detail_plan_digests::visit_plan_digest_input(
      line, selection, fits,
      [&](std::string_view key, const json::Value& value) {
        digest.key(key);
        digest.value(value);
      },
      [&](std::string_view key, std::size_t count, const auto& element) {
        digest.key(key);
        // The brackets and commas are written by hand because the elements arrive one at a time.
        // No prefabs give [], two give [a,b], and `value` may flush between elements without
        // changing the digest.
        digest.raw('[');
        for (std::size_t i = 0; i < count; ++i) {
          if (i != 0) digest.raw(',');
          digest.value(element(i));
        }
        digest.raw(']');
      });
  return common::to_hex_lower(digest.finish());
}

std::string_view restore_target_word(RestoreTarget target) {
  return target == RestoreTarget::PreCreatorPatch ? "pre_creator_patch" : "restore_point";
}

json::Value restore_plan_digest_input(const ProductionRun& line, std::string_view current_fingerprint,
                                      RestoreTarget target) {
  using namespace detail_plan_digests;
  const bool pre_patch = target == RestoreTarget::PreCreatorPatch;
  json::Value input = json::Value::object();
  input.emplace("operation", "restore");
  // Keeps the two kinds of restore apart: even if both had the same snapshot and selection, their
  // digests would differ by this word.
  input.emplace("target", std::string(restore_target_word(target)));
  input.emplace("runId", line.run_id);
  input.emplace("revision", line.revision);
  input.emplace("editor", json::to_value(line.editor));
  input.emplace("projectRoot", line.project_root);
  // Snapshot and selection have to be switched together, or the digest would pair one state's
  // snapshot with the other state's selection.
  input.emplace("snapshotId", value_or_null(pre_patch ? line.ft_pre_patch_snapshot : line.snapshot_id));
  input.emplace("snapshotSelection", value_or_null(pre_patch ? line.selection : line.snapshot_selection));
  // Ties the digest to the project as it is now: a different fingerprint at confirmation gives a
  // different digest from the reviewed one.
  input.emplace("currentFingerprint", std::string(current_fingerprint));
  return input;
}

std::string compute_restore_plan_digest(const ProductionRun& line, std::string_view current_fingerprint,
                                        RestoreTarget target) {
  return common::to_hex_lower(json_digest(restore_plan_digest_input(line, current_fingerprint, target)));
}

}  // namespace kiv::orchestrator
