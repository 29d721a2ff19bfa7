// Legacy recipe documents: the format-"0.3" recipe documents of the recipe
// method family's store folder, read as what a recipe draft would hold (the
// selections their assets resolve to against the library, the assets that
// did not resolve and why, and the draft each migrates into); the census of
// them ("recipeDraft.legacyCensus") and their migration into drafts
// ("recipeDraft.migrateLegacy").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "common/json.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::draft_materials {

inline constexpr std::string_view kLegacyDraftIdPrefix = "recipe-draft-legacy-";
inline constexpr std::size_t kMaxLegacyTitleChars = 120;
inline constexpr std::size_t kMaxLegacyAssetIdChars = 64;
// Recipe ids up to this length are kept whole in the draft id; longer ones
// are replaced by 32 hex digits of their SHA-256.
inline constexpr std::size_t kMaxInlineLegacyRecipeIdChars = 93;

struct LegacyRecipeDocument {
  std::string recipe_id;
  std::string target_draft_id;
  std::string title;
  std::optional<std::string> format_version;
  std::optional<std::uint64_t> revision;
  bool parseable = false;
  bool has_graph_settings = false;
  std::vector<json::Value> selections;
  std::vector<json::Value> unresolved_assets;  // {"assetId","reason"}
};

// "recipe-draft-legacy-" and the recipe id, or the first 32 hex digits of
// its SHA-256 when it is longer than 93 characters.
std::string legacy_target_draft_id(std::string_view recipe_id);

// Every "<recipeId>.json" of the folder, in ascending byte order of the
// recipe id. A missing folder is an empty list (and the library is not
// read); "store_failed" for a folder that cannot be listed, a ".json" name
// whose recipe id breaks the id rule, a file that cannot be read, or a
// library read that fails.
recipe_draft::DraftResult<std::vector<LegacyRecipeDocument>> read_legacy_recipe_documents(
    const std::filesystem::path& folder, zov_store::ZovStore& library, const std::filesystem::path& managed_root);

struct ExistingDraft {
  std::uint64_t revision = 0;
  warehouse::SelectionKeySet selection_keys;
};

// The stored draft of that id through "recipeDraft.get": none when there is
// none, the draft store's error codes otherwise, "store_failed" for an
// answer of the wrong shape.
recipe_draft::DraftResult<std::optional<ExistingDraft>> find_existing_draft(recipe_draft::RecipeDraftStore& drafts,
                                                                           std::string_view draft_id);

// "recipeDraft.legacyCensus": params exactly {"schemaVersion":"0.1"}; without
// a recipe store folder "unavailable".
recipe_draft::DraftResult<json::Value> handle_legacy_census(
    const json::Value& params, zov_store::ZovStore& library, const std::filesystem::path& managed_root,
    recipe_draft::RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipe_folder);

// "recipeDraft.migrateLegacy": creates each document's draft or adds the
// selections it lacks. Every draft write stands on its own: a later failure
// keeps the drafts already written.
recipe_draft::DraftResult<json::Value> handle_legacy_migration(
    const json::Value& params, zov_store::ZovStore& library, const std::filesystem::path& managed_root,
    recipe_draft::RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipe_folder);

}  // namespace kiv::acquisition::draft_materials
