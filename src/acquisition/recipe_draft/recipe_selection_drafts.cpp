#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/clock.hpp"

namespace kiv::acquisition::recipe_draft {

namespace detail_recipe_selection_drafts {

constexpr std::string_view kBoothPrefix = "booth:";
constexpr std::string_view kShaPrefix = "sha256:";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_warehouse_item_id_text(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-' || c == '.' ||
                    c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_cloud_identity(std::string_view identity) {
  if (identity.size() <= kBoothPrefix.size() || !identity.starts_with(kBoothPrefix)) return false;
  for (char c : identity.substr(kBoothPrefix.size())) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

bool is_local_identity(std::string_view identity) {
  if (identity.size() != kShaPrefix.size() + 64 || !identity.starts_with(kShaPrefix)) return false;
  for (char c : identity.substr(kShaPrefix.size())) {
    if (!is_ascii_digit(c) && !(c >= 'a' && c <= 'f')) return false;
  }
  return true;
}

bool within_text_limit(const std::optional<std::string>& text) {
  return !text || common::code_point_count(*text) <= kMaxDraftTextChars;
}

bool selection_keeps_rules(const Selection& s) {
  if (s.source == "cloud") {
    if (!is_cloud_identity(s.identity) || s.warehouse_item_id) return false;
  } else if (s.source == "local") {
    if (!is_local_identity(s.identity)) return false;
  } else {
    return false;
  }
  if (common::trim_white_space(s.display_name).empty()) return false;
  if (common::code_point_count(s.display_name) > kMaxDraftTextChars) return false;
  if (!within_text_limit(s.variant_name) || !within_text_limit(s.shop_name)) return false;
  return !s.warehouse_item_id || is_warehouse_item_id_text(*s.warehouse_item_id);
}

std::string code(std::string_view text) { return std::string(text); }

std::string draft_store_error_code(const orchestrator::StoredRecipeStoreError& error) {
  return code(error.kind == orchestrator::StoredRecipeStoreError::Kind::RevisionConflict ? kRevisionConflict
                                                                                         : kStoreFailed);
}

struct StoredDraft {
  Draft draft;
  std::uint64_t revision = 0;
  std::string updated_at;
};

// The draft stored under `draft_id`, none when it has no file. The caller
// holds the store's lock.
DraftResult<std::optional<StoredDraft>> read_draft(const orchestrator::StoredRecipeStore& documents,
                                                   std::string_view draft_id) {
  auto stored = orchestrator::read_stored_recipe_document(documents, draft_id);
  if (!stored) return Err(code(kStoreFailed));
  if (!*stored) return std::optional<StoredDraft>();
  auto draft = json::from_value<Draft>((*stored)->recipe);
  if (!draft) return Err(code(kStoreFailed));
  if (!check_stored_draft(*draft, (*stored)->revision, draft_id)) return Err(code(kStoreFailed));
  return std::optional<StoredDraft>(StoredDraft{std::move(draft).value(), (*stored)->revision,
                                                std::move((*stored)->updated_at)});
}

json::Value draft_answer(const Draft& draft, std::uint64_t revision, const std::string& updated_at) {
  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(kDraftSchemaVersion);
  out["document"] = serialize_draft(draft);
  out["revision"] = revision;
  out["updatedAt"] = updated_at;
  return out;
}

// Saves the whole draft; the caller holds the store's lock.
DraftResult<json::Value> save_draft(const orchestrator::StoredRecipeStore& documents, const orchestrator::Clock& clock,
                                    const std::string& draft_id, std::string_view title,
                                    std::vector<Selection> selections, std::uint64_t base_revision) {
  auto trimmed = check_draft_title(title);
  if (!trimmed || base_revision > kMaxBaseRevision) return Err(code(kInvalidParams));
  if (!validate_draft_selections(selections)) return Err(code(kInvalidParams));
  KIV_TRY(auto existing, read_draft(documents, draft_id));
  Draft draft;
  draft.schema_version = std::string(kDraftSchemaVersion);
  draft.kind = std::string(kDraftKind);
  draft.draft_id = draft_id;
  draft.title = std::move(*trimmed);
  draft.created_at = existing ? existing->draft.created_at : clock.format_now_rfc3339_millis();
  draft.selections = dedup_draft_selections(std::move(selections));
  auto saved = orchestrator::save_stored_recipe_document(documents, draft_id, serialize_draft(draft), base_revision);
  if (!saved) return Err(draft_store_error_code(saved.error()));
  return draft_answer(draft, saved->revision, saved->updated_at);
}

DraftResult<json::Value> list_drafts(const orchestrator::StoredRecipeStore& documents, const json::Value& params) {
  if (!is_draft_list_request(params)) return Err(code(kInvalidParams));
  json::Value out = json::Value::object();
  out["schemaVersion"] = std::string(kDraftSchemaVersion);
  out["entries"] = json::Value::array();
  auto status = library_fs::status_no_follow(documents.folder);
  if (!status) {
    if (status.error().not_found) return out;
    return Err(code(kStoreFailed));
  }
  auto listed = orchestrator::list_stored_recipe_documents(documents);
  if (!listed) return Err(code(kStoreFailed));
  for (const auto& entry : *listed) {
    KIV_TRY(auto stored, read_draft(documents, entry.id));
    if (!stored) return Err(code(kStoreFailed));
    json::Value item = json::Value::object();
    item["draftId"] = stored->draft.draft_id;
    item["title"] = stored->draft.title;
    item["revision"] = stored->revision;
    item["updatedAt"] = stored->updated_at;
    item["selectionCount"] = static_cast<std::uint64_t>(stored->draft.selections.size());
    out["entries"].push_back(std::move(item));
  }
  return out;
}

DraftResult<json::Value> get_draft(const orchestrator::StoredRecipeStore& documents, const json::Value& params) {
  auto request = json::from_value<Get>(params);
  if (!request || !validate_draft_id(request->schema_version, request->draft_id)) return Err(code(kInvalidParams));
  KIV_TRY(auto stored, read_draft(documents, request->draft_id));
  if (!stored) return Err(code(kDraftNotFound));
  return draft_answer(stored->draft, stored->revision, stored->updated_at);
}

DraftResult<json::Value> save_request(const orchestrator::StoredRecipeStore& documents,
                                      const orchestrator::Clock& clock, const json::Value& params) {
  auto request = json::from_value<Save>(params);
  if (!request || !validate_draft_id(request->schema_version, request->draft_id)) return Err(code(kInvalidParams));
  return save_draft(documents, clock, request->draft_id, request->title, std::move(request->selections),
                    request->base_revision);
}

DraftResult<json::Value> add_selections(const orchestrator::StoredRecipeStore& documents,
                                        const orchestrator::Clock& clock, const json::Value& params) {
  auto request = json::from_value<Add>(params);
  if (!request || !validate_draft_id(request->schema_version, request->draft_id) ||
      request->base_revision > kMaxBaseRevision || !validate_draft_selections(request->selections)) {
    return Err(code(kInvalidParams));
  }
  KIV_TRY(auto stored, read_draft(documents, request->draft_id));
  if (!stored) return Err(code(kDraftNotFound));
  if (request->base_revision != stored->revision) return Err(code(kRevisionConflict));
  const std::size_t stored_count = stored->draft.selections.size();
  std::vector<Selection> added = dedup_draft_selections(std::move(request->selections));
  const std::size_t distinct_requested = added.size();
  std::vector<Selection> combined = std::move(stored->draft.selections);
  combined.insert(combined.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  combined = dedup_draft_selections(std::move(combined));
  const std::uint64_t added_count = combined.size() - stored_count;
  const std::uint64_t existing_count = distinct_requested - added_count;
  KIV_TRY(auto answer, save_draft(documents, clock, stored->draft.draft_id, stored->draft.title, std::move(combined),
                                  request->base_revision));
  answer["addedCount"] = added_count;
  answer["existingCount"] = existing_count;
  return answer;
}

}  // namespace detail_recipe_selection_drafts

bool validate_draft_id(std::string_view schema_version, std::string_view draft_id) {
  return schema_version == kDraftSchemaVersion && validate_draft_id(draft_id);
}

bool validate_draft_selections(const std::vector<Selection>& selections) {
  if (selections.size() > kMaxDraftSelections) return false;
  for (const auto& selection : selections) {
    if (!detail_recipe_selection_drafts::selection_keeps_rules(selection)) return false;
  }
  return true;
}

std::optional<std::string> check_draft_title(std::string_view title) {
  const std::string_view trimmed = common::trim_white_space(title);
  if (trimmed.empty() || common::code_point_count(title) > kMaxDraftTitleChars) return std::nullopt;
  return std::string(trimmed);
}

SelectionDedupKey build_selection_dedup_key(const Selection& selection) {
  return {selection.source, selection.identity, selection.variant_name, selection.warehouse_item_id};
}

std::vector<Selection> dedup_draft_selections(std::vector<Selection> selections) {
  dedup_records_by_key_in_place(selections);
  return selections;
}

json::Value serialize_draft(const Draft& draft) { return json::to_value(draft); }

json::Value serialize_draft_selection(const Selection& selection) { return json::to_value(selection); }

bool check_stored_draft(const Draft& draft, std::uint64_t revision, std::string_view expected_id) {
  if (draft.kind != kDraftKind || draft.draft_id != expected_id) return false;
  if (!validate_draft_id(draft.schema_version, draft.draft_id)) return false;
  if (!validate_draft_selections(draft.selections)) return false;
  if (common::trim_white_space(draft.title).empty() ||
      common::code_point_count(draft.title) > kMaxDraftTitleChars) {
    return false;
  }
  return revision >= 1 && revision <= kMaxStoredRevision;
}

std::filesystem::path draft_store_folder_for(const std::filesystem::path& configured_path) {
  auto parent = library_fs::parent_folder(configured_path);
  return (parent ? *parent : configured_path) / kDraftFolderName;
}

RecipeDraftStore::RecipeDraftStore(std::filesystem::path folder, std::shared_ptr<const orchestrator::Clock> clock)
    : clock_(std::move(clock)) {
  documents_.folder = std::move(folder);
  documents_.now = [clock = clock_.get()] { return clock->format_now_rfc3339_millis(); };
}

DraftResult<json::Value> handle_recipe_draft_request(RecipeDraftStore& store, std::string_view method,
                                                     const json::Value& params) {
  namespace detail = detail_recipe_selection_drafts;
  common::PoisonableMutex::Guard guard(store.lock_);
  if (guard.poisoned()) fatal("draft store poisoned");
  if (method == "recipeDraft.list") return detail::list_drafts(store.documents_, params);
  if (method == "recipeDraft.get") return detail::get_draft(store.documents_, params);
  if (method == "recipeDraft.save") return detail::save_request(store.documents_, *store.clock_, params);
  if (method == "recipeDraft.addSelection") return detail::add_selections(store.documents_, *store.clock_, params);
  return Err(std::string(kInvalidParams));
}

}  // namespace kiv::acquisition::recipe_draft
