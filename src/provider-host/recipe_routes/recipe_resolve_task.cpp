/*
 * Resolves a stored recipe's assets to copies in the library and publishes a plan with status
 * "draft". The assets go first: their resolutions are collected by asset id, and missing ones get
 * an evidence record. The recipe's relations are then turned into jobs by looking their assets up
 * in that collection, so it must be complete before the plan is built. A failed library read or
 * plan write ends the task with an error, whereas a missing asset only causes the relations that
 * use it to be skipped and listed.
 */
#include "provider-host/recipe_routes/recipe_resolve_task.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "orchestrator/records/production_evidence.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/time/time_ordered_uuid.hpp"
#include "provider-host/plan_routes/route_helpers.hpp"
#include "zov-store/managed_library_files.hpp"

namespace kiv::provider_host {

namespace detail_recipe_resolve_task {

using orchestrator::AppErrorV1;
using orchestrator::ErrorCategory;

// Forwards the reads to the store, so the task depends on the interface alone. The store must not
// be null, as the reads dereference it.
class DatabaseResolveLibrary final : public RecipeResolveLibrary {
 public:
  explicit DatabaseResolveLibrary(std::shared_ptr<zov_store::ZovStore> store) : store_(std::move(store)) {}
  zov_store::ZovResult<std::optional<zov_store::ArtifactMode>> read_default_artifact_mode() const override {
    return zov_store::read_warehouse_default_artifact_mode(*store_);
  }
  zov_store::ZovResult<std::optional<zov_store::WarehouseEntryDetail>> read_item_detail(
      std::string_view warehouse_item_id, zov_store::ArtifactMode fallback) const override {
    return zov_store::read_warehouse_item_detail(*store_, warehouse_item_id, fallback);
  }
  zov_store::ZovResult<bool> is_generated_copy_superseded(std::string_view warehouse_item_id,
                                                          std::string_view artifact_sha256) const override {
    return zov_store::has_superseded_generated_copy(*store_, warehouse_item_id, artifact_sha256);
  }

 private:
  std::shared_ptr<zov_store::ZovStore> store_;
};

// The member `key` of `value` when both are what they should be.
const json::Value* resolve_member(const json::Value& value, const char* key) {
  // Tests for an object first, so callers can chain lookups through values of any form. The
  // pointer leads into `value` and holds only as long as that is unchanged.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A member of the wrong type counts as absent: with {"role": 5} and the fallback "original", the
// answer is "original".
std::string resolve_text_or(const json::Value& value, const char* key, std::string_view fallback) {
  const json::Value* member = resolve_member(value, key);
  if (member != nullptr && member->is_string()) return member->get<std::string>();
  return std::string(fallback);
}

// The collection is a sequence of pairs searched from the front. The pointer may dangle once
// `put_resolution` adds an entry.
const json::Value* find_resolution(const RecipeResolutionMap& map, std::string_view asset_id) {
  for (const auto& [id, resolution] : map) {
    if (id == asset_id) return &resolution;
  }
  return nullptr;
}

// Keeps one entry per asset id. If two assets share an id, the later resolution replaces the
// earlier one in its place.
void put_resolution(RecipeResolutionMap& map, std::string asset_id, json::Value resolution) {
  for (auto& [id, existing] : map) {
    if (id == asset_id) {
      existing = std::move(resolution);
      return;
    }
  }
  map.emplace_back(std::move(asset_id), std::move(resolution));
}

// The first instance whose "id" is the text `instance_id`.
const json::Value* find_instance(const json::Value& recipe, std::string_view instance_id) {
  const json::Value* instances = resolve_member(recipe, "instances");
  if (instances == nullptr || !instances->is_array()) return nullptr;
  for (const auto& instance : *instances) {
    const json::Value* id = resolve_member(instance, "id");
    // The type is tested first because `get_ref` throws on a value that is not text.
    if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == instance_id) return &instance;
  }
  return nullptr;
}

// An absent member leaves `into` as it was, while a member that is present but null is copied as
// null.
void copy_member_if_present(const json::Value& from, const char* key, json::Value& into) {
  if (const json::Value* member = resolve_member(from, key)) into[key] = *member;
}

AppErrorV1 resolve_error(std::string code, ErrorCategory category, std::string message_key,
                         std::string_view correlation_id) {
  return orchestrator::new_app_error(std::move(code), category, std::move(message_key), std::string(correlation_id));
}

// The category is fixed to internal, which suits the store failures it is used for.
AppErrorV1 resolve_error_with_detail(std::string code, std::string message_key, std::string_view correlation_id,
                                     std::string detail) {
  return orchestrator::app_error_with_param(
      resolve_error(std::move(code), ErrorCategory::Internal, std::move(message_key), correlation_id), "detail",
      orchestrator::ParamValue(std::move(detail)));
}

// The recipe store's clock, or the system's when the store has none.
std::string resolve_now(const orchestrator::StoredRecipeStore& store) {
  return store.now ? store.now() : orchestrator::make_system_clock()->format_now_rfc3339_millis();
}

// State gathered over the assets of one task run. It is created with a braced list, so the order
// of the fields matters to `run_recipe_resolve_task`.
struct AssetRun {
  // Only a reference, so the inputs must outlive the run.
  const RecipeResolveInputs& inputs;
  std::string local_resolution_id;
  zov_store::ArtifactMode default_mode;
  // Read by the plan builder once the assets are done.
  RecipeResolutionMap resolutions;
  // Ids of the records actually written; the answer's "missingCount" is the length of this list.
  std::vector<std::string> evidence_ids;

