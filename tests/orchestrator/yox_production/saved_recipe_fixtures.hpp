// Saved Recipes for the Recipe store, stills, origins and import tests: a
// valid Recipe and raw stored documents written straight into the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/codec_io.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "orchestrator/yox_recipe/recipe_share.hpp"
#include "support/temp_dir.hpp"

namespace saved_recipe_fixtures {

using namespace kiv::orchestrator;

// A valid "0.5" Recipe named `id`.
inline ProductionRecipe saved_recipe(std::string id = "recipe-1") {
  ProductionRecipe r;
  r.format_version = "0.5";
  r.recipe_id = std::move(id);
  r.title = "Winter look";
  r.editor_version = "2022.3.22f1";
  r.materials = {{"material-1", "Mika.unitypackage", std::string(64, 'a'), "1234567"},
                 {"material-2", "Coat.unitypackage", std::string(64, 'b'), std::nullopt},
                 {"material-3", "Hat.unitypackage", std::string(64, 'c'), "1234567"}};
  r.avatar = {"material-1", "Assets/Mika/Mika.prefab", std::string(32, 'f')};
  r.outfits = {{"material-2", "Assets/Coat/Coat.prefab", std::nullopt, BindingMode::MergeArmature, "", "Coat", true,
                true, "tops"}};
  r.packages = {{"com.vrchat.avatars", "3.7.0"}, {"osmire.dev.modular-avatar", "1.10.0"}};
  return r;
}

inline std::filesystem::path document_path(const std::filesystem::path& data, const std::string& id) {
  return data / kSavedRecipesFolder / (id + ".json");
}

// Writes a stored document as the document store would.
inline void write_document(const std::filesystem::path& data, const std::string& id, const kiv::json::Value& recipe,
                           std::uint64_t revision, const std::string& updated_at) {
  kiv::json::Value doc = {{"recipe", recipe}, {"revision", revision}, {"updatedAt", updated_at}};
  kiv::test_support::write_text(document_path(data, id), kiv::json::write_pretty(doc));
}

inline void write_recipe(const std::filesystem::path& data, const ProductionRecipe& recipe, std::uint64_t revision,
                         const std::string& updated_at = "2026-01-01T00:00:00.000Z") {
  write_document(data, recipe.recipe_id, kiv::json::to_value(recipe), revision, updated_at);
}

// The eight PNG signature bytes followed by `size - 8` zero bytes.
inline std::string png_bytes(std::size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(size, '\0');
  return bytes;
}

}  // namespace saved_recipe_fixtures

namespace saved_recipe_fixtures {

// The same Recipe in format "0.4": "m-" + digest ids, no guids, no product ids.
inline ProductionRecipe saved_recipe_v04(std::string id = "recipe-4") {
  ProductionRecipe r = saved_recipe(std::move(id));
  r.format_version = "0.4";
  for (RecipeMaterial& m : r.materials) {
    m.id = "m-" + m.sha256;
    m.booth_product_id.reset();
  }
  r.avatar = {r.materials[0].id, r.avatar.prefab_path, std::nullopt};
  r.outfits[0].material_id = r.materials[1].id;
  return r;
}

// A "0.5" share of `saved_recipe()` with one marketplace statement each.
inline SharedRecipe shared_recipe() {
  SharedRecipe s;
  s.format_version = "0.5";
  s.recipe = saved_recipe("sender-id");
  s.sources = {{"material-1", {BoothRecipeSource{"1234567", "Mika shop"}}},
               {"material-2", {BoothRecipeSource{"42", std::nullopt}}},
               {"material-3", {BoothRecipeSource{"1234567", std::nullopt}}}};
  return s;
}

}  // namespace saved_recipe_fixtures
