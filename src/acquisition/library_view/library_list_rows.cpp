/*
 * Reads the library's tables from the store and turns them, with the copies' evidence rows and
 * presence passed in, into the JSON rows of the list. read_library_tables comes first, because
 * both row builders look up their categories, variants, sources and metadata in what it filled.
 * Dating is a later pass over finished rows: membership_runs_of finds the product keys in them,
 * and date_product_rows then weighs those runs against the "addedAt" that build_product_row wrote,
 * so the rows must have been built with `dated` set. Any failed store read ends as the one code
 * "store_failed".
 */
#include "acquisition/library_view/library_list_rows.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/booth_item_url.hpp"
#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/library_list_facts.hpp"
#include "acquisition/warehouse/entry_records.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"

namespace kiv::acquisition::library_view::list_rows {

namespace detail_library_list_rows {

namespace zs = zov_store;

// Two minutes: sightings of one library sync lie at most this far apart.
constexpr std::int64_t kSyncRunGapMillis = 120000;

template <class T>
Result<T, Code> or_store_failed(zs::ZovResult<T> read) {
  if (!read) return Err(Code("store_failed"));
  return std::move(read).value();
}

// Clamps before narrowing, so a count beyond 32 bits saturates instead of wrapping: 4294967296
// gives 4294967295, not 0. The key must be present, since operator[] on a const value cannot
// insert it.
std::uint32_t count_of(const json::Value& counts, const char* key) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(counts[key].get<std::uint64_t>(), UINT32_MAX));
}

// Rows grow member by member; room for all of them up front spares each
// row its regrowths (an object's members are one vector, in insertion order).
constexpr std::size_t kProductRowMembers = 13;
// The most members a local row can get: five fixed ones, three that depend on metadata and match,
// three more when dated. A new member needs a higher count only to avoid a regrowth.
constexpr std::size_t kLocalRowMembers = 11;

json::Value object_with_room(std::size_t members) {
  json::Value object = json::Value::object();
  object.get_ref<json::Value::object_t&>().reserve(members);
  return object;
}

// Null when the key is absent, and unlike operator[] it adds nothing. The pointer leads into the
// map's own element, so it holds only as long as that element does.
template <class Map>
const typename Map::mapped_type* lookup(const Map& map, const typename Map::key_type& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// The rows' copy ids as a JSON array, each id copied once.
json::Value copy_ids_of(const RowRefs& rows) {
  json::Value ids = json::Value::array();
  auto& list = ids.get_ref<json::Value::array_t&>();
  list.reserve(rows.size());
  for (const CopyEvidenceRow* row : rows) list.emplace_back(row->copy.copy_id);
  return ids;
}

// Takes the positions by value because it sorts them and drops repeats: {4, 1, 4} gives the refs
// of items 1 and 4, in item order. Each position must lie within `items`; none is checked.
json::Value local_entry_refs(const std::vector<zs::WarehouseEntryCard>& items, std::vector<std::size_t> positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  json::Value refs = json::Value::array();
  for (std::size_t position : positions) {
    json::Value ref = json::Value::object();
    ref["entryId"] = items[position].warehouse_item_id;
    ref["displayName"] = items[position].display_name;
    refs.push_back(std::move(ref));
  }
  return refs;
}

}  // namespace detail_library_list_rows

