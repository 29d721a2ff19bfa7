// The library's view of recipe drafts: whether the library holds a stored
// copy of each selection of a draft, and whether that copy is still on disk
// with its recorded size ("recipeDraft.selectionStatus").
#pragma once

#include <filesystem>
#include <string>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "common/json.hpp"

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::library_maintenance {

// Whether a draft selection (as a JSON object) names the stored copy: a
// "cloud" selection by one of the copy's mapped products, any other by the
// copy's digest and, when it names one, the copy's warehouse item.
inline bool copy_matches_draft_selection(const json::Value& selection, const library_view::CopyEvidenceRow& row) {
  return library_view::selection_matches_copy(selection, row);
}

// {"schemaVersion", "draftId", "revision", "items"}: one item per selection
// of the draft the params name ("recipeDraft.get" params), with its stored
// and present copy counts. The get's failure codes pass through unchanged;
// a failed library read is "store_failed".
recipe_draft::DraftResult<json::Value> handle_recipe_draft_selection_status(
    const json::Value& params, recipe_draft::RecipeDraftStore& drafts, zov_store::ZovStore& library,
    const std::filesystem::path& managed_root);

}  // namespace kiv::acquisition::library_maintenance
