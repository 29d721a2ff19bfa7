// The resolve task of "recipe.resolve": reads one stored recipe document,
// decides for each of its assets where this machine can take it from (a copy
// in the local warehouse, or nothing), writes a production evidence record
// for every asset it cannot find, turns the recipe's relations into jobs and
// publishes them as a new draft plan in the approved-plan store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/records/task_records.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::provider_host {

// The library reads of the resolve task; over the library database in the
// host, a fake in tests.
class RecipeResolveLibrary {
 public:
  virtual ~RecipeResolveLibrary() = default;
  // The library database's global default artifact mode; none when unset.
  virtual zov_store::ZovResult<std::optional<zov_store::ArtifactMode>> read_default_artifact_mode() const = 0;
  // The item with its copies in the store's order; none for an unknown id.
  virtual zov_store::ZovResult<std::optional<zov_store::WarehouseEntryDetail>> read_item_detail(
      std::string_view warehouse_item_id, zov_store::ArtifactMode fallback) const = 0;
  // Whether the item's generated copy with that content is marked superseded.
  virtual zov_store::ZovResult<bool> is_generated_copy_superseded(std::string_view warehouse_item_id,
                                                                  std::string_view artifact_sha256) const = 0;
};

std::shared_ptr<const RecipeResolveLibrary> recipe_resolve_library_over(std::shared_ptr<zov_store::ZovStore> store);

struct RecipeResolveInputs {
  std::shared_ptr<const RecipeResolveLibrary> library;
  std::shared_ptr<const orchestrator::StoredRecipeStore> recipes;
  std::shared_ptr<const orchestrator::ApprovedPlanStore> plans;
  std::filesystem::path evidence_folder;
  // Used when the library database names no global default.
  bool default_generate_vpm = false;
  std::string recipe_id;
  std::string correlation_id;
};

// The resolution map, asset id to resolution, in first-insertion order.
using RecipeResolutionMap = std::vector<std::pair<std::string, json::Value>>;

// The plan of a resolved recipe, with "planHash", ready to publish; the
// relation ids that gave no job are appended to `skipped`. `now` is the
// plan's "createdAt" (and "approvedAt").
json::Value build_resolved_recipe_plan(const json::Value& recipe, const RecipeResolutionMap& resolutions,
                                       std::string_view recipe_id, std::uint64_t recipe_revision,
                                       std::string_view local_resolution_id, std::string_view now,
                                       std::vector<std::string>& skipped);

// Runs the whole task: {"planId","planStatus","localResolutionId",
// "missingCount","evidenceIds","skippedJobIds"} or the task's failure.
Result<json::Value, orchestrator::AppErrorV1> run_recipe_resolve_task(const RecipeResolveInputs& inputs);

}  // namespace kiv::provider_host
