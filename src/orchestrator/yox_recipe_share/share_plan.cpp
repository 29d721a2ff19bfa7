#include "orchestrator/yox_recipe_share/share_plan.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "common/codec_io.hpp"
#include "common/fs_safe.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_production/work_project_host.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe/recipe_validation.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "orchestrator/yox_recipe_share/share_text.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_share_plan {

constexpr std::uint64_t kMaxChoicesFileBytes = 4u * 1024u * 1024u;

// Serialises the read-merge-write of the saved choices in this process.
std::mutex& source_choices_mutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path choices_path(const fs::path& data_folder) { return data_folder / kRecipeSourceChoicesFile; }

struct RecipeForShare {
  std::uint64_t revision = 0;
  ProductionRecipe recipe;
  RecipeOrigin origin;
};

Result<RecipeForShare, AppErrorV1> load_recipe_for_share(const fs::path& data_folder, std::string_view recipe_id) {
  KIV_TRY(LoadedSavedRecipe loaded, load_saved_recipe(data_folder, recipe_id));
  KIV_TRY(RecipeOrigin origin, load_recipe_origin_for_share(data_folder, loaded.recipe));
  return RecipeForShare{loaded.document.revision, std::move(loaded.recipe), std::move(origin)};
}

std::vector<std::string> canonical_candidates(std::vector<std::string> ids) {
  std::erase_if(ids, [](const std::string& id) { return !is_canonical_decimal_id(id); });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The shop name a received statement gave for the same product.
std::optional<std::string> received_shop_name(const RecipeOrigin& origin, const std::string& material_id,
                                              const std::string& product_id) {
  auto found = origin.received_statements.find(material_id);
  if (found == origin.received_statements.end()) return std::nullopt;
  const auto* booth = std::get_if<BoothRecipeSource>(&found->second.form);
  if (booth == nullptr || booth->booth_product_id != product_id) return std::nullopt;
  return booth->shop_name;
}

Result<void, AppErrorV1> remember_source_choices(const fs::path& data_folder, const ProductionRecipe& recipe,
                                                 const TextMap& choices) {
  std::lock_guard lock(source_choices_mutex());
  KIV_TRY(TextMap saved, read_recipe_source_choices(data_folder));
  for (const RecipeMaterial& material : recipe.materials) {
    auto chosen = choices.find(material.id);
    if (chosen != choices.end()) saved[material.sha256] = chosen->second;
  }
  json::Value object = json::Value::object();
  for (const auto& [digest, product] : saved) object[digest] = product;
  common::AtomicWriteOptions options;
  options.temp_suffix = ".pending";
  options.temp_replaces_extension = true;
  auto written = common::write_file_atomic(choices_path(data_folder), json::write_pretty(object), options);
  if (!written) return Err(new_recipe_store_failed_error(written.error()));
  return ok;
}

}  // namespace detail_share_plan

Result<TextMap, AppErrorV1> read_recipe_source_choices(const fs::path& data_folder) {
  using namespace detail_share_plan;
  auto bytes = common::read_file_bounded(choices_path(data_folder), kMaxChoicesFileBytes);
  if (!bytes) {
    if (bytes.error().kind == common::FsErrorKind::NotFound) return TextMap{};
    return Err(new_recipe_store_failed_error(bytes.error()));
  }
  auto parsed = json::parse(*bytes);
  if (!parsed) return Err(recipe_store_failed_from_json_error(parsed.error().to_string()));
  if (!parsed->is_object()) return Err(recipe_store_failed_from_json_error("expected a JSON object of strings"));
  TextMap choices;
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (!it->is_string()) return Err(recipe_store_failed_from_json_error("expected a JSON object of strings"));
    choices[it.key()] = it->get<std::string>();
  }
  for (const auto& [digest, product] : choices) {
    if (!is_lower_hex_of(digest, 64) || !is_canonical_decimal_id(product)) {
      return Err(yox_production_error_from_str("recipe_source_choices_invalid", "Saved source choices need repair."));
    }
  }
  return choices;
}

