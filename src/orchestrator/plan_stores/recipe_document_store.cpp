#include "orchestrator/plan_stores/recipe_document_store.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/file_io.hpp"
#include "common/path_text.hpp"
#include "orchestrator/plan_stores/record_files.hpp"

namespace kiv::orchestrator {

namespace fs = std::filesystem;

namespace detail_recipe_document_store {

using Error = StoredRecipeStoreError;

Error store_failed(std::string detail) { return Error::store_failed(std::move(detail)); }

// One mutex per folder (by its absolute, lexically normal path) for the life
// of the process.
std::mutex& folder_mutex(const fs::path& folder) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  fs::path key = fs::absolute(folder, ec);
  if (ec) key = folder;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[common::path_to_utf8(key.lexically_normal())];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Result<StoredRecipeDocument, Error> parse_document(const std::string& bytes) {
  auto read = json::from_text<StoredRecipeDocument>(bytes);
  if (!read) return Err(store_failed(std::move(read).error()));
  return std::move(read).value();
}

}  // namespace detail_recipe_document_store

std::string StoredRecipeStoreError::to_string() const {
  switch (kind) {
    case Kind::InvalidId:
      return "invalid recipe id";
    case Kind::RevisionConflict:
      return "revision conflict: stored revision is " + std::to_string(current_revision);
    case Kind::StoreFailed:
      break;
  }
  return "recipe store io: " + detail;
}

json::Value stored_recipe_document_to_json(const StoredRecipeDocument& document) {
  json::Value out = json::Value::object();
  out["recipe"] = document.recipe;
  out["revision"] = document.revision;
  out["updatedAt"] = document.updated_at;
  return out;
}

Result<std::optional<StoredRecipeDocument>, StoredRecipeStoreError> read_stored_recipe_document(
    const StoredRecipeStore& store, std::string_view id) {
  using namespace detail_recipe_document_store;
  if (!is_valid_record_id(id)) return Err(Error::invalid_id());
  auto bytes = read_record_file(store.folder, id);
  if (!bytes) return Err(store_failed(bytes.error().text));
  if (!*bytes) return std::optional<StoredRecipeDocument>();
  KIV_TRY(auto document, parse_document(**bytes));
  return std::optional<StoredRecipeDocument>(std::move(document));
}

Result<std::vector<StoredRecipeEntry>, StoredRecipeStoreError> list_stored_recipe_documents(
    const StoredRecipeStore& store) {
  using namespace detail_recipe_document_store;
  auto ids = list_record_ids(store.folder);
  if (!ids) return Err(store_failed(ids.error().text));
  std::vector<StoredRecipeEntry> entries;
  for (const std::string& id : *ids) {
    KIV_TRY(auto document, read_stored_recipe_document(store, id));
    if (!document) continue;
    StoredRecipeEntry entry{id, "", document->updated_at, document->revision};
    if (document->recipe.is_object()) {
      auto title = document->recipe.find("title");
      if (title != document->recipe.end() && title->is_string()) entry.title = title->get<std::string>();
    }
    entries.push_back(std::move(entry));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const StoredRecipeEntry& a, const StoredRecipeEntry& b) { return a.updated_at > b.updated_at; });
  return entries;
}

Result<StoredRecipeDocument, StoredRecipeStoreError> save_stored_recipe_document(
    const StoredRecipeStore& store, std::string_view id, const json::Value& recipe, std::uint64_t base_revision) {
  using namespace detail_recipe_document_store;
  if (!is_valid_record_id(id)) return Err(Error::invalid_id());
  std::lock_guard lock(folder_mutex(store.folder));
  KIV_TRY(auto current, read_stored_recipe_document(store, id));
  const std::uint64_t current_revision = current ? current->revision : 0;
  if (base_revision != current_revision) return Err(Error::revision_conflict(current_revision));
  StoredRecipeDocument next{recipe, base_revision + 1, store.now ? store.now() : std::string()};
  const std::string text = json::write_pretty(stored_recipe_document_to_json(next));
  // The folder lock keeps two saves of this process apart.
  auto written = write_record_replacing(store.folder, id, text);
  if (!written) return Err(store_failed(written.error().text));
  return next;
}

Result<void, StoredRecipeStoreError> delete_stored_recipe_document(const StoredRecipeStore& store,
                                                                   std::string_view id,
                                                                   std::uint64_t expected_revision) {
  using namespace detail_recipe_document_store;
  if (!is_valid_record_id(id)) return Err(Error::invalid_id());
  std::lock_guard lock(folder_mutex(store.folder));
  KIV_TRY(auto current, read_stored_recipe_document(store, id));
  if (!current) return Err(Error::revision_conflict(0));
  if (current->revision == 0 || current->revision != expected_revision) {
    return Err(Error::revision_conflict(current->revision));
  }
  const fs::path path = store.folder / common::path_from_utf8(std::string(id) + ".json");
  if (auto removed = common::remove_file(path); !removed) {
    return Err(store_failed(
        record_system_error("cannot remove " + common::path_to_utf8(path), removed.error()).text));
  }
  return ok;
}

}  // namespace kiv::orchestrator
