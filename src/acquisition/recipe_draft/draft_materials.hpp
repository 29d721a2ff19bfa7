// Draft materials: which Unity packages of the local library satisfy the
// selections of a recipe draft ("recipeDraft.materialsForLine"), and the
// copy checks that decision rests on.
//
// A copy is verified by hashing its whole stored file against the recorded
// digest; ".unitypackage" members of stored zip archives are hashed as they
// are read (64 KiB pieces, never extracted). Every result is memoised for
// the request: a copy's verification by copy id, a member's digest by
// (copy id, entry index). Nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/library_copies.hpp"
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::common::zip {
class ZipMemberStream;
}

namespace kiv::zov_store {
class ZovStore;
}

namespace kiv::acquisition::draft_materials {

using library_view::CopyEvidenceRow;

inline constexpr std::uint64_t kMaxArchiveEntries = 100000;
inline constexpr std::size_t kMaxPackageSources = 4096;
inline constexpr std::size_t kEntryHashPiece = 65536;

// Warehouse item id -> display name, for the items not removed (for two
// items of one id the later wins).
std::unordered_map<std::string, std::string> map_live_warehouse_item_names(
    const std::vector<zov_store::WarehouseEntryCard>& items, const std::set<std::string>& removed_entry_ids);

enum class CopyCheck : std::uint8_t {
  Unavailable,  // missing, unreadable, a folder or link, outside the root, or its bytes cannot be read
  Changed,      // there, but its size or digest differs from the record
  Verified,     // its SHA-256 equals the recorded digest
};

// The per-request state of the checks; the copies must outlive it.
struct CopyCheckContext {
  library_view::CopiesById copies_by_id;
  library_view::CopyPresenceChecker presence;  // the resolved managed root and folder cache
  std::unordered_map<std::string, CopyCheck> verification_memo;
  // A member's digest text, or none when its bytes could not be read.
  std::map<std::pair<std::string, std::uint64_t>, std::optional<std::string>> member_digests;
};

CopyCheckContext new_copy_check_context(const std::filesystem::path& managed_root,
                                        const std::vector<const CopyEvidenceRow*>& copies);

// The copies of the item whose distribution is exactly `distribution`
// ("original" or "generated_vpm"), in input order.
std::vector<const CopyEvidenceRow*> select_item_copies_by_distribution(const std::vector<const CopyEvidenceRow*>& copies,
                                                                      std::string_view warehouse_item_id,
                                                                      std::string_view distribution);

CopyCheck verify_copy_content(CopyCheckContext& context, const CopyEvidenceRow& copy);

// A member path is safe when, with "\" read as "/", it is relative, holds
// no NUL and no ":", and has no empty, "." or ".." component.
bool is_safe_member_path(std::string_view path);

// "sha256:" and the 64 hex digits of the entry's bytes, or "unreadable".
// The entry is read to its end and released before the answer.
Result<std::string, std::string> hash_package_source_sha256(common::zip::ZipMemberStream entry);

// One Unity package found for a draft.
struct PackageSource {
  std::string source_id;
  std::string item_id;
  std::string item_name;
  std::string name;
  std::vector<std::string> product_ids;
  std::set<std::uint64_t> selection_indices;
};
using SourceGroups = std::map<std::string, PackageSource>;

// Creates the group on its first addition; later additions only add the index.
void add_selection_to_source_group(SourceGroups& groups, const std::string& source_id, std::string_view item_id,
                                   std::string_view item_name, std::string_view name,
                                   const std::vector<std::string>& product_ids, std::uint64_t selection_index);

json::Value write_package_source(const PackageSource& source);
// One object per group, in ascending source id order.
json::Value write_package_source_groups(const SourceGroups& groups);

// {"schemaVersion", "draftId", "revision", "sources", "missing"} for the
// draft the params name ("recipeDraft.get" params). Failure codes: the
// get's, "store_failed", "archive_too_large", "library_too_large".
recipe_draft::DraftResult<json::Value> handle_materials_for_line(const json::Value& params,
                                                                 recipe_draft::RecipeDraftStore& drafts,
                                                                 zov_store::ZovStore& library,
                                                                 const std::filesystem::path& managed_root);

}  // namespace kiv::acquisition::draft_materials
