/*
 * Searches and filters lists already in memory and turns records into JSON objects, with no store
 * access and no error result. The searches own their list, so they move the hit out of it instead
 * of copying it, and report no hit as an empty optional.
 */
#include "provider-host/yox_production_adapter/record_lookups.hpp"

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace kiv::provider_host {

std::optional<project_manager::VpmRepoEntry> find_repository_by_name(
    std::vector<project_manager::VpmRepoEntry> entries, std::string_view name) {
  for (project_manager::VpmRepoEntry& entry : entries) {
    if (entry.name && *entry.name == name) return std::move(entry);
  }
  return std::nullopt;
}

std::optional<zov_store::CatalogProductSummary> find_catalog_product_by_number(
    std::vector<zov_store::CatalogProductSummary> products, std::string_view number) {
  for (zov_store::CatalogProductSummary& product : products) {
    // The prefix is added here, so callers pass the bare number: "123" matches "booth:123" but not
    // "booth:1234".
    std::string id = "booth:";
    id += number;
    if (product.product_id == id) return std::move(product);
  }
  return std::nullopt;
}

std::vector<orchestrator::SavedRecipeSummary> filter_recipes_by_title(
    std::vector<orchestrator::SavedRecipeSummary> summaries, std::string_view query) {
  // Returns the list untouched, which spares lowering every title for a query that would match
  // them all.
  if (query.empty()) return summaries;
  std::vector<orchestrator::SavedRecipeSummary> kept;
  for (orchestrator::SavedRecipeSummary& summary : summaries) {
    // Only the title is lowered: "abc" keeps "ABC Coat", while "ABC" would not find it. The kept
    // summary retains its original title.
    if (common::to_lower_full(summary.title).find(query) != std::string::npos) kept.push_back(std::move(summary));
  }
  return kept;
}

std::vector<json::Value> recipe_summaries_to_json(const std::vector<orchestrator::SavedRecipeSummary>& summaries) {
  std::vector<json::Value> out;
  out.reserve(summaries.size());
  for (const orchestrator::SavedRecipeSummary& summary : summaries) {
    json::Value object = json::Value::object();
    object["recipeId"] = summary.recipe_id;
    object["revision"] = summary.revision;
    object["title"] = summary.title;
    object["updatedAt"] = summary.updated_at;
    out.push_back(std::move(object));
  }
  return out;
}

std::vector<json::Value> downloadables_to_json(const std::vector<DownloadableEntry>& entries) {
  std::vector<json::Value> out;
  out.reserve(entries.size());
  for (const auto& [id, file_name] : entries) {
    json::Value object = json::Value::object();
    object["downloadableId"] = id;
    object["fileName"] = file_name;
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace kiv::provider_host