Result<LibraryTables, Code> read_library_tables(const std::vector<zov_store::ZovStore*>& stores,
                                                const LibraryViewInputs& in, bool dated,
                                                const std::optional<std::string>& links_to,
                                                std::optional<std::set<std::string>>& linking,
                                                const std::set<std::string>& removed_entries, TablesFor purpose) {
  using namespace detail_library_list_rows;
  const bool whole = purpose == TablesFor::WholeList;
  LibraryTables t;
  std::vector<zs::LibraryEntryMetadata> metadata;
  // Each read fills its own table; the reads are shared among the
  // connections, the longest first.
  const std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> reads{
      [&](zs::ZovStore& store) -> zs::ZovResult<void> {
        // These tasks may run at the same time on different threads with no lock, so no two of
        // them may write the same table and none may read a table another one fills.
        KIV_TRY(t.products,
                whole ? zs::list_all_catalog_products(store) : zs::list_all_catalog_products_uncounted(store));
        return ok;
      },
      [&](zs::ZovStore& store) -> zs::ZovResult<void> {
        KIV_TRY(t.categories, zs::map_product_source_categories(store));
        KIV_TRY(t.variants, zs::map_product_subproduct_counts(store));
        if (dated) {
          // Undated, this table stays empty and lookups in it find nothing.
          KIV_TRY(t.dates, zs::map_product_dates(store));
        }
        return ok;
      },
      [&](zs::ZovStore& store) -> zs::ZovResult<void> {
        KIV_TRY(t.downloadables, zs::map_downloadables_to_products(store));
        KIV_TRY(t.memberships, zs::map_product_library_types(store));
        KIV_TRY(t.removed_products, zs::list_removed_product_ids(store));
        if (dated) {
          KIV_TRY(t.order_dates, zs::map_library_order_dates(store));
        }
        return ok;
      },
      [&](zs::ZovStore& store) -> zs::ZovResult<void> {
        if (whole) {
          KIV_TRY(t.items, zs::list_warehouse_items_with_artifacts(store, in.default_mode));
        } else {
          KIV_TRY(t.items, zs::list_warehouse_items_without_artifacts(store, in.default_mode));
        }
        KIV_TRY(metadata, zs::list_entries_with_metadata(store));
        return ok;
      }};
  // What follows uses the tables the tasks filled, so it has to stay behind this call.
  if (!run_on_stores(stores, reads)) return Err(Code("store_failed"));
  // Without `links_to` the caller's `linking` is left untouched, which keeps "no filter" apart
  // from an empty set, where no product links there.
  if (links_to) {
    auto linked = list_products_linking_to(*stores.front(), *links_to, in.marketplace_host);
    if (!linked) return Err(Code("store_failed"));
    linking = std::move(linked).value();
  }
  // Erasing shifts the items, so positions into `t.items` may be taken only after this. The
  // metadata below is not filtered and can still name removed entries.
  std::erase_if(t.items, [&](const auto& item) { return removed_entries.contains(item.warehouse_item_id); });
  for (auto& record : metadata) {
    if (record.product_id) t.entry_products.insert_or_assign(record.entry_id, *record.product_id);
    // The id is copied, not moved, so that the stored record keeps its own entry id.
    std::string id = record.entry_id;
    t.metadata.insert_or_assign(std::move(id), std::move(record));
  }
  return t;
}

// Two passes with try_emplace, which never replaces an earlier choice. With A finished, A running,
// B failed, B finished in that order, the first pass gives A its running status and the second
// gives B the failed one; A's finished status finds its place taken.
Operations operations_by_product(std::vector<json::Value>&& statuses) {
  Operations operations;
  auto product_of = [](const json::Value& status) { return json::text_member(status, "productId"); };
  // The running statuses first, then all others; the first status met for a
  // product is kept.
  for (const auto& status : statuses) {
    auto state = status.find("state");
    if (state != status.end() && state->is_string() && state->get_ref<const std::string&>() == "running") {
      operations.try_emplace(product_of(status), status);
    }
  }
  auto next = statuses.begin();
  // The loop does not move `next` itself; it relies on the call to advance it past the status it
  // returns. Statuses may be moved from here on, as the running ones were copied before.
  while (auto status = library_download::find_first_non_running_item(std::nullopt, next, statuses.end())) {
    std::string product = product_of(*status);
    operations.try_emplace(std::move(product), std::move(*status));
  }
  return operations;
}

// The empty list is static so that a product without memberships can get a reference too;
// otherwise the reference points into `tables`.
const std::vector<std::string>& sources_of(const LibraryTables& tables, const std::string& product) {
  static const std::vector<std::string> kNoSources;
  const auto* sources = detail_library_list_rows::lookup(tables.memberships, product);
  return sources ? *sources : kNoSources;
}

