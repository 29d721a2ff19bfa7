// Recipe drafts: the rules every draft and selection keeps, the selection
// key and de-duplication, and the draft store with its four operations
// ("recipeDraft.list", ".get", ".save", ".addSelection").
//
// The store keeps one stored recipe document "<draftId>.json" per draft in
// one folder, under optimistic revisions: every change names the revision it
// builds on (0 for a draft not stored yet). Failures are short codes:
// "invalid_params", "draft_not_found", "revision_conflict", "store_failed".
//
// One lock serialises every operation of a store for the whole of one call.
// It is not re-entrant: code that runs several operations in a row calls
// `handle_recipe_draft_request` once per operation and never holds the lock
// itself; the revision check protects it from a save in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/recipe_draft/draft_records.hpp"
#include "common/json.hpp"
#include "common/poisonable_mutex.hpp"
#include "common/result.hpp"
#include "orchestrator/plan_stores/recipe_document_store.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::acquisition::recipe_draft {

inline constexpr std::string_view kDraftFolderName = "recipe-selection-drafts";
inline constexpr std::size_t kMaxDraftSelections = 512;
inline constexpr std::size_t kMaxDraftTextChars = 512;
inline constexpr std::size_t kMaxDraftTitleChars = 120;
inline constexpr std::uint64_t kMaxStoredRevision = 9007199254740991;  // 2^53 - 1

// The short failure codes of the draft operations.
inline constexpr std::string_view kInvalidParams = "invalid_params";
inline constexpr std::string_view kDraftNotFound = "draft_not_found";
inline constexpr std::string_view kRevisionConflict = "revision_conflict";
inline constexpr std::string_view kStoreFailed = "store_failed";

template <class T>
using DraftResult = Result<T, std::string>;

// Schema version "0.1" and a well-formed draft id.
bool validate_draft_id(std::string_view schema_version, std::string_view draft_id);

// At most 512 selections, each with a known source, an identity of its
// source's form, a display name that is not blank, texts of at most 512
// characters and a well-formed warehouse item id (local selections only).
bool validate_draft_selections(const std::vector<Selection>& selections);

// The title as stored (trimmed of white space), or none when the trimmed
// title is empty or the given one has more than 120 characters.
std::optional<std::string> check_draft_title(std::string_view title);

// The key two duplicate selections share; display and shop names play no
// part, and an absent optional differs from "".
struct SelectionDedupKey {
  std::string source;
  std::string identity;
  std::optional<std::string> variant_name;
  std::optional<std::string> warehouse_item_id;
  bool operator==(const SelectionDedupKey&) const = default;
};
SelectionDedupKey build_selection_dedup_key(const Selection& selection);

// The selections without later duplicates, the first of each key kept in place.
std::vector<Selection> dedup_draft_selections(std::vector<Selection> selections);

json::Value serialize_draft(const Draft& draft);
json::Value serialize_draft_selection(const Selection& selection);

// Whether a draft read back under `expected_id` with `revision` keeps every
// rule; a stored draft that does not is a failure of the store.
bool check_stored_draft(const Draft& draft, std::uint64_t revision, std::string_view expected_id);

// The draft folder for the acquisition configuration's path: beside it
// (inside it when it has no parent folder).
std::filesystem::path draft_store_folder_for(const std::filesystem::path& configured_path);

class RecipeDraftStore {
 public:
  // The folder is not created here; the first save creates it.
  RecipeDraftStore(std::filesystem::path folder, std::shared_ptr<const orchestrator::Clock> clock);
  RecipeDraftStore(const RecipeDraftStore&) = delete;
  RecipeDraftStore& operator=(const RecipeDraftStore&) = delete;

  const std::filesystem::path& folder() const { return documents_.folder; }

 private:
  friend DraftResult<json::Value> handle_recipe_draft_request(RecipeDraftStore& store, std::string_view method,
                                                              const json::Value& params);
  orchestrator::StoredRecipeStore documents_;
  std::shared_ptr<const orchestrator::Clock> clock_;
  common::PoisonableMutex lock_;
};

// Serves "recipeDraft.list", ".get", ".save" and ".addSelection" (exact
// names); any other method is "invalid_params". Takes the store's lock for
// the whole call; a poisoned lock ends the process ("draft store poisoned").
DraftResult<json::Value> handle_recipe_draft_request(RecipeDraftStore& store, std::string_view method,
                                                     const json::Value& params);

}  // namespace kiv::acquisition::recipe_draft