  // Writes the evidence record of a missing asset and answers its id; a
  // failed write is not counted but the id is still named.
  std::string record_missing(std::string subject_ref, std::string detail) {
    orchestrator::ProductionEvidenceV01 record;
    record.schema_version = "0.1";
    record.evidence_id = orchestrator::make_time_ordered_uuid_text();
    record.kind = orchestrator::ProductionEvidenceKind::MissingAsset;
    record.subject.ref = std::move(subject_ref);
    record.observed_at = resolve_now(*inputs.recipes);
    record.detail = std::move(detail);
    // The plan carries the same id, which links the evidence to the plan made in the same run.
    record.source_ref.local_resolution_id = local_resolution_id;
    if (orchestrator::store_production_evidence(inputs.evidence_folder, record)) {
      evidence_ids.push_back(record.evidence_id);
    }
    return record.evidence_id;
  }

  // Marks the asset with "missing": true, which the plan builder looks for. The item id is a JSON
  // value so that an asset without a library item can pass null.
  static json::Value missing_resolution(std::string source_kind, json::Value item_id, std::string evidence_id) {
    json::Value out = json::Value::object();
    out["sourceKind"] = std::move(source_kind);
    out["artifactSha256"] = nullptr;
    out["warehouseItemId"] = std::move(item_id);
    out["fallbackUsed"] = false;
    out["missing"] = true;
    out["evidenceId"] = std::move(evidence_id);
    return out;
  }