json::Value build_product_row(zov_store::CatalogProductSummary& product, const RowRefs& copies,
                              const PresenceByPosition& presence, const LibraryTables& t,
                              const Operations& operations, std::vector<std::size_t> imported, bool dated) {
  using namespace detail_library_list_rows;
  const std::string& key = product.product_id;
  json::Value storage = build_copy_presence_counts_for(copies, presence);
  // Must come before the product is serialized below, or the row would carry the old count, and
  // before `storage` is moved into the row.
  product.imported_artifacts = count_of(storage, "presentCopies");

  json::Value row = object_with_room(kProductRowMembers);
  row["kind"] = "product";
  row["product"] = json::to_value(product);
  const std::uint32_t* variants = lookup(t.variants, key);
  row["variantCount"] = variants ? *variants : 0u;
  row["sources"] = sources_of(t, key);
  const auto* category = lookup(t.categories, key);
  // Either the product has no entry in the table or its entry holds no category; both become null.
  row["sourceCategory"] = category && *category ? json::Value(**category) : json::Value(nullptr);
  row["storage"] = std::move(storage);
  row["copyIds"] = copy_ids_of(copies);
  const json::Value* operation = lookup(operations, key);
  row["operation"] = operation ? *operation : json::Value(nullptr);
  // With no imported items the member is left out, not written as an empty array.
  if (!imported.empty()) row["localEntries"] = local_entry_refs(t.items, std::move(imported));
  if (dated) {
    const zs::ProductDates* dates = lookup(t.dates, key);
    std::optional<std::string> added = dates ? dates->first_in_library : std::nullopt;
    for (const CopyEvidenceRow* copy : copies) {
      // Keeps the earliest of the first sighting and the copies' creation times: a sighting in
      // March with copies from February and April gives February. The comparison is by text, which
      // follows time only while the timestamps share one format.
      if (!added || copy->copy.created_at < *added) added = copy->copy.created_at;
    }
    row["addedAt"] = added ? json::Value(*added) : json::Value(nullptr);
    row["publishedAt"] = dates && dates->published ? json::Value(*dates->published) : json::Value(nullptr);
    row["sizeBytes"] = sum_present_copy_bytes_for(copies, presence);
  }
  return row;
}

json::Value build_local_row(const zov_store::WarehouseEntryCard& item, const RowRefs& unattributed,
                            const PresenceByPosition& presence, const LibraryTables& t,
                            const std::optional<SourceMatch>& match, const ProductIndex& index, bool dated) {
  using namespace detail_library_list_rows;
  // A copy, because its artifacts are thinned out below while `item` stays whole for other users.
  zs::WarehouseEntryCard card = item;
  // The entry shows the artifacts that are its unattributed copies: each is
  // looked up by its path (an entry can hold thousands of files), then its
  // role and digest compared.
  std::unordered_multimap<std::string_view, const CopyEvidenceRow*> by_path;
  by_path.reserve(unattributed.size());
  for (const CopyEvidenceRow* copy : unattributed) by_path.emplace(copy->copy.relative_path, copy);
  // Several copies may share a path, so one match among them is enough to keep the artifact. An
  // artifact whose path has no unattributed copy is dropped, and with no such copies at all the
  // entry shows none.
  std::erase_if(card.artifacts, [&](const zs::WarehouseArtifactRef& artifact) {
    const auto [first, last] = by_path.equal_range(artifact.relative_path.view());
    return std::none_of(first, last, [&](const auto& entry) {
      const CopyEvidenceRow* copy = entry.second;
      return copy->copy.role == artifact.role && copy->copy.artifact_sha256 == artifact.artifact_sha256;
    });
  });
  json::Value row = object_with_room(kLocalRowMembers);
  row["kind"] = "local";
  row["entry"] = warehouse::serialize_warehouse_entry_card(card);
  row["storage"] = build_copy_presence_counts_for(unattributed, presence);
  row["copyIds"] = copy_ids_of(unattributed);
  // Set up front so that the member is there for every local row; a match below may overwrite it.
  row["sourceCategory"] = nullptr;
  const zs::LibraryEntryMetadata* metadata = lookup(t.metadata, item.warehouse_item_id);
  if (metadata) row["metadata"] = json::to_value(*metadata);
  if (match) {
    // A match whose product is not in the index leaves the row as if it had no match.
    if (const zs::CatalogProductSummary* product = find_entry_by_string_key(index, match->product_id)) {
      row["sourceMatch"] =
          build_source_match_json(*product, sources_of(t, match->product_id), match->basis, match->content);
      // A match by name alone is shown, but the row does not take over the product's category or
      // variant count.
      if (match->basis != "name") {
        const auto* category = lookup(t.categories, match->product_id);
        row["sourceCategory"] = category && *category ? json::Value(**category) : json::Value(nullptr);
        const std::uint32_t* variants = lookup(t.variants, match->product_id);
        row["variantCount"] = variants ? *variants : 0u;
      }
    }
  }
  if (dated) {
    row["addedAt"] = item.created_at;
    row["publishedAt"] = nullptr;
    row["sizeBytes"] = sum_present_copy_bytes_for(unattributed, presence);
  }
  return row;
}

