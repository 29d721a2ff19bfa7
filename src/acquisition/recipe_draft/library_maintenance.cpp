#include "acquisition/recipe_draft/library_maintenance.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_maintenance {

recipe_draft::DraftResult<json::Value> handle_recipe_draft_selection_status(
    const json::Value& params, recipe_draft::RecipeDraftStore& drafts, zov_store::ZovStore& library,
    const std::filesystem::path& managed_root) {
  KIV_TRY(auto read, recipe_draft::handle_recipe_draft_request(drafts, "recipeDraft.get", params));
  auto rows = zov_store::list_library_copy_evidence(library);
  if (!rows) return Err(std::string(recipe_draft::kStoreFailed));
  const json::Value& document = read["document"];
  std::vector<json::Value> selections;
  for (const auto& selection : document["selections"]) selections.push_back(selection);
  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(recipe_draft::kDraftSchemaVersion);
  out["draftId"] = document["draftId"];
  out["revision"] = read["revision"];
  out["items"] = json::Value::array();
  for (auto& item : library_view::summarize_item_copy_presence(selections, 0, *rows, managed_root)) {
    out["items"].push_back(std::move(item));
  }
  return out;
}

}  // namespace kiv::acquisition::library_maintenance
