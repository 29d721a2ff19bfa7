// Small lookups and list writers over library, package and Recipe records.
// Each takes its list by value, makes one pass in input order and keeps that
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"
#include "project-manager/vpm_backend/vpm_backend.hpp"
#include "zov-store/catalog_records.hpp"

namespace kiv::provider_host {

// A downloadable of a product: its id and file name.
using DownloadableEntry = std::pair<std::int64_t, std::string>;

// The first repository whose name is present and equal byte for byte.
std::optional<project_manager::VpmRepoEntry> find_repository_by_name(
    std::vector<project_manager::VpmRepoEntry> entries, std::string_view name);

// The first product whose id is exactly "booth:" + `number`.
std::optional<zov_store::CatalogProductSummary> find_catalog_product_by_number(
    std::vector<zov_store::CatalogProductSummary> products, std::string_view number);

// The summaries whose lower-cased title contains `query` (already lower-cased
// by the caller); all of them for an empty query.
std::vector<orchestrator::SavedRecipeSummary> filter_recipes_by_title(
    std::vector<orchestrator::SavedRecipeSummary> summaries, std::string_view query);

// {"recipeId", "revision", "title", "updatedAt"} per summary.
std::vector<json::Value> recipe_summaries_to_json(const std::vector<orchestrator::SavedRecipeSummary>& summaries);

// {"downloadableId", "fileName"} per entry.
std::vector<json::Value> downloadables_to_json(const std::vector<DownloadableEntry>& entries);

}  // namespace kiv::provider_host
