// The resolve task over a fake library: which copy each asset resolves to,
// the evidence of missing assets, and the draft plan it publishes.
#include "provider-host/recipe_routes/recipe_resolve_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/fs_safe.hpp"
#include "orchestrator/records/production_evidence.hpp"
#include "support/temp_dir.hpp"

namespace recipe_resolve_task_test {

namespace fs = std::filesystem;
namespace ph = kiv::provider_host;
namespace orch = kiv::orchestrator;
namespace zs = kiv::zov_store;
using kiv::json::Value;

// The result is unwrapped without a check, so the recipe texts below must be well-formed JSON.
Value parse(const std::string& text) { return kiv::json::parse(text).value(); }

// An in-memory library that tests steer through its public fields. The task holds it by shared
// pointer, so a field changed between two runs takes effect in the next run without rebuilding the
// inputs.
class FakeLibrary final : public ph::RecipeResolveLibrary {
 public:
  std::optional<zs::ArtifactMode> default_mode;
  std::map<std::string, zs::WarehouseEntryDetail> items;
  // A marker applies to one digest of one item, so the same digest under another item stays
  // current.
  std::set<std::string> superseded;  // item id + "/" + digest
  bool fail_default = false;
  bool fail_items = false;

  // There are three outcomes to tell apart: a failed read, a successful read with no default set,
  // and a default mode.
  zs::ZovResult<std::optional<zs::ArtifactMode>> read_default_artifact_mode() const override {
    if (fail_default) return kiv::Err(failure());
    return default_mode;
  }
  // An unknown id is a success holding an empty optional, not an error; the task turns the first
  // into a missing asset and the second into a failed run. The effective mode is the item's own if
  // it has one, otherwise the fallback passed in.
  zs::ZovResult<std::optional<zs::WarehouseEntryDetail>> read_item_detail(std::string_view id,
                                                                          zs::ArtifactMode fallback) const override {
    if (fail_items) return kiv::Err(failure());
    const auto it = items.find(std::string(id));
    if (it == items.end()) return std::optional<zs::WarehouseEntryDetail>();
    // Works on a copy, so the effective mode computed for one fallback doesn't stay in the map for
    // a later call with another.
    auto item = it->second;
    item.effective_artifact_mode = item.artifact_mode.value_or(fallback);
    return std::optional<zs::WarehouseEntryDetail>(item);
  }
  zs::ZovResult<bool> is_generated_copy_superseded(std::string_view id, std::string_view digest) const override {
    return superseded.count(std::string(id) + "/" + std::string(digest)) > 0;
  }

  // The detail text is what TaskFailures searches for in the error params, so both must change
  // together.
  static zs::ZovStoreError failure() {
    zs::ZovStoreError error;
    error.detail = "disk I/O error";
    return error;
  }
};

// The digest doubles as the relative path, which saves inventing a path for each copy. Fields not
// set here keep their defaults.
zs::WarehouseArtifactFact copy(zs::CopyRole role, zs::ArtifactState state, const std::string& digest) {
  zs::WarehouseArtifactFact fact;
  fact.relative_path = digest;
  fact.artifact_sha256 = digest;
  fact.role = role;
  fact.state = state;
  return fact;
}

// Holds everything one run needs under one temporary folder. As dir is declared first, it is built
// before the stores that take paths from it and removed after them.
struct Task {
  kiv::test_support::TempDir dir;
  std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>();
  ph::RecipeResolveInputs inputs;

