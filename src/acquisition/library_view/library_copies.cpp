/*
 * Ties expanded archive members to their archive through the relative path, and works out which
 * copy ids are attributed to one product. Pruning resolves each copy to its archive and then looks
 * for that archive on disk; the member's own file is not examined. Attribution gathers item kinds,
 * products, entry metadata and downloadable links from the store, leaves out removed entries, and
 * passes the rest to one evaluation under the service's library-check lock. A failed store read
 * ends the attribution with "store_failed" instead of a partial set of ids.
 */
#include "acquisition/library_view/library_copies.hpp"

#include <algorithm>

#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/shared/acquisition_routines.hpp"
#include "acquisition/shared/library_fs.hpp"
#include "common/path_text.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_copies {

constexpr std::string_view kExpandedPrefix = "expanded/";

bool archive_file_is_present(const CopyEvidenceRow& archive) {
  auto status = library_fs::status_no_follow(common::path_from_utf8(archive.copy.stored_path));
  return status && status->kind == library_fs::EntryKind::File;
}

}  // namespace detail_library_copies

// For "expanded/a1/textures/skin.png" the search starts at index 9, finds the slash at 11, and
// yields archive id "a1" and member path "textures/skin.png". The result points at the archive's
// row without owning it, so the rows behind `copies` must outlive it.
std::optional<ExpandedMember> resolve_expanded_member_path(const CopiesById& copies, const CopyEvidenceRow& copy) {
  using detail_library_copies::kExpandedPrefix;
  const std::string& relative = copy.copy.relative_path;
  if (relative.size() < kExpandedPrefix.size() || !relative.starts_with(kExpandedPrefix)) return std::nullopt;
  const std::size_t slash = relative.find('/', kExpandedPrefix.size());
  if (slash == std::string::npos) return std::nullopt;
  const std::string archive_id = relative.substr(kExpandedPrefix.size(), slash - kExpandedPrefix.size());
  auto found = copies.find(archive_id);
  if (found == copies.end() || found->second == nullptr) return std::nullopt;
  const CopyEvidenceRow& archive = *found->second;
  // The id in the path is not enough by itself: an archive of another warehouse item, a copy that
  // is not an original, or a file without a zip extension does not count as the member's archive.
  if (archive.copy.warehouse_item_id != copy.copy.warehouse_item_id ||
      archive.copy.role != zov_store::CopyRole::Original || !path_has_zip_extension(archive.copy.stored_path)) {
    return std::nullopt;
  }
  // A path that ends right after the archive id, such as "expanded/a1/", still resolves, with an
  // empty member path.
  return ExpandedMember{&archive, relative.substr(slash + 1)};
}

// An archive is found through `by_id`, so it need not be in `copies` itself. Only pointers are
// erased; the rows they point at stay as they are.
void prune_members_of_present_archives(std::vector<const CopyEvidenceRow*>& copies, const CopiesById& by_id) {
  std::erase_if(copies, [&](const CopyEvidenceRow* copy) {
    auto member = resolve_expanded_member_path(by_id, *copy);
    return member && detail_library_copies::archive_file_is_present(*member->archive);
  });
}

Result<std::set<std::string>, std::string> load_product_copy_presence(
    zov_store::ZovStore& store, const std::filesystem::path& managed_root,
    library_download::LibraryDownloadService& service, std::string_view product_key) {
  auto evidence = zov_store::list_library_copy_evidence(store);
  if (!evidence) return Err(std::string("store_failed"));
  return load_product_copy_presence(store, managed_root, service, product_key, *evidence);
}

Result<std::set<std::string>, std::string> load_product_copy_presence(
    zov_store::ZovStore& store, const std::filesystem::path& managed_root,
    library_download::LibraryDownloadService& service, std::string_view product_key,
    const std::vector<CopyEvidenceRow>& evidence) {
  const std::string failed = "store_failed";
  auto removed = zov_store::list_removed_entry_ids(store);
  if (!removed) return Err(failed);
  auto kinds = zov_store::list_warehouse_item_kinds(store);
  if (!kinds) return Err(failed);
  std::vector<library_download::WarehouseItemKind> items;
  items.reserve(kinds->size());
  for (auto& item : *kinds) {
    // The id is tested before the next line moves it out of `item`.
    if (!removed->contains(item.warehouse_item_id)) {
      items.push_back({std::move(item.warehouse_item_id), std::move(item.kind)});
    }
  }
  // The rows of removed entries are left out; a copy is made only when
  // there are such rows.
  std::vector<CopyEvidenceRow> kept;
  const bool any_removed = !removed->empty() && std::any_of(evidence.begin(), evidence.end(), [&](const auto& row) {
    return removed->contains(row.copy.warehouse_item_id);
  });
  if (any_removed) {
    for (const auto& row : evidence) {
      if (!removed->contains(row.copy.warehouse_item_id)) kept.push_back(row);
    }
  }
  // Both branches are lvalues of the same vector type, so this binds to `kept` or to the caller's
  // rows without copying either.
  const std::vector<CopyEvidenceRow>& rows = any_removed ? kept : evidence;
  auto products = zov_store::list_all_catalog_products(store);
  if (!products) return Err(failed);
  std::set<std::string> product_keys;
  for (const auto& product : *products) product_keys.insert(product.product_id);
  auto metadata = zov_store::list_entries_with_metadata(store);
  if (!metadata) return Err(failed);
  std::map<std::string, std::string> entry_products;
  for (const auto& entry : *metadata) {
    if (entry.product_id) entry_products[entry.entry_id] = *entry.product_id;
  }
  auto downloadable_products = zov_store::map_downloadables_to_products(store);
  if (!downloadable_products) return Err(failed);
  std::unordered_map<std::int64_t, std::string> delivering;
  for (const auto& row : rows) {
    // A copy's own downloadable id goes before that of its parent archive; a row with neither adds
    // nothing to `delivering`.
    const auto& id = row.managed_downloadable_id ? row.managed_downloadable_id : row.archive_parent_downloadable_id;
    if (!id) continue;
    if (auto product = downloadable_products->find(*id); product != downloadable_products->end()) {
      // Several rows may share one downloadable id; `emplace` keeps the first pair, and later ones
      // would carry the same product.
      delivering.emplace(*id, product->second);
    }
  }
  // Only source-copy candidates need their presence; the evaluation checks
  // those as it meets them.
  CopyPresenceChecker checker = new_copy_presence_checker(managed_root);
  PresenceMap presence;

  std::set<std::string> copy_ids;
  // Taken only once the store reads are done, and held in `checks` until the function returns,
  // because the evaluation works on the service's `library_checks`.
  auto checks = service.lock_library_checks();
  auto evaluation = library_download::evaluate_copy_presence(items, product_keys, rows, delivering, presence,
                                                             service.library_checks, entry_products, &checker);
  const std::string key(product_key);
  for (const auto& [copy_id, keys] : evaluation.attribution) {
    // One copy may be attributed to several products, so membership is tested. A key that no copy
    // is attributed to gives an empty set, not an error.
    if (keys.contains(key)) copy_ids.insert(copy_id);
  }
  return copy_ids;
}

}  // namespace kiv::acquisition::library_view