  // Fails only when the library cannot be read. An unknown item, or one without a usable copy, is
  // recorded as missing and counts as success, so the remaining assets are still resolved.
  Result<void, AppErrorV1> resolve_warehouse_asset(const std::string& asset_id, const json::Value& source_ref,
                                                   const std::string& item_id) {
    auto detail = inputs.library->read_item_detail(item_id, default_mode);
    // A failed read is an error; a read that found no such item gives an empty optional and is
    // handled as missing below.
    if (!detail) return Err(warehouse_store_failed_error(inputs.correlation_id, detail.error()));
    const zov_store::WarehouseArtifactFact* chosen = nullptr;
    bool fallback_used = false;
    if (detail->has_value()) {
      const auto& item = **detail;
      const zov_store::WarehouseArtifactFact* original = nullptr;
      const zov_store::WarehouseArtifactFact* generated = nullptr;
      for (const auto& copy : item.artifacts) {
        // The original copy stands in whatever its inspection said.
        if (copy.role == zov_store::CopyRole::Original) {
          original = &copy;
          break;
        }
      }
      for (const auto& copy : item.artifacts) {
        // A generated copy must be clean and not superseded, and the first such copy is taken. The
        // cheap tests come first, so the library is asked only about copies that could be used.
        if (copy.role != zov_store::CopyRole::GeneratedVpm || copy.state != zov_store::ArtifactState::Clean) continue;
        auto superseded = inputs.library->is_generated_copy_superseded(item_id, copy.artifact_sha256);
        if (!superseded) return Err(warehouse_store_failed_error(inputs.correlation_id, superseded.error()));
        if (!*superseded) {
          generated = &copy;
          break;
        }
      }
      // The item's own mode wins over the default. In GenerateVpm mode an item with only an
      // original gets that original with `fallback_used` true. In the other mode there is no
      // fallback: an item with only a generated copy counts as missing.
      const zov_store::ArtifactMode mode = item.artifact_mode.value_or(default_mode);
      if (mode == zov_store::ArtifactMode::GenerateVpm) {
        chosen = generated != nullptr ? generated : original;
        fallback_used = generated == nullptr && original != nullptr;
      } else {
        chosen = original;
      }
    }
    // Reached both for an unknown item and for an item without a suitable copy; the evidence text
    // covers the two cases.
    if (chosen == nullptr) {
      std::string evidence_id = record_missing("warehouse:" + item_id,
                                               "Local Resolution found no entry or no clean artifact for this asset");
      put_resolution(resolutions, asset_id,
                     missing_resolution(resolve_text_or(source_ref, "role", "original"), item_id,
                                        std::move(evidence_id)));
      return ok;
    }
    // Has no "missing" member, and the plan builder takes its absence to mean that the asset was
    // found.
    json::Value found = json::Value::object();
    found["sourceKind"] = chosen->role == zov_store::CopyRole::GeneratedVpm ? "generated_vpm" : "original";
    found["artifactSha256"] = chosen->artifact_sha256;
    found["warehouseItemId"] = item_id;
    found["fallbackUsed"] = fallback_used;
    put_resolution(resolutions, asset_id, std::move(found));
    return ok;
  }