  Task() {
    inputs.library = library;
    // The store's clock gives one fixed time, so tests can compare the plan's createdAt and the
    // evidence's observed_at exactly.
    inputs.recipes = std::make_shared<const orch::StoredRecipeStore>(
        orch::StoredRecipeStore{dir.path() / "recipes", [] { return std::string("2026-02-03T04:05:06.789Z"); }});
    inputs.plans = std::make_shared<const orch::ApprovedPlanStore>(dir.path() / "plans");
    // The folder is only named here, not created, which lets one test check that a run without
    // missing assets leaves it absent.
    inputs.evidence_folder = dir.path() / "evidence";
    inputs.recipe_id = "recipe-1";
    inputs.correlation_id = "corr-9";
  }
  // Saves under the current inputs.recipe_id with base revision 0, so it fits the first save of an
  // id and the stored revision is 1. A failed assertion returns from this helper only; the calling
  // test carries on.
  void store(const std::string& recipe) {
    ASSERT_TRUE(orch::save_stored_recipe_document(*inputs.recipes, inputs.recipe_id, parse(recipe), 0));
  }
  // Reads the plan back from disk by the id in the result. The first value() unwraps the read, the
  // second the plan it found.
  Value plan(const Value& result) {
    return orch::read_approved_plan(*inputs.plans, result["planId"].get<std::string>()).value().value();
  }
};

// The two digests differ only in the last digit, enough to tell from an expected text which copy
// was chosen.
constexpr const char* kOriginal = "sha256:0000000000000000000000000000000000000000000000000000000000000001";
constexpr const char* kGenerated = "sha256:0000000000000000000000000000000000000000000000000000000000000002";

TEST(RecipeResolveTask, TaskFailures) {
  Task t;
  // Nothing has been saved yet, so the valid id "recipe-1" gives not-found.
  auto missing = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.recipe.not_found");
  EXPECT_EQ(missing.error().message_key, "errors.recipe.notFound");
  EXPECT_EQ(missing.error().category, orch::ErrorCategory::Validation);
  EXPECT_EQ(missing.error().correlation_id, "corr-9");
  EXPECT_FALSE(missing.error().recoverable);

  // An id with a space is refused by the store, so it gives a store failure with params and not
  // the not-found answer above.
  t.inputs.recipe_id = "bad id";
  auto refused = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.recipe.store_failed");
  EXPECT_TRUE(refused.error().params.has_value());

  // The id must be valid again before store(), which saves under whatever inputs.recipe_id holds.
  t.inputs.recipe_id = "recipe-1";
  t.store(R"({"assets":[{"id":"a","sourceRef":{"warehouseItemId":"whi-1"}}]})");
  // Both library failures give the same error code, so only one flag is on at a time; otherwise
  // the second check could pass because of the first failure.
  t.library->fail_default = true;
  auto default_failed = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_FALSE(default_failed);
  EXPECT_EQ(default_failed.error().code, "kiv.warehouse.store_failed");
  t.library->fail_default = false;
  t.library->fail_items = true;
  auto item_failed = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_FALSE(item_failed);
  EXPECT_EQ(item_failed.error().code, "kiv.warehouse.store_failed");
  // Only part of the detail is matched, which leaves room for text around the library's own
  // message.
  EXPECT_EQ(std::get<std::string>(item_failed.error().params->at("detail")).find("disk I/O error") != std::string::npos,
            true);
  // A plan folder that cannot be written fails the publication.
  t.library->fail_items = false;
  // A plain file where the plan folder belongs makes the write fail. The library has no items at
  // this point, so "whi-1" merely counts as missing and the run still gets as far as publishing.
  ASSERT_TRUE(kiv::common::write_file_atomic(t.dir.path() / "plans", "not a folder"));
  auto unpublished = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_FALSE(unpublished);
  EXPECT_EQ(unpublished.error().code, "kiv.plan.store_failed");
  EXPECT_EQ(unpublished.error().message_key, "errors.plan.storeFailed");
}

TEST(RecipeResolveTask, CopyChoiceMatrix) {
  using zs::ArtifactMode;
  using zs::ArtifactState;
  using zs::CopyRole;
  // One row sets the copies of a single item and the three places a mode can come from. The first
  // one set wins: the item's mode, then the library default, then the host's choice.
  struct Case {
    const char* name;
    std::vector<zs::WarehouseArtifactFact> copies;
    std::optional<ArtifactMode> item_mode;
    std::optional<ArtifactMode> library_default;
    // Matters only in rows where both item_mode and library_default are empty.
    bool host_generate;
    bool superseded;
    // Points into the strings built below, so those have to be declared before the table and
    // outlive it.
    const char* expected;  // compact resolution
  };
  const auto original = copy(CopyRole::Original, ArtifactState::Clean, kOriginal);
  // Shares its digest with the clean original, so the rejected rows can reuse the same expected
  // texts.
  const auto rejected = copy(CopyRole::Original, ArtifactState::Quarantined, kOriginal);
  const auto generated = copy(CopyRole::GeneratedVpm, ArtifactState::Clean, kGenerated);
  const auto pending = copy(CopyRole::GeneratedVpm, ArtifactState::Pending, kGenerated);
  // fallbackUsed is false when the chosen copy is of the kind the mode asked for.
  const std::string found_generated = std::string(R"({"sourceKind":"generated_vpm","artifactSha256":")") +
                                      kGenerated + R"(","warehouseItemId":"whi-1","fallbackUsed":false})";
  const std::string found_original = std::string(R"({"sourceKind":"original","artifactSha256":")") + kOriginal +
                                     R"(","warehouseItemId":"whi-1","fallbackUsed":false})";
  // The same copy as found_original, but reached in generate mode because no usable generated copy
  // was there; only the flag differs.
  const std::string fallback = std::string(R"({"sourceKind":"original","artifactSha256":")") + kOriginal +
                               R"(","warehouseItemId":"whi-1","fallbackUsed":true})";
  // With no usable copy the digest is null while the item id stays. The kind reads "original" even
  // in generate mode, since this recipe records no role.
  const std::string missing = R"({"sourceKind":"original","artifactSha256":null,"warehouseItemId":"whi-1",)"
                              R"("fallbackUsed":false,"missing":true})";
  // Falling back works in one direction only. Generate mode accepts the original in place of a
  // superseded, pending or absent generated copy, but original mode with just a generated copy is
  // missing. A quarantined original is still picked, in both modes.
  const std::vector<Case> cases = {
      {"generate mode takes the generated copy", {generated, original}, std::nullopt, std::nullopt, true, false,
       found_generated.c_str()},
      {"original mode takes the original copy", {generated, original}, std::nullopt, std::nullopt, false, false,
       found_original.c_str()},
      {"the library default wins over the host", {generated, original}, std::nullopt, ArtifactMode::GenerateVpm,
       false, false, found_generated.c_str()},
      {"the item's mode wins over the default", {generated, original}, ArtifactMode::UseOriginalUnitypackage,
       ArtifactMode::GenerateVpm, true, false, found_original.c_str()},
      {"a superseded generated copy falls back", {generated, original}, std::nullopt, std::nullopt, true, true,
       fallback.c_str()},
      {"an unadmitted generated copy falls back", {pending, original}, std::nullopt, std::nullopt, true, false,
       fallback.c_str()},
      {"a rejected original is still chosen", {rejected}, std::nullopt, std::nullopt, true, false, fallback.c_str()},
      {"a rejected original in original mode", {rejected}, std::nullopt, std::nullopt, false, false,
       found_original.c_str()},
      {"no copies is missing", {}, std::nullopt, std::nullopt, true, false, missing.c_str()},
      {"only a generated copy in original mode", {generated}, std::nullopt, std::nullopt, false, false,
       missing.c_str()},
  };
  // Each row gets its own Task, so no item, marker or plan carries over from the row before.
  for (const auto& c : cases) {
    Task t;
    // The target names an instance of the one asset, so the asset's resolution can be read from
    // the plan's target without any jobs.
    t.store(R"({"assets":[{"id":"a","sourceRef":{"warehouseItemId":"whi-1"}}],)"
            R"("instances":[{"id":"i","assetId":"a"}],"target":{"avatarInstanceId":"i"}})");
    zs::WarehouseEntryDetail item;
    item.warehouse_item_id = "whi-1";
    item.artifacts = c.copies;
    item.artifact_mode = c.item_mode;
    t.library->items["whi-1"] = item;
    t.library->default_mode = c.library_default;
    t.inputs.default_generate_vpm = c.host_generate;
    // The marker is for kGenerated, so it affects the generated copy and never the original.
    if (c.superseded) t.library->superseded.insert(std::string("whi-1/") + kGenerated);
    auto result = ph::run_recipe_resolve_task(t.inputs);
    ASSERT_TRUE(result) << c.name;
    Value resolution = t.plan(*result)["target"]["resolvedSource"];
    // The missing rows carry an evidence id that an expected text can't know in advance. For found
    // copies the member isn't there, and erasing an absent key does nothing.
    resolution.erase("evidenceId");
    EXPECT_EQ(kiv::json::write_compact(resolution), c.expected) << c.name;
  }
}

