/*
 * Answers a library list query with one page of JSON rows: it assembles rows from the store's
 * tables, the copies' evidence and their presence on disk, then filters, annotates, sorts and
 * pages them. A copy attributed to products counts in their rows, while another stays in the local
 * row of its entry. Copies, items and products are joined by their positions, so those vectors
 * must not be reordered or shortened once positions are taken. The tables may be read on a second
 * thread, which is joined before its results are used. A failed table read ends the request with
 * "store_failed".
 */
#include "acquisition/library_list.hpp"

#include <algorithm>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "acquisition/batch_status.hpp"
#include "acquisition/booth_item_url.hpp"
#include "acquisition/copy_presence.hpp"
#include "acquisition/copy_proofs.hpp"
#include "acquisition/download_service.hpp"
#include "acquisition/entry_records.hpp"
#include "acquisition/library_filters.hpp"
#include "acquisition/library_matching.hpp"
#include "acquisition/library_terms_view.hpp"
#include "acquisition/terms_baseline.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/time/timestamp.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_list {

namespace dl = library_download;
namespace zs = zov_store;

using RowRefs = std::vector<const CopyEvidenceRow*>;

// The threads that examine a large library's copies on disk.
constexpr unsigned kPresenceThreads = 4;

// Two minutes: sightings of one library sync lie at most this far apart.
constexpr std::int64_t kSyncRunGapMillis = 120000;

// Replaces the store's own error with the one code this list answers with, so any detail of the
// failure ends here. The value is moved out of the result, not copied.
template <class T>
Result<T, Code> or_store_failed(zs::ZovResult<T> read) {
  if (!read) return Err(Code("store_failed"));
  return std::move(read).value();
}

// Everything the rows are built from, each table read once.
struct LibraryTables {
  std::vector<zs::CatalogProductSummary> products;
  // A product can be present without a category; the rows show null for that just as for a product
  // that is absent.
  std::unordered_map<std::string, std::optional<std::string>> categories;
  std::unordered_map<std::string, std::uint32_t> variants;
  // Filled for schema "0.3" only; otherwise it stays empty and lookups in it find nothing.
  std::unordered_map<std::string, zs::ProductDates> dates;
  // Removed entries are already taken out. Other lists refer to these cards by position, so none
  // may be added, erased or moved after the read.
  std::vector<zs::WarehouseEntryCard> items;
  std::unordered_map<std::string, zs::LibraryEntryMetadata> metadata;
  // Entry id -> the product its metadata binds it to. An entry without such a product is absent.
  // It feeds both the attribution of copies and the source match of local rows.
  std::map<std::string, std::string> entry_products;
  std::unordered_map<std::string, std::vector<std::string>> memberships;
  std::set<std::string> removed_products;
  std::unordered_map<std::int64_t, std::string> downloadables;  // downloadable id -> product
  std::unordered_map<std::string, std::string> order_dates;      // schema "0.3" only
};

// Clamps where a plain cast would wrap: 4294967296 becomes 4294967295, not 0. The member must
// exist, because reading a const JSON object does not add a missing one.
std::uint32_t count_of(const json::Value& counts, const char* key) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(counts[key].get<std::uint64_t>(), UINT32_MAX));
}

// Rows grow member by member; room for all of them up front spares each
// row its regrowths (an object's members are one vector, in insertion order).
constexpr std::size_t kProductRowMembers = 13;
// The largest number of members such a row gets: seven set or matched in any schema, metadata
// included, once variantCount is left aside, then variantCount and the three of schema "0.3". The
// product count likewise includes purchasedAt, which date_product_rows adds last. A new member
// should raise its count, or the row regrows; the result stays the same either way.
constexpr std::size_t kLocalRowMembers = 11;

json::Value object_with_room(std::size_t members) {
  json::Value object = json::Value::object();
  object.get_ref<json::Value::object_t&>().reserve(members);
  return object;
}

// Null means the key is absent. The pointer leads into the map itself, so it must not outlive the
// map or the element.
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

// Newest first: creation time, then task id, both descending.
void order_newest_first(std::vector<orchestrator::StoredTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.task_id > b.task_id;
  });
}