Result<RecipeSharePlan, AppErrorV1> plan_recipe_share_sources(const ProductionService& service,
                                                              std::string_view recipe_id) {
  using namespace detail_share_plan;
  KIV_TRY(RecipeForShare loaded, load_recipe_for_share(service.data_folder(), recipe_id));
  KIV_TRY(auto candidates,
          service.adapter().find_recipe_material_products(loaded.recipe.materials, loaded.origin.inputs));
  KIV_TRY(TextMap saved, read_recipe_source_choices(service.data_folder()));

  RecipeSharePlan plan;
  plan.recipe_id = std::string(recipe_id);
  plan.revision = loaded.revision;
  plan.title = loaded.recipe.title;
  for (const RecipeMaterial& material : loaded.recipe.materials) {
    RecipeShareMaterial entry;
    entry.material_id = material.id;
    entry.package_name = material.package_name;
    auto listed = candidates.find(material.id);
    if (listed != candidates.end()) entry.candidates = canonical_candidates(listed->second);
    if (material.booth_product_id) {
      entry.selected_product_id = material.booth_product_id;
    } else if (auto choice = saved.find(material.sha256); choice != saved.end()) {
      entry.selected_product_id = choice->second;
    } else if (auto received = loaded.origin.received_sources.find(material.id);
               received != loaded.origin.received_sources.end()) {
      entry.selected_product_id = received->second;
    }
    plan.materials.push_back(std::move(entry));
  }
  plan.plan_digest = compute_share_plan_digest(plan, loaded.origin.recipe_digest);
  return plan;
}

Result<RecipeShareExport, AppErrorV1> prepare_recipe_share(const ProductionService& service,
                                                           std::string_view recipe_id, std::string_view plan_digest,
                                                           const TextMap& choices) {
  using namespace detail_share_plan;
  KIV_TRY(RecipeSharePlan plan, plan_recipe_share_sources(service, recipe_id));
  const auto stale = [] {
    return Err(yox_production_error_from_str("recipe_share_stale",
                                             "The Recipe or its sources changed. Review the source list again."));
  };
  if (plan.plan_digest != plan_digest) return stale();
  const auto sources_invalid = [] {
    return Err(yox_production_error_from_str(
        "recipe_sources_invalid", "Source choices must name only this Recipe's materials and valid BOOTH items."));
  };
  if (choices.size() > kMaxShareSourceChoices) return sources_invalid();
  for (const auto& [chosen_id, product] : choices) {
    const std::string& material_id = chosen_id;
    const bool known = std::any_of(plan.materials.begin(), plan.materials.end(),
                                   [&](const RecipeShareMaterial& m) { return m.material_id == material_id; });
    if (!known || !is_canonical_decimal_id(product)) return sources_invalid();
  }
  TextMap chosen;
  for (const RecipeShareMaterial& entry : plan.materials) {
    auto choice = choices.find(entry.material_id);
    if (choice != choices.end()) {
      chosen[entry.material_id] = choice->second;
    } else if (entry.selected_product_id) {
      chosen[entry.material_id] = *entry.selected_product_id;
    } else {
      return Err(yox_production_error_from_text("recipe_source_missing",
                                                "Choose a BOOTH source for " + entry.package_name + " before sharing."));
    }
  }

  KIV_TRY(RecipeForShare loaded, load_recipe_for_share(service.data_folder(), recipe_id));
  const bool booth_form = loaded.recipe.format_version == "0.5" || loaded.recipe.format_version == "0.6";
  SharedRecipe shared;
  shared.format_version = loaded.recipe.format_version;
  for (const auto& [material_id, product] : chosen) {
    if (!booth_form) {
      shared.sources[material_id] = RecipeSourceStatement{product};
      continue;
    }
    KIV_TRY(std::optional<std::string> shop, service.adapter().read_catalog_product_availability(product));
    if (!shop) shop = received_shop_name(loaded.origin, material_id, product);
    shared.sources[material_id] = RecipeSourceStatement{BoothRecipeSource{product, std::move(shop)}};
  }
  shared.recipe = std::move(loaded.recipe);
  if (booth_form) {
    for (RecipeMaterial& material : shared.recipe.materials) {
      auto choice = chosen.find(material.id);
      // Only a Recipe saved again since the plan was built can lack one.
      if (choice == chosen.end()) return stale();
      material.booth_product_id = choice->second;
    }
  }

  KIV_TRY(std::string share_code, encode_recipe_share_text(shared));
  std::string file_text = json::to_pretty(shared);
  if (file_text.size() > kMaxSharedRecipeFileBytes) {
    return Err(yox_production_error_from_str("recipe_share_too_large", "Recipe file exceeds the sharing size limit."));
  }
  if (!choices.empty()) KIV_TRY_VOID(remember_source_choices(service.data_folder(), shared.recipe, choices));
  return RecipeShareExport{std::move(share_code), std::move(file_text), std::move(shared)};
}

}  // namespace kiv::orchestrator
