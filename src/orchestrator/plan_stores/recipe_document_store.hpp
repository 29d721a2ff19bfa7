// The stored recipe document store: one document per id in one folder, under
// optimistic revisions. A document (`StoredRecipeDocument`) is {"recipe",
// "revision", "updatedAt"} in pretty JSON without a final line feed;
// "recipe" is any JSON value, opaque to the store. Reading takes the
// document's own record reader: unknown members are skipped, a member given
// twice is refused, the array form [recipe, revision, updatedAt] is read too.
//
// Saves and deletes of one folder are serialised inside the store (one mutex
// per folder for the whole process), so the read-check-write of a revision
// and the shared temporary file ".<id>.tmp" are never interleaved. Reads and
// listings take no lock: the rename makes them see the old or the new file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/yox_recipe/recipe_document.hpp"

namespace kiv::orchestrator {

struct StoredRecipeStore {
  std::filesystem::path folder;
  // The current time as an RFC 3339 text with milliseconds.
  std::function<std::string()> now;
};

struct StoredRecipeEntry {
  std::string id;
  std::string title;
  std::string updated_at;
  std::uint64_t revision = 0;
  bool operator==(const StoredRecipeEntry&) const = default;
};

struct StoredRecipeStoreError {
  enum class Kind : std::uint8_t {
    InvalidId,         // the id breaks the id rule
    RevisionConflict,  // the caller's revision is not the stored one
    StoreFailed,       // a file-system or JSON failure
  };
  Kind kind = Kind::StoreFailed;
  std::uint64_t current_revision = 0;  // RevisionConflict: 0 when nothing is stored
  std::string detail;                  // StoreFailed: the failure's text

  static StoredRecipeStoreError invalid_id() { return {Kind::InvalidId, 0, {}}; }
  static StoredRecipeStoreError revision_conflict(std::uint64_t current) { return {Kind::RevisionConflict, current, {}}; }
  static StoredRecipeStoreError store_failed(std::string detail) { return {Kind::StoreFailed, 0, std::move(detail)}; }

  // "invalid recipe id", "revision conflict: stored revision is N",
  // "recipe store io: <detail>".
  std::string to_string() const;
};

// The document's JSON object form and its file text.
json::Value stored_recipe_document_to_json(const StoredRecipeDocument& document);

Result<std::optional<StoredRecipeDocument>, StoredRecipeStoreError> read_stored_recipe_document(
    const StoredRecipeStore& store, std::string_view id);

// Newest "updatedAt" first; equal times keep the folder's order.
Result<std::vector<StoredRecipeEntry>, StoredRecipeStoreError> list_stored_recipe_documents(
    const StoredRecipeStore& store);

// `base_revision` must be the stored revision (0 when none is stored).
Result<StoredRecipeDocument, StoredRecipeStoreError> save_stored_recipe_document(
    const StoredRecipeStore& store, std::string_view id, const json::Value& recipe, std::uint64_t base_revision);

Result<void, StoredRecipeStoreError> delete_stored_recipe_document(const StoredRecipeStore& store,
                                                                   std::string_view id,
                                                                   std::uint64_t expected_revision);

}  // namespace kiv::orchestrator