// Product key -> the batch status a product row shows: the newest running
// one, else the newest of any state. The statuses (newest first) are taken
// in two passes, the running ones first, then all others; the first status
// met for a product is kept.
std::unordered_map<std::string, json::Value> operations_by_product(std::vector<json::Value>&& statuses) {
  std::unordered_map<std::string, json::Value> operations;
  // A status whose productId is missing or not a text goes under the empty key.
  auto product_of = [](const json::Value& status) {
    auto id = status.find("productId");
    return id != status.end() && id->is_string() ? id->get<std::string>() : std::string();
  };
  // With the statuses finished, running, running for one product, newest first, this pass keeps
  // the second one: try_emplace ignores the third, and the next pass can't replace it with the
  // first. The status is copied because the second pass still walks the same vector.
  for (const auto& status : statuses) {
    auto state = status.find("state");
    if (state != status.end() && state->is_string() && state->get_ref<const std::string&>() == "running") {
      operations.try_emplace(product_of(status), status);
    }
  }
  auto next = statuses.begin();
  while (auto status = dl::find_first_non_running_item(std::nullopt, next, statuses.end())) {
    // The key is taken before the status is handed over, since a moved status could no longer be
    // asked for its product.
    std::string product = product_of(*status);
    operations.try_emplace(std::move(product), std::move(*status));
  }
  return operations;
}