namespace detail_library_list_rows {

// Null for rows without a product object, such as local rows, which the dating steps thereby skip.
// The pointer leads into the row and may dangle once members are added to it.
const std::string* product_key_of(const json::Value& row) {
  auto product = row.find("product");
  if (product == row.end() || !product->is_object()) return nullptr;
  auto id = product->find("productId");
  return id != product->end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// Empty when the product has no dates, no library sighting, or a sighting text that does not
// parse.
std::optional<std::int64_t> first_seen_ms(const LibraryTables& t, const std::string& key) {
  const zs::ProductDates* dates = lookup(t.dates, key);
  if (!dates || !dates->first_in_library) return std::nullopt;
  return orchestrator::parse_rfc3339_utc_timestamp(*dates->first_in_library);
}

}  // namespace detail_library_list_rows

// Sightings at 0, 60000, 170000, 400000 and 450000 ms form two runs, as only the gap of 230000
// exceeds the limit. The first three products get no time, the last two both get 450000. Only
// neighbours are compared, so a run as a whole may last longer than the limit.
MembershipRuns membership_runs_of(const std::vector<json::Value>& rows, const LibraryTables& t) {
  using namespace detail_library_list_rows;
  std::vector<std::pair<std::int64_t, std::string>> sightings;
  for (const auto& row : rows) {
    const std::string* key = product_key_of(row);
    if (!key) continue;
    if (auto seen = first_seen_ms(t, *key)) sightings.emplace_back(*seen, *key);
  }
  // Gaps are measured between neighbours, so the sightings must be in time order first.
  std::stable_sort(sightings.begin(), sightings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  MembershipRuns runs;
  std::size_t start = 0;
  bool initial = true;
  // Goes one step past the end to close the last run. The size test comes first so that nothing is
  // read there, and `i > start` keeps index 0 from looking at a predecessor. With no sightings no
  // run is made.
  for (std::size_t i = 0; i <= sightings.size(); ++i) {
    const bool ends =
        i == sightings.size() || (i > start && sightings[i].first - sightings[i - 1].first > kSyncRunGapMillis);
    if (!ends) continue;
    if (i > start) {
      const std::optional<std::int64_t> time =
          initial ? std::nullopt : std::optional<std::int64_t>(sightings[i - 1].first);
      for (std::size_t j = start; j < i; ++j) runs.insert_or_assign(sightings[j].second, time);
      initial = false;
    }
    start = i;
  }
  return runs;
}

void date_product_rows(std::vector<json::Value>& rows, const LibraryTables& t, const MembershipRuns& runs,
                       AddedTimeIndex& index) {
  using namespace detail_library_list_rows;
  for (auto& row : rows) {
    const std::string* found_key = product_key_of(row);
    if (!found_key) continue;
    // Copied, because adding "purchasedAt" may regrow the row's members and leave the pointer
    // dangling.
    const std::string key = *found_key;
    if (const std::string* ordered = lookup(t.order_dates, key)) {
      row["purchasedAt"] = *ordered;
      row["addedAt"] = *ordered;
      // An order date that does not parse is still shown in the row, but the product gets no time
      // in the index.
      if (auto time = orchestrator::parse_rfc3339_utc_timestamp(*ordered)) index.insert_or_assign(key, *time);
      continue;
    }
    row["purchasedAt"] = nullptr;
    std::optional<std::int64_t> added;
    if (auto text = row.find("addedAt"); text != row.end() && text->is_string()) {
      added = orchestrator::parse_rfc3339_utc_timestamp(text->get_ref<const std::string&>());
    }
    const auto seen = first_seen_ms(t, key);
    // "addedAt" is already the earlier of sighting and copies, so a time before the sighting comes
    // from a copy and stands by itself. An equal time is the sighting, which the runs below
    // decide.
    if (added && (!seen || *added < *seen)) {
      index.insert_or_assign(key, *added);
      continue;
    }
    const auto* run = lookup(runs, key);
    // Two tests: the product may have no run at all, or belong to the first run, whose time is
    // empty. In a later run the row keeps its own "addedAt" text while the index takes the run's
    // last sighting.
    if (run && *run) {
      index.insert_or_assign(key, **run);
    } else {
      // A sighting in the first run does not tell when the product was added, so the row shows
      // null and the index gets no entry.
      row["addedAt"] = nullptr;
    }
  }
}

}  // namespace kiv::acquisition::library_view::list_rows