TEST(RecipeResolveTask, EvidenceOfMissingAssets) {
  Task t;
  // Five ways to have no copy: an item the library doesn't know, a provider product, an empty
  // reference, an item id that isn't text, and no reference at all. Asset "p" has no instance, yet
  // it still gets evidence.
  t.store(R"({"assets":[
      {"id":"w","sourceRef":{"warehouseItemId":"whi-gone","role":"generated_vpm"}},
      {"id":"p","sourceRef":{"provider":"booth","productId":"123"}},
      {"id":"e","sourceRef":{}},
      {"id":"n","sourceRef":{"warehouseItemId":5}},
      {"id":"none"}],
    "instances":[{"id":"iw","assetId":"w"},{"id":"ie","assetId":"e"},{"id":"in","assetId":"n"}],
    "relations":[{"id":"r1","kind":"k","assetInstanceId":"iw"},{"id":"r2","kind":"k","assetInstanceId":"ie"},
                 {"id":"r3","kind":"k","assetInstanceId":"in"}],
    "target":{"avatarInstanceId":"iw"}})");
  auto result = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_TRUE(result);
  // Four of the five assets count; "none", which has no sourceRef, is left out.
  EXPECT_EQ((*result)["missingCount"], 4);
  ASSERT_EQ((*result)["evidenceIds"].size(), 4u);
  // A relation whose asset is missing makes no job, and its own id is listed here instead.
  EXPECT_EQ(kiv::json::write_compact((*result)["skippedJobIds"]), R"(["r1","r2","r3"])");
  // Collected in the order of evidenceIds, which the comparison below shows to be the order of the
  // assets in the recipe.
  std::vector<std::string> refs;
  for (const auto& id : (*result)["evidenceIds"]) {
    auto record = orch::read_production_evidence_by_id(t.inputs.evidence_folder, id.get<std::string>()).value();
    ASSERT_TRUE(record.has_value());
    // The subject is "warehouse:" plus the item id, or "provider:" plus provider and product, with
    // "unknown" for each absent part. The item id 5 isn't text, so asset "n" ends up as
    // "provider:unknown:unknown", the same as the empty reference.
    refs.push_back(record->subject.ref + " | " + record->detail);
    EXPECT_EQ(record->kind, orch::ProductionEvidenceKind::MissingAsset);
    EXPECT_FALSE(record->subject.label.has_value());
    // Ties every record to the run that made it, so evidence of different runs can be told apart.
    EXPECT_EQ(record->source_ref.local_resolution_id, (*result)["localResolutionId"].get<std::string>());
    EXPECT_FALSE(record->source_ref.task_correlation.has_value());
    EXPECT_EQ(record->observed_at, "2026-02-03T04:05:06.789Z");
  }
  const std::vector<std::string> expected = {
      "warehouse:whi-gone | Local Resolution found no entry or no clean artifact for this asset",
      "provider:booth:123 | provider-sourced asset has no import record on this machine",
      "provider:unknown:unknown | provider-sourced asset has no import record on this machine",
      "provider:unknown:unknown | provider-sourced asset has no import record on this machine",
  };
  EXPECT_EQ(refs, expected);
  const Value target = t.plan(*result)["target"];
  EXPECT_EQ(target["resolvedSource"]["sourceKind"], "generated_vpm");  // the recorded role
  // The target uses asset "w", the first in the recipe, so its evidence is the first id.
  EXPECT_EQ(target["resolvedSource"]["evidenceId"], (*result)["evidenceIds"][0]);

  // Evidence that cannot be written: the task still succeeds.
  Task blocked;
  // A plain file at the folder's path blocks every evidence write in this run.
  ASSERT_TRUE(kiv::common::write_file_atomic(blocked.inputs.evidence_folder, "not a folder"));
  blocked.store(R"({"assets":[{"id":"p","sourceRef":{"provider":"booth"}}],"instances":[{"id":"i","assetId":"p"}],
                    "target":{"avatarInstanceId":"i"}})");
  auto still = ph::run_recipe_resolve_task(blocked.inputs);
  ASSERT_TRUE(still);
  // The count follows the evidence written, not the assets found missing: one asset is missing
  // here, yet it is 0 and the id list is empty.
  EXPECT_EQ((*still)["missingCount"], 0);
  EXPECT_TRUE((*still)["evidenceIds"].empty());
  const Value source = blocked.plan(*still)["target"]["resolvedSource"];
  // The plan itself still marks the source as missing and names an evidence id, although no record
  // was written under it. Code that follows this id has to cope with finding nothing.
  EXPECT_EQ(source["missing"], true);
  EXPECT_TRUE(source["evidenceId"].is_string());
  EXPECT_TRUE(source["warehouseItemId"].is_null());
}