// The runs of membership sightings: products of the first run get no time,
// those of a later run the time of its last sighting.
std::unordered_map<std::string, std::optional<std::int64_t>> membership_runs(
    std::vector<std::pair<std::int64_t, std::string>> sightings) {
  // Runs are found by comparing neighbours, so the sightings must be in time order first.
  std::stable_sort(sightings.begin(), sightings.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::unordered_map<std::string, std::optional<std::int64_t>> runs;
  std::size_t start = 0;
  bool initial = true;
  // Goes one step past the last sighting, so that the final run is closed by the same code as the
  // others. With no sightings that single step finds an empty run and records nothing.
  for (std::size_t i = 0; i <= sightings.size(); ++i) {
    // The gap is measured between neighbours, not from the start of the run. Sightings at 0,
    // 100000, 200000 and 400000 ms form two runs: the first three belong together although they
    // span 200000, and the last begins a new run because 200000 exceeds 120000. A gap of exactly
    // 120000 does not split. The test i > start also keeps i - 1 from being read at zero.
    const bool ends = i == sightings.size() || (i > start && sightings[i].first - sightings[i - 1].first > kSyncRunGapMillis);
    if (!ends) continue;
    if (i > start) {
      // In that example the first three products get no time and the fourth gets 400000.
      const std::optional<std::int64_t> time = initial ? std::nullopt : std::optional<std::int64_t>(sightings[i - 1].first);
      for (std::size_t j = start; j < i; ++j) runs.insert_or_assign(sightings[j].second, time);
      initial = false;
    }
    start = i;
  }
  return runs;
}

// The purchase dates of product rows and the added-time index (schema "0.3").
void date_product_rows(std::vector<json::Value>& rows, const LibraryTables& tables, AddedTimeIndex& index) {
  // Settles each product row's purchase and added dates, by falling authority: the order date,
  // then a copy older than the first library sighting, then the run that sighting belongs to.
  // Expects addedAt as assemble_library_rows wrote it. The index receives times in milliseconds
  // for sorting, and a product without a usable time is left out of it.
  const auto& order_dates = tables.order_dates;
  auto first_seen_ms = [&](const std::string& key) -> std::optional<std::int64_t> {
    const zs::ProductDates* dates = lookup(tables.dates, key);
    if (!dates || !dates->first_in_library) return std::nullopt;
    return orchestrator::parse_rfc3339_utc_timestamp(*dates->first_in_library);
  };
  // Gives null for local rows, which have no product member, so both loops below pass over them.
  auto product_key_of = [](const json::Value& row) -> const std::string* {
    auto product = row.find("product");
    if (product == row.end() || !product->is_object()) return nullptr;
    auto id = product->find("productId");
    return id != product->end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
  };
  std::vector<std::pair<std::int64_t, std::string>> sightings;
  // All sightings are gathered before a row is dated, because a run can be told only from its
  // neighbours. Products with an order date take part too: they don't use the run's time, but they
  // help show where a run begins and ends.
  for (const auto& row : rows) {
    const std::string* key = product_key_of(row);
    if (!key) continue;
    if (auto seen = first_seen_ms(*key)) sightings.emplace_back(*seen, *key);
  }
  const auto runs = membership_runs(std::move(sightings));
  for (auto& row : rows) {
    const std::string* found_key = product_key_of(row);
    if (!found_key) continue;
    const std::string key = *found_key;
    if (const std::string* ordered = lookup(order_dates, key)) {
      row["purchasedAt"] = *ordered;
      row["addedAt"] = *ordered;
      // An order date that can't be parsed is still shown in the row, but adds nothing to the
      // index.
      if (auto time = orchestrator::parse_rfc3339_utc_timestamp(*ordered)) index.insert_or_assign(key, *time);
      continue;
    }
    row["purchasedAt"] = nullptr;
    std::optional<std::int64_t> added;
    if (auto text = row.find("addedAt"); text != row.end() && text->is_string()) {
      added = orchestrator::parse_rfc3339_utc_timestamp(text->get_ref<const std::string&>());
    }
    const auto seen = first_seen_ms(key);
    // A time earlier than the first sighting can only come from a copy, as addedAt is the earlier
    // of the two. It is kept as it stands, as is a copy's time where there was no sighting at all.
    if (added && (!seen || *added < *seen)) {
      index.insert_or_assign(key, *added);
      continue;
    }
    const auto* run = lookup(runs, key);
    if (run && *run) {
      // The index takes the time of the run's last sighting while the row keeps its own text. Two
      // products first seen at 500000 and 560000 ms in one later run are thus both indexed at
      // 560000.
      index.insert_or_assign(key, **run);
    } else {
      // Reached by products of the first run, and by those with neither a sighting nor a dated
      // copy.
      row["addedAt"] = nullptr;
    }
  }
}

// Every table but the copies, read on `store`.
Result<LibraryTables, Code> read_library_tables(zs::ZovStore& store, const LibraryViewInputs& in, bool dated,
                                                const std::optional<std::string>& links_to,
                                                std::optional<std::set<std::string>>& linking,
                                                const std::set<std::string>& removed_entries) {
  LibraryTables t;
  KIV_TRY(t.products, or_store_failed(zs::list_all_catalog_products(store)));
  KIV_TRY(t.categories, or_store_failed(zs::map_product_source_categories(store)));
  KIV_TRY(t.variants, or_store_failed(zs::map_product_subproduct_counts(store)));
  if (dated) {
    KIV_TRY(t.dates, or_store_failed(zs::map_product_dates(store)));
  }
  // `linking` stays none when no link filter was asked for, which differs from an empty set: that
  // one says that no product links there.
  if (links_to) {
    auto linked = list_products_linking_to(store, *links_to, in.marketplace_host);
    if (!linked) return Err(Code("store_failed"));
    linking = std::move(linked).value();
  }
  KIV_TRY(t.items, or_store_failed(zs::list_warehouse_items_with_artifacts(store, in.default_mode)));
  // Erased here, before positions are taken, so that a removed entry gets no local row and is not
  // named among a product's local entries.
  std::erase_if(t.items, [&](const auto& item) { return removed_entries.contains(item.warehouse_item_id); });
  KIV_TRY(auto metadata, or_store_failed(zs::list_entries_with_metadata(store)));
  for (auto& record : metadata) {
    if (record.product_id) t.entry_products.insert_or_assign(record.entry_id, *record.product_id);
    // The id is copied first, because the record that holds it is moved in the same call.
    std::string id = record.entry_id;
    t.metadata.insert_or_assign(std::move(id), std::move(record));
  }
  KIV_TRY(t.downloadables, or_store_failed(zs::map_downloadables_to_products(store)));
  KIV_TRY(t.memberships, or_store_failed(zs::map_product_library_types(store)));
  KIV_TRY(t.removed_products, or_store_failed(zs::list_removed_product_ids(store)));
  if (dated) {
    KIV_TRY(t.order_dates, or_store_failed(zs::map_library_order_dates(store)));
  }
  return t;
}

json::Value local_entry_refs(const std::vector<zs::WarehouseEntryCard>& items, std::vector<std::size_t> positions) {
  // Several copies of a product may lie in one entry, and unique drops only neighbouring repeats,
  // hence the sort. Positions 5, 2, 5 give the entries at 2 and 5, in the order the items were
  // read.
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

}  // namespace detail_library_list

// The order matters to operations_by_product, which keeps the first status it meets for a product.
Result<std::vector<json::Value>, Code> list_download_batch_statuses(library_download::LibraryDownloadService& service) {
  auto tasks = orchestrator::list_stored_tasks_with_id_prefix(*service.task_store, library_download::kBatchIdPrefix);
  if (!tasks) return Err(Code("store_failed"));
  detail_library_list::order_newest_first(*tasks);
  return library_download::collect_download_batch_statuses(service, *tasks);
}

// Builds the unfiltered rows, products first and local entries after them, along with the
// added-time index and, if asked for, the products that link to a given page. Any failed read
// returns early, and nothing partial is handed out.
Result<AssembledRows, Code> assemble_library_rows(const LibraryViewInputs& in, std::string_view schema_version,
                                                  const std::optional<std::string>& description_links_to) {
  using namespace detail_library_list;
  const bool dated = schema_version == "0.3";
  AssembledRows out;
  // Read before the thread starts, since both the table reader and the copies' filter use it.
  KIV_TRY(const auto removed_entries, or_store_failed(zs::list_removed_entry_ids(in.store)));
  // The copies are the longest read. The other tables are read beside it on
  // the library's second connection where there is one, else after it while
  // the copies are examined on disk.
  std::optional<Result<LibraryTables, Code>> tables;
  auto read_tables = [&](zs::ZovStore& store) {
    // A failure is stored like a result and is not seen until `tables` is unpacked after the join.
    tables.emplace(read_library_tables(store, in, dated, description_links_to, out.linking_products, removed_entries));
  };
  zs::ZovStore* reader = in.store.concurrent_reader();
  std::jthread beside;  // joined before `tables` goes, on every return
  if (reader) {
    try {
      beside = std::jthread([&] { read_tables(*reader); });
    } catch (const std::system_error&) {
      reader = nullptr;  // no thread to be had: read here
    }
  }
  KIV_TRY(auto evidence, or_store_failed(zs::list_library_copy_evidence(in.store)));
  // The last change to `evidence`: from here on, positions in it and pointers to its rows are
  // kept.
  std::erase_if(evidence, [&](const auto& row) { return removed_entries.contains(row.copy.warehouse_item_id); });
  CopyPresenceWork presence_work(in.managed_root, evidence, kPresenceThreads);
  if (!reader) read_tables(in.store);
  KIV_TRY(auto statuses, list_download_batch_statuses(in.downloads));
  auto operations = operations_by_product(std::move(statuses));
  // Until this join the other thread may still be writing `tables` and the linking products, so
  // neither may be read earlier.
  if (beside.joinable()) beside.join();
  KIV_TRY(auto t, std::move(*tables));

  std::unordered_map<std::int64_t, std::string> downloadable_products;
  for (const auto& row : evidence) {
    // Only downloadables that a copy names and whose product is known are passed on to the
    // attribution.
    if (!row.managed_downloadable_id) continue;
    if (const std::string* product = lookup(t.downloadables, *row.managed_downloadable_id)) {
      downloadable_products.insert_or_assign(*row.managed_downloadable_id, *product);
    }
  }
  std::vector<dl::WarehouseItemKind> kinds;
  kinds.reserve(t.items.size());
  for (const auto& item : t.items) kinds.push_back({item.warehouse_item_id, item.kind});
  // Copies and products are joined by their positions in the rows read.
  dl::ProductKeyPositions product_keys;
  product_keys.keys.reserve(t.products.size());
  product_keys.positions.reserve(t.products.size());
  for (const auto& product : t.products) product_keys.add(product.product_id);
  out.rows.reserve(t.products.size() + t.items.size());

  PresenceByPosition presence = presence_work.take();
  dl::CopyEvaluationByPosition evaluation;
  {
    // The lock covers only the evaluation, which reads the shared check results; the rows are
    // built after it is released.
    auto held = in.downloads.lock_library_checks();
    evaluation = dl::evaluate_copy_presence_by_position(kinds, product_keys, evidence, downloadable_products,
                                                        presence.words, in.downloads.library_checks, t.entry_products);
  }

  // Attributed copies count for their products; the others stay with their
  // entries.
  std::unordered_map<std::string_view, std::size_t> item_positions;
  // The keys are views of the ids inside `t.items`, one more reason for that vector to stay as it
  // is.
  item_positions.reserve(t.items.size());
  for (std::size_t i = 0; i < t.items.size(); ++i) item_positions.emplace(t.items[i].warehouse_item_id, i);
  std::vector<RowRefs> unattributed_by_entry(t.items.size());
  std::vector<RowRefs> by_product(product_keys.keys.size());
  const dl::AttributionByPosition& attribution = evaluation.attribution;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    const CopyEvidenceRow& row = evidence[i];
    // A copy may count for several products and is then listed under each of them. An unattributed
    // copy whose entry is not among the items appears in no row.
    if (attribution.counts(i)) {
      for (const std::uint32_t* p = attribution.begin_of(i); p != attribution.end_of(i); ++p) by_product[*p].push_back(&row);
    } else if (const std::size_t* item = lookup(item_positions, row.copy.warehouse_item_id)) {
      unattributed_by_entry[*item].push_back(&row);
    }
  }
  auto imported_position = [&](std::string_view item_id) -> const std::size_t* {
    const std::size_t* position = lookup(item_positions, item_id);
    return position && t.items[*position].kind == "imported_material" ? position : nullptr;
  };

  // Static, so that the reference returned for a product without sources stays valid.
  static const std::vector<std::string> kNoSources;
  auto sources_of = [&](const std::string& key) -> const std::vector<std::string>& {
    const auto* sources = lookup(t.memberships, key);
    return sources ? *sources : kNoSources;
  };

  for (auto& product : t.products) {
    const std::string& key = product.product_id;
    if (t.removed_products.contains(key)) continue;
    // The find can't fail: every product's key was added to `product_keys` above.
    const RowRefs& copies = by_product[product_keys.positions.find(key)->second];
    const auto& sources = sources_of(key);
    // A catalog product that no copy and no library source vouches for is merely known, not part
    // of the library.
    if (copies.empty() && sources.empty()) continue;
    json::Value storage = build_copy_presence_counts_for(copies, presence);
    // Must come before the product is serialized, which carries this count of copies present on
    // disk.
    product.imported_artifacts = count_of(storage, "presentCopies");

    json::Value row = object_with_room(kProductRowMembers);
    row["kind"] = "product";
    row["product"] = json::to_value(product);
    const std::uint32_t* variants = lookup(t.variants, key);
    row["variantCount"] = variants ? *variants : 0u;
    row["sources"] = sources;
    const auto* category = lookup(t.categories, key);
    row["sourceCategory"] = category && *category ? json::Value(**category) : json::Value(nullptr);
    row["storage"] = std::move(storage);
    row["copyIds"] = copy_ids_of(copies);
    const json::Value* operation = lookup(operations, key);
    row["operation"] = operation ? *operation : json::Value(nullptr);
    std::vector<std::size_t> positions;
    for (const CopyEvidenceRow* copy : copies) {
      if (const std::size_t* position = imported_position(copy->copy.warehouse_item_id)) {
        positions.push_back(*position);
      }
    }
    if (!positions.empty()) row["localEntries"] = local_entry_refs(t.items, std::move(positions));
    if (dated) {
      const zs::ProductDates* dates = lookup(t.dates, key);
      std::optional<std::string> added = dates ? dates->first_in_library : std::nullopt;
      for (const CopyEvidenceRow* copy : copies) {
        // Takes the earliest of the first sighting and the copies' creation times, compared as
        // texts. date_product_rows later decides whether it may stand.
        if (!added || copy->copy.created_at < *added) added = copy->copy.created_at;
      }
      row["addedAt"] = added ? json::Value(*added) : json::Value(nullptr);
      row["publishedAt"] = dates && dates->published ? json::Value(*dates->published) : json::Value(nullptr);
      row["sizeBytes"] = sum_present_copy_bytes_for(copies, presence);
    }
    out.rows.push_back(std::move(row));
  }

  const ProductIndex index = build_product_lookup_indexes(t.products);

  for (const auto& item : t.items) {
    const RowRefs& unattributed = unattributed_by_entry[item_positions.find(item.warehouse_item_id)->second];
    // An entry whose copies all went to products needs no row of its own. One that has no
    // artifacts at all is still shown.
    if (unattributed.empty() && !item.artifacts.empty()) continue;
    // Trimmed as a copy: the card keeps just the artifacts that match an unattributed copy, while
    // the original in `t.items` stays whole.
    zs::WarehouseEntryCard card = item;
    // The path and role are compared before the digest, whose comparison
    // with a text decodes it.
    std::erase_if(card.artifacts, [&](const zs::WarehouseArtifactRef& artifact) {
      return std::none_of(unattributed.begin(), unattributed.end(), [&](const CopyEvidenceRow* copy) {
        return artifact.relative_path == copy->copy.relative_path && copy->copy.role == artifact.role &&
               copy->copy.artifact_sha256 == artifact.artifact_sha256;
      });
    });
    json::Value row = object_with_room(kLocalRowMembers);
    row["kind"] = "local";
    row["entry"] = warehouse::serialize_warehouse_entry_card(card);
    row["storage"] = build_copy_presence_counts_for(unattributed, presence);
    row["copyIds"] = copy_ids_of(unattributed);
    row["sourceCategory"] = nullptr;
    const zs::LibraryEntryMetadata* metadata = lookup(t.metadata, item.warehouse_item_id);
    if (metadata) row["metadata"] = json::to_value(*metadata);
    const std::string* bound = lookup(t.entry_products, item.warehouse_item_id);
    auto match = match_entry_to_product(item.display_name, unattributed, index, evaluation.managed_digests,
                                        bound ? std::optional<std::string>(*bound) : std::nullopt);
    if (match) {
      if (const zs::CatalogProductSummary* product = find_entry_by_string_key(index, match->product_id)) {
        row["sourceMatch"] = build_source_match_json(*product, sources_of(match->product_id), match->basis,
                                                     match->content);
        // A match by name alone is shown as a source match, but lends the row neither the
        // product's category nor its variant count.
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
    out.rows.push_back(std::move(row));
  }

  // Runs last, as the runs of sightings need all product rows in place.
  if (dated) date_product_rows(out.rows, t, out.added);
  return out;
}

// The order of the steps shapes the answer: each filter narrows the rows for the next, and the
// counts and categories describe the rows as they stand at their step. An invalid query returns
// before the store is read.
Result<json::Value, Code> handle_library_list(const LibraryViewInputs& inputs, const json::Value& params) {
  KIV_TRY(auto checked, check_library_query(params));
  const Query& q = checked.query;
  KIV_TRY(auto assembled, assemble_library_rows(inputs, q.schema_version, q.description_links_to));
  std::vector<json::Value>& rows = assembled.rows;

  FilterContext filter;
  filter.source = q.source;
  filter.state = q.state;
  filter.availability = q.availability_status;
  filter.text = common::to_lower_full(q.text);
  filter.linking_products = std::move(assembled.linking_products);
  retain_matching_rows(rows, filter);

  // Called on demand by the annotating steps, so a query with neither use nor vn3 looks up no
  // baseline here.
  const ProductTermsSource baselines = [&store = inputs.store](std::string_view key) {
    return select_terms_baseline_document(store, key);
  };
  if (q.use) {
    KIV_TRY_VOID(annotate_rows_with_use(baselines, rows, *q.use));
    // Without a mode the filter applies as for "available"; any other mode keeps the rows
    // annotated but unfiltered.
    if (!q.use_mode || *q.use_mode == "available") retain_use_allowed_rows(rows);
  }
  std::optional<json::Value> vn3_counts;
  if (q.vn3) {
    // Counted before the filter below, so the counts also take in rows that it then drops.
    KIV_TRY(vn3_counts, annotate_rows_with_vn3(baselines, rows, *q.vn3, checked.raw_source_category));
    std::erase_if(rows, [&](const json::Value& row) { return !row_passes_vn3_filter(row, *q.vn3); });
  }
  // Collected before the category filter, so that the answer still names the other categories
  // after one has been chosen.
  std::vector<std::string> categories = collect_source_categories(rows);
  if (checked.raw_source_category) retain_source_category_rows(rows, *checked.raw_source_category);
  if (q.sort) sort_library_rows(rows, *q.sort, assembled.added);

  json::Value answer = json::Value::object();
  answer["schemaVersion"] = q.schema_version;
  // The total of all matching rows, not of the page. It has to be read before the rows are moved
  // into page_rows.
  answer["total"] = static_cast<std::uint64_t>(rows.size());
  answer["offset"] = q.offset;
  answer["limit"] = q.limit;
  answer["sourceCategories"] = std::move(categories);
  answer["items"] = page_rows(std::move(rows), q.offset, q.limit);
  if (vn3_counts) answer["vn3Counts"] = std::move(*vn3_counts);
  return answer;
}

// A mode stored in the library wins over the configured one, which serves when none is stored. A
// failed read is an error and does not fall back.
Result<zov_store::ArtifactMode, Code> resolve_default_artifact_mode(zov_store::ZovStore& store,
                                                                    zov_store::ArtifactMode configured) {
  auto stored = zov_store::read_warehouse_default_artifact_mode(store);
  if (!stored) return Err(Code("store_failed"));
  return stored->value_or(configured);
}

}  // namespace kiv::acquisition::library_view