  // An asset without "sourceRef" gets neither a resolution nor evidence, so relations that use it
  // are skipped later. A "sourceRef" that is null does count as present: it has no members, so it
  // ends as "provider:unknown:unknown" with evidence.
  Result<void, AppErrorV1> resolve_asset(const json::Value& asset) {
    const std::string asset_id = resolve_text_or(asset, "id", "");
    const json::Value* source_ref = resolve_member(asset, "sourceRef");
    if (source_ref == nullptr) return ok;
    // A text item id decides for the library, even if a provider is named too. An item id of
    // another type is passed over and the asset is treated as coming from a provider.
    const json::Value* item_id = resolve_member(*source_ref, "warehouseItemId");
    if (item_id != nullptr && item_id->is_string()) {
      return resolve_warehouse_asset(asset_id, *source_ref, item_id->get<std::string>());
    }
    // Imports from providers are not recorded on this machine: always missing.
    const std::string provider = resolve_text_or(*source_ref, "provider", "unknown");
    const std::string product = resolve_text_or(*source_ref, "productId", "unknown");
    std::string evidence_id = record_missing("provider:" + provider + ":" + product,
                                             "provider-sourced asset has no import record on this machine");
    put_resolution(resolutions, asset_id, missing_resolution("original", nullptr, std::move(evidence_id)));
    return ok;
  }
};

// Builds the job for one relation whose asset was resolved. Kinds not named below get only the
// asset id and its resolution as input.
json::Value resolved_job(const json::Value& relation, const json::Value* instance, const std::string& kind,
                         const std::string& asset_id, const json::Value& resolution) {
  json::Value input = json::Value::object();
  input["assetId"] = asset_id;
  input["resolvedSource"] = resolution;
  if (kind == "set_object_active" || kind == "exclude_object") {
    for (const char* key : {"selector", "active", "targetInstanceId"}) copy_member_if_present(relation, key, input);
  } else if (kind == "attach_to_bone") {
    copy_member_if_present(relation, "bone", input);
    copy_member_if_present(relation, "localTransform", input);
    // The instance can be null if the resolution was found under the empty asset id, which is
    // where an asset without a text "id" is filed.
    if (instance != nullptr) {
      if (const json::Value* entrypoint = resolve_member(*instance, "entrypoint")) {
        // Moved up from the instance's entrypoint to the top level of the job's input; without it
        // the job has no "selectorId".
        if (const json::Value* selector = resolve_member(*entrypoint, "selectorId")) input["selectorId"] = *selector;
      }
    }
  }
  json::Value job = json::Value::object();
  job["jobId"] = orchestrator::make_time_ordered_uuid_text();
  job["kind"] = kind;
  job["input"] = std::move(input);
  return job;
}

}  // namespace detail_recipe_resolve_task

std::shared_ptr<const RecipeResolveLibrary> recipe_resolve_library_over(std::shared_ptr<zov_store::ZovStore> store) {
  return std::make_shared<const detail_recipe_resolve_task::DatabaseResolveLibrary>(std::move(store));
}

// Leaves the recipe and the resolutions untouched and appends to `skipped` without clearing it.
// New ids are made on each call, so two plans built from the same arguments differ.
json::Value build_resolved_recipe_plan(const json::Value& recipe, const RecipeResolutionMap& resolutions,
                                       std::string_view recipe_id, std::uint64_t recipe_revision,
                                       std::string_view local_resolution_id, std::string_view now,
                                       std::vector<std::string>& skipped) {
  using namespace detail_recipe_resolve_task;
  json::Value jobs = json::Value::array();
  const json::Value* relations = resolve_member(recipe, "relations");
  // A recipe without a relations array still gives a plan, with an empty job list.
  if (relations != nullptr && relations->is_array()) {
    for (const auto& relation : *relations) {
      const std::string kind = resolve_text_or(relation, "kind", "");
      const std::string instance_id = resolve_text_or(relation, "assetInstanceId", "");
      // The lookup goes from relation to instance, from instance to asset id and from there to the
      // resolution. A broken link leaves an empty id or a null pointer, which normally ends in the
      // skip below.
      const json::Value* instance = find_instance(recipe, instance_id);
      const std::string asset_id = instance != nullptr ? resolve_text_or(*instance, "assetId", "") : std::string();
      const json::Value* resolution = find_resolution(resolutions, asset_id);
      const json::Value* missing = resolution != nullptr ? resolve_member(*resolution, "missing") : nullptr;
      // Only the boolean true marks a resolution as missing; any other value leaves it usable.
      if (resolution == nullptr || (missing != nullptr && missing->is_boolean() && missing->get<bool>())) {
        // What is kept is the relation's id, as no job id exists yet. A relation without a text id
        // adds an empty text, so the list still has one entry per skipped relation.
        skipped.push_back(resolve_text_or(relation, "id", ""));
        continue;
      }
      jobs.push_back(resolved_job(relation, instance, kind, asset_id, *resolution));
    }
  }

  // Both members start as null, so the plan has them even when the recipe names no target or its
  // asset has no resolution.
  json::Value target = json::Value::object();
  target["avatarInstanceId"] = nullptr;
  target["resolvedSource"] = nullptr;
  if (const json::Value* recipe_target = resolve_member(recipe, "target")) {
    if (const json::Value* avatar = resolve_member(*recipe_target, "avatarInstanceId")) {
      target["avatarInstanceId"] = *avatar;
      // The avatar's id is copied above whatever its type, but only a text can be looked up among
      // the instances.
      if (avatar->is_string()) {
        if (const json::Value* instance = find_instance(recipe, avatar->get_ref<const std::string&>())) {
          // A resolution marked missing is copied too.
          const json::Value* asset_id = resolve_member(*instance, "assetId");
          if (asset_id != nullptr && asset_id->is_string()) {
            if (const json::Value* found = find_resolution(resolutions, asset_id->get_ref<const std::string&>())) {
              target["resolvedSource"] = *found;
            }
          }
        }
      }
    }
  }

  const std::string plan_id = orchestrator::make_time_ordered_uuid_text();
  const std::string environment_id = orchestrator::make_time_ordered_uuid_text();
  json::Value plan = json::Value::object();
  plan["schemaVersion"] = "0.3";
  plan["planId"] = plan_id;
  const json::Value* stored_id = resolve_member(recipe, "recipeId");
  // The id inside the recipe document wins; the argument is used only when the document has none.
  plan["recipeId"] = stored_id != nullptr ? *stored_id : json::Value(std::string(recipe_id));
  plan["recipeRevision"] = recipe_revision;
  plan["localResolutionId"] = std::string(local_resolution_id);
  plan["environmentId"] = environment_id;
  // Both times are the caller's single `now`, so they are equal.
  plan["createdAt"] = std::string(now);
  plan["approvedAt"] = std::string(now);
  json::Value fingerprint = json::Value::object();
  // A fixed text: no project is read while resolving, so there is no fingerprint to expect yet.
  fingerprint["expectedProjectFingerprint"] = "not_verified_at_resolution";
  plan["fingerprint"] = std::move(fingerprint);
  plan["target"] = std::move(target);
  plan["jobs"] = std::move(jobs);
  plan["status"] = "draft";
  // Must stay the last member set, since the hash is taken from the plan as it stands here. A
  // member added afterwards would not have been part of the hashed value.
  plan["planHash"] = orchestrator::compute_plan_hash(plan);
  return plan;
}

// The plan is published only after all assets have been gone through. Evidence is written along
// the way, so records already stored remain when a later step fails.
Result<json::Value, orchestrator::AppErrorV1> run_recipe_resolve_task(const RecipeResolveInputs& inputs) {
  using namespace detail_recipe_resolve_task;
  auto stored = orchestrator::read_stored_recipe_document(*inputs.recipes, inputs.recipe_id);
  if (!stored) {
    return Err(resolve_error_with_detail("kiv.recipe.store_failed", "errors.recipe.storeFailed",
                                         inputs.correlation_id, stored.error().to_string()));
  }
  // The read itself worked but found no recipe under this id, so this is a validation error and
  // not a store failure.
  if (!stored->has_value()) {
    return Err(resolve_error("kiv.recipe.not_found", ErrorCategory::Validation, "errors.recipe.notFound",
                             inputs.correlation_id));
  }
  const orchestrator::StoredRecipeDocument& document = **stored;

  auto default_mode = inputs.library->read_default_artifact_mode();
  if (!default_mode) return Err(warehouse_store_failed_error(inputs.correlation_id, default_mode.error()));
  // The host's setting is the last resort. If an item has no mode and the library's default is
  // UseOriginalUnitypackage, the original is used even with `default_generate_vpm` true; the flag
  // counts only when the library has no default either.
  const zov_store::ArtifactMode host_mode = inputs.default_generate_vpm ? zov_store::ArtifactMode::GenerateVpm
                                                                        : zov_store::ArtifactMode::UseOriginalUnitypackage;

  AssetRun run{inputs, orchestrator::make_time_ordered_uuid_text(), default_mode->value_or(host_mode), {}, {}};
  const json::Value* assets = resolve_member(document.recipe, "assets");
  if (assets != nullptr && assets->is_array()) {
    for (const auto& asset : *assets) {
      auto resolved = run.resolve_asset(asset);
      // Stops at the first failed library read, before any plan is built.
      if (!resolved) return Err(std::move(resolved).error());
    }
  }

  std::vector<std::string> skipped;
  json::Value plan = build_resolved_recipe_plan(document.recipe, run.resolutions, inputs.recipe_id,
                                                document.revision, run.local_resolution_id, resolve_now(*inputs.recipes),
                                                skipped);
  // The builder makes the plan's id itself, so it is read back here for publishing and for the
  // answer.
  const std::string plan_id = plan["planId"].get<std::string>();
  auto published = orchestrator::publish_approved_plan(*inputs.plans, plan_id, plan);
  // Checked before the answer is built, so a plan id is reported only for a plan whose publishing
  // succeeded.
  if (!published) {
    return Err(resolve_error_with_detail("kiv.plan.store_failed", "errors.plan.storeFailed", inputs.correlation_id,
                                         published.error().text));
  }

  // Missing assets and skipped relations are part of a successful answer, so the caller has to
  // look at these lists to know whether the plan covers the whole recipe.
  json::Value result = json::Value::object();
  result["planId"] = plan_id;
  result["planStatus"] = "draft";
  result["localResolutionId"] = run.local_resolution_id;
  result["missingCount"] = static_cast<std::uint64_t>(run.evidence_ids.size());
  result["evidenceIds"] = run.evidence_ids;
  result["skippedJobIds"] = skipped;
  return result;
}

}  // namespace kiv::provider_host