TEST(RecipeResolveTask, JobsTargetAndPlan) {
  Task t;
  zs::WarehouseEntryDetail item;
  item.warehouse_item_id = "whi-1";
  item.artifacts = {copy(zs::CopyRole::Original, zs::ArtifactState::Clean, kOriginal)};
  t.library->items["whi-1"] = item;
  // The document's own "recipeId" differs from the id it is saved under, to show which one the
  // plan takes. "dup" appears twice, first as a missing provider asset and then as one the library
  // has. The sixth relation has no id and names an unknown instance; the seventh has no kind.
  t.store(R"({"recipeId":"stored-id","assets":[
      {"id":"dup","sourceRef":{"provider":"booth","productId":"1"}},
      {"id":"a","sourceRef":{"warehouseItemId":"whi-1"}},
      {"id":"dup","sourceRef":{"warehouseItemId":"whi-1"}}],
    "instances":[{"id":"ia","assetId":"a","entrypoint":{"selectorId":"sel"}},{"id":"ib","assetId":"a"},
                 {"id":"id","assetId":"dup"}],
    "relations":[
      {"id":"r1","kind":"set_object_active","assetInstanceId":"ia","selector":{"path":"x"},"active":false,"other":1},
      {"id":"r2","kind":"exclude_object","assetInstanceId":"ia","targetInstanceId":"ib"},
      {"id":"r3","kind":"attach_to_bone","assetInstanceId":"ia","bone":"Head","localTransform":[0,1]},
      {"id":"r4","kind":"attach_to_bone","assetInstanceId":"ib"},
      {"id":"r5","kind":"something_else","assetInstanceId":"id","selector":1},
      {"kind":"set_object_active","assetInstanceId":"nowhere"},
      {"id":"r7","assetInstanceId":"ia"}],
    "target":{"avatarInstanceId":"ia"}})");
  auto result = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_TRUE(result);
  // The skipped relation has no id, so an empty string stands in its place. The relation without a
  // kind isn't skipped.
  EXPECT_EQ(kiv::json::write_compact((*result)["skippedJobIds"]), R"([""])");
  EXPECT_EQ((*result)["planStatus"], "draft");
  const Value plan = t.plan(*result);
  std::string keys;
  for (const auto& [key, value] : plan.items()) keys += key + " ";
  // Pins the order of members as well as their names, with planHash last.
  EXPECT_EQ(keys,
            "schemaVersion planId recipeId recipeRevision localResolutionId environmentId createdAt approvedAt "
            "fingerprint target jobs status planHash ");
  EXPECT_EQ(plan["schemaVersion"], "0.3");
  EXPECT_EQ(plan["planId"], (*result)["planId"]);
  // The id inside the document wins over inputs.recipe_id, which is "recipe-1" here.
  EXPECT_EQ(plan["recipeId"], "stored-id");
  EXPECT_EQ(plan["recipeRevision"], 1);
  EXPECT_EQ(plan["localResolutionId"], (*result)["localResolutionId"]);
  EXPECT_EQ(plan["createdAt"], "2026-02-03T04:05:06.789Z");
  // A draft already has an approvedAt, equal to its creation time, so approval has to be read from
  // "status".
  EXPECT_EQ(plan["approvedAt"], plan["createdAt"]);
  EXPECT_EQ(kiv::json::write_compact(plan["fingerprint"]),
            R"({"expectedProjectFingerprint":"not_verified_at_resolution"})");
  EXPECT_EQ(plan["status"], "draft");
  // The plan passed in already contains planHash and still gives the same value, so the hash
  // leaves its own member out.
  EXPECT_EQ(plan["planHash"], orch::compute_plan_hash(plan));
  Value approved = plan;
  // Status is left out of the hash as well, so a plan keeps its hash when it goes from draft to
  // approved.
  approved["status"] = "approved";
  EXPECT_EQ(orch::compute_plan_hash(approved), plan["planHash"]);

  const std::string src = std::string(R"({"sourceKind":"original","artifactSha256":")") + kOriginal +
                          R"(","warehouseItemId":"whi-1","fallbackUsed":false})";
  // Each entry joins kind and input, in job order, so the comparison below also checks that jobs
  // follow the order of the relations.
  std::vector<std::string> inputs;
  std::set<std::string> job_ids;
  for (const auto& job : plan["jobs"]) {
    inputs.push_back(job["kind"].get<std::string>() + " " + kiv::json::write_compact(job["input"]));
    job_ids.insert(job["jobId"].get<std::string>());
  }
  // Which members are copied depends on the kind. r1 keeps selector and active but drops "other";
  // r3 also gets "sel" from its instance's entrypoint, while r4, with no bone and no entrypoint,
  // has just the two common members. The unknown kind of r5 copies nothing extra, not even its
  // selector.
  const std::vector<std::string> expected = {
      "set_object_active " + std::string(R"({"assetId":"a","resolvedSource":)") + src +
          R"(,"selector":{"path":"x"},"active":false})",
      "exclude_object " + std::string(R"({"assetId":"a","resolvedSource":)") + src + R"(,"targetInstanceId":"ib"})",
      "attach_to_bone " + std::string(R"({"assetId":"a","resolvedSource":)") + src +
          R"(,"bone":"Head","localTransform":[0,1],"selectorId":"sel"})",
      "attach_to_bone " + std::string(R"({"assetId":"a","resolvedSource":)") + src + "}",
      // The later "dup" replaced the earlier, missing one.
      "something_else " + std::string(R"({"assetId":"dup","resolvedSource":)") +
          R"({"sourceKind":"original","artifactSha256":")" + kOriginal +
          R"(","warehouseItemId":"whi-1","fallbackUsed":false}})",
      " " + std::string(R"({"assetId":"a","resolvedSource":)") + src + "}",
  };
  EXPECT_EQ(inputs, expected);
  // Seven relations less the skipped one, each job with an id of its own.
  EXPECT_EQ(job_ids.size(), 6u);
  EXPECT_EQ(kiv::json::write_compact(plan["target"]), R"({"avatarInstanceId":"ia","resolvedSource":)" + src + "}");

  // A second run publishes a new plan with new ids.
  auto again = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_TRUE(again);
  const Value second = t.plan(*again);
  EXPECT_NE(second["planId"], plan["planId"]);
  EXPECT_NE(second["environmentId"], plan["environmentId"]);
  EXPECT_NE(second["localResolutionId"], plan["localResolutionId"]);
  // The recipe and the clock's time are unchanged, so it is the new ids that make the hash differ.
  EXPECT_NE(second["planHash"], plan["planHash"]);
}

TEST(RecipeResolveTask, RecipeWithoutAssetsOrTarget) {
  Task t;
  // Neither relation leads to an asset: "i" isn't a known instance, and r2 names none. Both are
  // skipped rather than failing the run.
  t.store(R"({"relations":[{"id":"r1","kind":"k","assetInstanceId":"i"},{"id":"r2"}]})");
  auto result = ph::run_recipe_resolve_task(t.inputs);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["missingCount"], 0);
  EXPECT_EQ(kiv::json::write_compact((*result)["skippedJobIds"]), R"(["r1","r2"])");
  const Value plan = t.plan(*result);
  // With no "recipeId" in the document, the id it was stored under is used.
  EXPECT_EQ(plan["recipeId"], "recipe-1");
  EXPECT_TRUE(plan["jobs"].empty());
  // Without a target both members are still present, as nulls.
  EXPECT_EQ(kiv::json::write_compact(plan["target"]), R"({"avatarInstanceId":null,"resolvedSource":null})");
  // No asset was missing, so the evidence folder wasn't even created.
  EXPECT_FALSE(fs::exists(t.inputs.evidence_folder));
}

}  // namespace recipe_resolve_task_test
