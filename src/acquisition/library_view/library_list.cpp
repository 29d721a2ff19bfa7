#include "acquisition/library_view/library_list.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "acquisition/library_download/batch_status.hpp"
#include "acquisition/library_download/copy_proofs.hpp"
#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/copy_presence.hpp"
#include "acquisition/library_view/library_filters.hpp"
#include "acquisition/library_view/library_list_facts.hpp"
#include "acquisition/library_view/library_list_rows.hpp"
#include "acquisition/library_view/library_matching.hpp"
#include "acquisition/library_view/library_terms_view.hpp"
#include "acquisition/terms/terms_baseline.hpp"
#include "acquisition/warehouse/entry_records.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/sqlite_task_store/task_mentions.hpp"
#include "platform/usable_processors.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_evidence.hpp"

namespace kiv::acquisition::library_view {

namespace detail_library_list {

namespace dl = library_download;
namespace zs = zov_store;
using list_rows::LibraryTables;
using list_rows::RowRefs;

template <class T>
Result<T, Code> or_store_failed(zs::ZovResult<T> read) {
  if (!read) return Err(Code("store_failed"));
  return std::move(read).value();
}

template <class Map>
const typename Map::mapped_type* lookup(const Map& map, const typename Map::key_type& key) {
  auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

// Newest first: creation time, then task id, both descending.
void order_newest_first(std::vector<orchestrator::StoredTask>& tasks) {
  std::stable_sort(tasks.begin(), tasks.end(), [](const auto& a, const auto& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.task_id > b.task_id;
  });
}

// The filters, the terms annotations, the source categories, the sort and
// the page of the assembled rows: the answer object but its "items", which
// are left in `page`.
Result<json::Value, Code> answer_rows(const LibraryViewInputs& inputs, const CheckedQuery& checked,
                                      std::vector<json::Value>& rows, const AddedTimeIndex& added,
                                      std::optional<std::set<std::string>> linking_products,
                                      std::vector<json::Value>& page) {
  const Query& q = checked.query;
  FilterContext filter;
  filter.source = q.source;
  filter.state = q.state;
  filter.availability = q.availability_status;
  filter.text = common::to_lower_full(q.text);
  filter.linking_products = std::move(linking_products);
  retain_matching_rows(rows, filter);

  const ProductTermsSource baselines = [&store = inputs.store](std::string_view key) {
    return select_terms_baseline_document(store, key);
  };
  if (q.use) {
    KIV_TRY_VOID(annotate_rows_with_use(baselines, rows, *q.use));
    if (!q.use_mode || *q.use_mode == "available") retain_use_allowed_rows(rows);
  }
  std::optional<json::Value> vn3_counts;
  if (q.vn3) {
    KIV_TRY(vn3_counts, annotate_rows_with_vn3(baselines, rows, *q.vn3, checked.raw_source_category));
    std::erase_if(rows, [&](const json::Value& row) { return !row_passes_vn3_filter(row, *q.vn3); });
  }
  std::vector<std::string> categories = collect_source_categories(rows);
  if (checked.raw_source_category) retain_source_category_rows(rows, *checked.raw_source_category);
  if (q.sort) sort_library_rows(rows, *q.sort, added);

  json::Value answer = json::Value::object();
  answer["schemaVersion"] = q.schema_version;
  answer["total"] = static_cast<std::uint64_t>(rows.size());
  answer["offset"] = q.offset;
  answer["limit"] = q.limit;
  answer["sourceCategories"] = std::move(categories);
  page = page_rows(std::move(rows), q.offset, q.limit);
  if (vn3_counts) answer["vn3Counts"] = std::move(*vn3_counts);
  return answer;
}

// The answer with its "items" in their place (after "sourceCategories").
json::Value with_items(json::Value answer, std::vector<json::Value> items) {
  json::Value out = json::Value::object();
  for (auto& [key, value] : answer.items()) {
    out[key] = std::move(value);
    if (key == "sourceCategories") out["items"] = std::move(items);
  }
  return out;
}

// Whether the query reads, for every row, what only the copies on disk
// tell: the presence counts of its state filters, or the present size the
// size order sorts by. Such a query lists the whole library; any other one
// reads the copies of its page only.
bool needs_every_copy_on_disk(const Query& q) {
  return q.state == "downloaded" || q.state == "missing" || q.state == "attention" ||
         (q.sort && *q.sort == "size_desc");
}

// -------------------------------------------------------------- a page

// The source copies the attribution proves, read and examined on demand:
// their evidence rows and presence words stay in place for the page.
class SourceCopies {
 public:
  SourceCopies(zs::ZovStore& store, const ListedCopyFacts& facts, const dl::ProductKeyPositions& keys,
               const std::filesystem::path& managed_root)
      : store_(store), facts_(facts), keys_(keys), checker_(new_copy_presence_checker(managed_root)) {}

  const CopyEvidenceRow* row(std::size_t copy) {
    Entry* read = entry(copy);
    return read ? &read->row : nullptr;
  }
  CopyPresence* word(std::size_t copy) {
    Entry* read = entry(copy);
    return read ? &read->word : nullptr;
  }
  bool failed() const { return failed_; }

  // The copies examined, as they were before the attribution, and their
  // words as it left them.
  void move_examined_to(KeptListedEvaluation& kept);

 private:
  struct Entry {
    CopyEvidenceRow row;
    CopyPresence word;
    CopyPresence first_word;
    std::optional<dl::Stamp> stamp;
  };

  // The copy's row and word, read and examined when first asked for; null
  // for a copy gone since the passes (or when reading failed).
  Entry* entry(std::size_t copy) {
    auto found = read_.find(copy);
    if (found == read_.end()) {
      std::optional<Entry> read;
      auto rows = read_listed_copy_rows({&store_}, facts_, {static_cast<std::uint32_t>(copy)}, keys_);
      if (!rows) {
        failed_ = true;
      } else if (rows->found.front()) {
        CopyEvidenceRow& row = rows->rows.front();
        const CopyPresence word = classify_copy_presence(checker_, row);
        auto stamp = dl::take_copy_stamp(row);
        read.emplace(Entry{std::move(row), word, word, std::move(stamp)});
      }
      found = read_.emplace(copy, std::move(read)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  zs::ZovStore& store_;
  const ListedCopyFacts& facts_;
  const dl::ProductKeyPositions& keys_;
  CopyPresenceChecker checker_;
  std::unordered_map<std::size_t, std::optional<Entry>> read_;
  bool failed_ = false;
};

// An entry's unattributed original copies, as the match reads them from the
// facts; `paths` are those of `copies`, one for one.
class FactsOriginals final : public EntryOriginals {
 public:
  FactsOriginals(const ListedCopyFacts& facts, const dl::ProductKeyPositions& keys,
                 const ListedManagedDigests& managed_digests, const std::vector<std::uint32_t>& copies,
                 const std::string_view* paths)
      : facts_(facts), keys_(keys), managed_digests_(managed_digests) {
    for (std::size_t k = 0; k < copies.size(); ++k) {
      if (facts.generated[copies[k]]) continue;
      originals_.push_back(copies[k]);
      paths_.push_back(paths[k]);
    }
  }
  std::size_t size() const override { return originals_.size(); }
  std::string_view relative_path(std::size_t i) const override { return paths_[i]; }
  void each_product(std::size_t i, const std::function<void(std::string_view)>& each) const override {
    facts_.each_product(originals_[i], [&](std::uint32_t p) { each(keys_.keys[p]); });
  }
  std::string content(std::string_view product) const override {
    auto digests = managed_digests_.find(std::string(product));
    if (digests == managed_digests_.end()) return "unverified";
    for (const std::uint32_t copy : originals_) {
      if (!digests->second.contains(facts_.artifacts[copy])) return "different";
    }
    return "unverified";
  }

 private:
  const ListedCopyFacts& facts_;
  const dl::ProductKeyPositions& keys_;
  const ListedManagedDigests& managed_digests_;
  std::vector<std::uint32_t> originals_;
  std::vector<std::string_view> paths_;
};

// Lists of copy positions by owner (a product or an item), in one array.
struct CopyLists {
  std::vector<std::uint32_t> starts;
  Column<std::uint32_t> copies;
  std::size_t size_of(std::size_t owner) const { return starts[owner + 1] - starts[owner]; }
  std::vector<std::uint32_t> of(std::size_t owner) const {
    return {copies.begin() + starts[owner], copies.begin() + starts[owner + 1]};
  }
};

// Groups the copies by owner: `owners_of(copy, f)` calls f(owner) for each.
template <class OwnersOf>
CopyLists group_copies(std::size_t owners, std::size_t copies, OwnersOf owners_of) {
  CopyLists lists;
  lists.starts.assign(owners + 1, 0);
  for (std::size_t c = 0; c < copies; ++c) owners_of(c, [&](std::size_t owner) { ++lists.starts[owner + 1]; });
  for (std::size_t o = 0; o < owners; ++o) lists.starts[o + 1] += lists.starts[o];
  lists.copies.resize(lists.starts.back());
  std::vector<std::uint32_t> filled(lists.starts.begin(), lists.starts.end() - 1);
  for (std::size_t c = 0; c < copies; ++c) {
    owners_of(c, [&](std::size_t owner) { lists.copies[filled[owner]++] = static_cast<std::uint32_t>(c); });
  }
  return lists;
}

}  // namespace detail_library_list

// What a page's plan makes of the facts beyond them: the attribution, the
// copies by owner, the paths and the entries' matches. Kept beside the facts
// and used again while the copy checks and the source copies it examined on
// disk are as they were.
struct KeptListedEvaluation {
  std::map<std::string, library_download::Proof> proofs;  // the checks it was made with
  struct Examined {
    CopyEvidenceRow row;
    CopyPresence word;  // before the attribution
    std::optional<library_download::Stamp> stamp;
  };
  std::vector<Examined> examined;
  std::unordered_map<std::size_t, CopyPresence> words;  // of the examined copies, as the attribution left them
  ListedCopyEvaluation evaluation;
  detail_library_list::CopyLists by_product;
  detail_library_list::CopyLists by_item;
  detail_library_list::CopyLists unattributed;
  std::shared_ptr<const ListedCopyPaths> paths;
  std::vector<std::optional<SourceMatch>> entry_matches;  // by item position
};

namespace detail_library_list {

void SourceCopies::move_examined_to(KeptListedEvaluation& kept) {
  for (auto& [copy, read] : read_) {
    if (!read) continue;
    kept.words.emplace(copy, read->word);
    kept.examined.push_back({std::move(read->row), read->first_word, std::move(read->stamp)});
  }
  read_.clear();
}

// Whether the source copies a kept evaluation examined are still as they were
// on disk.
bool examined_alike(const std::vector<KeptListedEvaluation::Examined>& examined, const std::filesystem::path& root) {
  if (examined.empty()) return true;
  CopyPresenceChecker checker = new_copy_presence_checker(root);
  for (const auto& copy : examined) {
    if (classify_copy_presence(checker, copy.row) != copy.word || dl::take_copy_stamp(copy.row) != copy.stamp) {
      return false;
    }
  }
  return true;
}

// Which row of the plan a listed row stands for.
struct RowOwner {
  bool product = false;
  std::size_t position = 0;  // in the products or the items
};

// The answer of a query that reads the copies of its page only. Every row
// is planned from the facts of the copies with the members the filters, the
// terms annotations, the source categories and the sort read; the rows of
// the page are then built from their copies' evidence, as the whole list
// builds every row. Each pass below fills the members the next ones read.
class PageListing {
 public:
  // `fixed`: the batch statuses to plan with, read already; else they are
  // read here.
  PageListing(const LibraryViewInputs& in, const CheckedQuery& checked, const BatchStatuses* fixed)
      : in_(in),
        fixed_(fixed),
        checked_(checked),
        q_(checked.query),
        dated_(q_.schema_version == "0.3"),
        added_sort_(q_.sort && (*q_.sort == "added_asc" || *q_.sort == "added_desc")),
        cache_(in.downloads.listed_copy_facts) {}

  Result<json::Value, Code> list() {
    KIV_TRY_VOID(read_tables_and_facts());
    KIV_TRY_VOID(evaluate_copies());
    KIV_TRY_VOID(plan_product_rows());
    index_ = build_product_lookup_indexes(t_.products);
    KIV_TRY_VOID(match_entries());
    plan_local_rows();
    if (dated_) {
      runs_ = list_rows::membership_runs_of(rows_, t_);
      if (added_sort_) list_rows::date_product_rows(rows_, t_, runs_, added_);
    }
    KIV_TRY(json::Value answer, answer_rows(in_, checked_, rows_, added_, std::move(linking_), page_));
    KIV_TRY_VOID(read_page_evidence());
    KIV_TRY(auto items, build_page_items());
    return with_items(std::move(answer), std::move(items));
  }

  // The batch statuses the rows were planned with.
  BatchStatuses& statuses_used() { return statuses_used_; }

 private:
  // Reads the file's version, the tables, the facts of the copies (kept
  // between listings at the version) and, beside them, the batch statuses.
  Result<void, Code> read_tables_and_facts() {
    // What is kept between listings is used only at the file's state it was
    // made at: the version is read before anything else.
    KIV_TRY(version_, or_store_failed(cache_.version(in_.store)));
    KIV_TRY(removed_entries_, or_store_failed(zs::list_removed_entry_ids(in_.store)));
    threads_ = platform::pool_thread_count(kListConnections);
    readers_ = in_.store.concurrent_readers(threads_ > 1 ? threads_ - 1 : 0);
    stores_ = {&in_.store};
    stores_.insert(stores_.end(), readers_.begin(), readers_.end());

    // The batch statuses come from the task store, read beside the library
    // (told to no answer: the answer's rows take them again as it is done).
    std::optional<Result<std::vector<json::Value>, Code>> statuses;
    if (fixed_) statuses.emplace(*fixed_);
    // Ended before `statuses` goes, on every return.
    KeptThreads::Job beside;
    if (!fixed_) {
      beside = KeptThreads::process_wide().submit([&] {
        const orchestrator::TaskMentionScope quiet(nullptr);
        statuses.emplace(list_download_batch_statuses(in_.downloads));
      });
    }
    KIV_TRY(t_, list_rows::read_library_tables(stores_, in_, dated_, q_.description_links_to, linking_,
                                               removed_entries_, list_rows::TablesFor::Page));
    product_keys_.keys.reserve(t_.products.size());
    product_keys_.positions.reserve(t_.products.size());
    for (const auto& product : t_.products) product_keys_.add(product.product_id);
    KIV_TRY(kept_facts_, or_store_failed(cache_.facts(
                             {in_.store, readers_, t_.items, removed_entries_, product_keys_, added_sort_}, version_)));
    for (zs::CatalogProductSummary& product : t_.products) {
      product.imported_artifacts = facts().mapping_counts[position_of(product.product_id)];
    }
    beside.finish();
    KIV_TRY(statuses_used_, std::move(*statuses));
    operations_ = list_rows::operations_by_product(BatchStatuses(statuses_used_));
    return ok;
  }

  // Takes the evaluation kept beside the facts while the checks and the
  // source copies it examined are as they were; else makes it anew (the
  // attribution, then the copies grouped by owner).
  Result<void, Code> evaluate_copies() {
    std::unordered_map<std::int64_t, std::string> downloadable_products;
    for (const auto& managed : facts().managed) {
      if (!managed.downloadable) continue;
      if (const std::string* product = lookup(t_.downloadables, *managed.downloadable)) {
        downloadable_products.insert_or_assign(*managed.downloadable, *product);
      }
    }
    std::vector<dl::WarehouseItemKind> kinds;
    kinds.reserve(t_.items.size());
    for (const auto& item : t_.items) kinds.push_back({item.warehouse_item_id, item.kind});

    kept_ = cache_.evaluation(kept_facts_);
    {
      auto held = in_.downloads.lock_library_checks();
      if (kept_ &&
          (kept_->proofs != in_.downloads.library_checks || !examined_alike(kept_->examined, in_.managed_root))) {
        kept_.reset();
      }
      if (!kept_) {
        made_ = std::make_shared<KeptListedEvaluation>();
        SourceCopies sources(in_.store, facts(), product_keys_, in_.managed_root);
        made_->evaluation = evaluate_listed_copies(
            kinds, product_keys_, facts(), t_.items, downloadable_products, in_.downloads.library_checks,
            t_.entry_products, [&](std::size_t copy) { return sources.row(copy); },
            [&](std::size_t copy) { return sources.word(copy); });
        if (sources.failed()) return Err(Code("store_failed"));
        made_->proofs = in_.downloads.library_checks;
        sources.move_examined_to(*made_);
      }
    }
    if (made_) KIV_TRY_VOID(group_made_copies());
    return ok;
  }

  // Groups the copies of a new evaluation by product, by item and (the
  // unattributed ones) by item, the three beside each other (on the
  // connections' threads; none reads the library).
  Result<void, Code> group_made_copies() {
    const ListedCopyFacts& f = facts();
    const dl::AttributionByPosition& attribution = made_->evaluation.attribution;
    const std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> groupings{
        [&](zs::ZovStore&) -> zs::ZovResult<void> {
          made_->by_product = group_copies(product_keys_.keys.size(), f.size(), [&](std::size_t c, auto add) {
            for (const std::uint32_t* p = attribution.begin_of(c); p != attribution.end_of(c); ++p) add(*p);
          });
          return ok;
        },
        [&](zs::ZovStore&) -> zs::ZovResult<void> {
          made_->by_item = group_copies(t_.items.size(), f.size(), [&](std::size_t c, auto add) {
            if (f.items[c] != kNoPosition) add(f.items[c]);
          });
          return ok;
        },
        [&](zs::ZovStore&) -> zs::ZovResult<void> {
          made_->unattributed = group_copies(t_.items.size(), f.size(), [&](std::size_t c, auto add) {
            if (!attribution.counts(c) && f.items[c] != kNoPosition) add(f.items[c]);
          });
          return ok;
        }};
    if (!run_on_stores(stores_, groupings)) return Err(Code("store_failed"));
    return ok;
  }

  // Plans the products' rows beside each other, a run of products each, then
  // takes them in the products' order.
  Result<void, Code> plan_product_rows() {
    rows_.reserve(t_.products.size() + t_.items.size());
    std::vector<std::optional<json::Value>> planned(t_.products.size());
    constexpr std::size_t kProductsPerRun = 256;
    std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> plans;
    for (std::size_t first = 0; first < t_.products.size(); first += kProductsPerRun) {
      plans.emplace_back([&, first](zs::ZovStore&) -> zs::ZovResult<void> {
        for (std::size_t p = first; p < std::min(first + kProductsPerRun, t_.products.size()); ++p) {
          planned[p] = plan_product_row(p);
        }
        return ok;
      });
    }
    if (!run_on_stores(stores_, plans)) return Err(Code("store_failed"));
    product_has_row_.assign(t_.products.size(), false);
    for (std::size_t p = 0; p < t_.products.size(); ++p) {
      if (!planned[p]) continue;
      product_has_row_[p] = true;
      product_rows_.emplace(t_.products[p].product_id, p);
      rows_.push_back(std::move(*planned[p]));
    }
    return ok;
  }

  // A product's planned row, if it has one.
  std::optional<json::Value> plan_product_row(std::size_t p) const {
    const zs::CatalogProductSummary& product = t_.products[p];
    const std::string& key = product.product_id;
    if (t_.removed_products.contains(key)) return std::nullopt;
    const std::size_t position = position_of(key);
    const CopyLists& by_product = evaluated().by_product;
    const std::size_t stored = by_product.size_of(position);
    if (stored == 0 && list_rows::sources_of(t_, key).empty()) return std::nullopt;
    json::Value row = json::Value::object();
    row["kind"] = "product";
    row["product"] = json::to_value(product);
    row["sources"] = list_rows::sources_of(t_, key);
    const auto* category = lookup(t_.categories, key);
    row["sourceCategory"] = category && *category ? json::Value(**category) : json::Value(nullptr);
    json::Value storage = json::Value::object();
    storage["storedCopies"] = static_cast<std::uint64_t>(stored);
    row["storage"] = std::move(storage);
    const json::Value* operation = lookup(operations_, key);
    row["operation"] = operation ? *operation : json::Value(nullptr);
    if (q_.source == "imported") {
      // The imported filter asks only whether the row has local entries;
      // the page's rows name them.
      if (!imported_of(by_product.of(position)).empty()) row["localEntries"] = json::Value::array({json::Value(true)});
    }
    if (dated_) {
      const zs::ProductDates* dates = lookup(t_.dates, key);
      if (added_sort_) {
        std::optional<std::string_view> added;
        if (dates && dates->first_in_library) added = *dates->first_in_library;
        for (std::uint32_t k = by_product.starts[position]; k < by_product.starts[position + 1]; ++k) {
          const std::string_view created = facts().created_at[by_product.copies[k]];
          if (!added || created < *added) added = created;
        }
        row["addedAt"] = added ? json::Value(std::string(*added)) : json::Value(nullptr);
      }
      row["publishedAt"] = dates && dates->published ? json::Value(*dates->published) : json::Value(nullptr);
    }
    return row;
  }

  // For a new evaluation, reads the relative paths the entry match and the
  // text filter read (those of the copies that stay with their entries),
  // matches the entries and keeps the evaluation beside the facts.
  Result<void, Code> match_entries() {
    if (!made_) return ok;
    const CopyLists& unattributed = made_->unattributed;
    KIV_TRY(made_->paths, or_store_failed(cache_.paths(kept_facts_, stores_, t_.items, unattributed.starts,
                                                       unattributed.copies)));
    // The entries' matches are made beside each other (one thread per
    // connection; each reads only what is read above), a run of entries
    // each.
    made_->entry_matches.resize(t_.items.size());
    constexpr std::size_t kEntriesPerRun = 64;
    std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> runs;
    for (std::size_t first = 0; first < t_.items.size(); first += kEntriesPerRun) {
      runs.emplace_back([&, first](zs::ZovStore&) -> zs::ZovResult<void> {
        for (std::size_t i = first; i < std::min(first + kEntriesPerRun, t_.items.size()); ++i) {
          if (!has_local_row(i)) continue;
          const std::string* bound = lookup(t_.entry_products, t_.items[i].warehouse_item_id);
          made_->entry_matches[i] = match_entry_originals(
              t_.items[i].display_name,
              FactsOriginals(facts(), product_keys_, made_->evaluation.managed_digests, unattributed.of(i),
                             made_->paths->paths.data() + unattributed.starts[i]),
              index_, bound ? std::optional<std::string>(*bound) : std::nullopt);
        }
        return ok;
      });
    }
    if (!run_on_stores(stores_, runs)) return Err(Code("store_failed"));
    if (!cache_.keep_evaluation(kept_facts_, made_, in_.store, version_)) return Err(Code("store_failed"));
    return ok;
  }

  // Plans the rows of the entries that keep copies of their own (or have
  // none), with their matches.
  void plan_local_rows() {
    const CopyLists& unattributed = evaluated().unattributed;
    const ListedCopyPaths& paths = *evaluated().paths;
    for (std::size_t i = 0; i < t_.items.size(); ++i) {
      const zs::WarehouseEntryCard& item = t_.items[i];
      const std::vector<std::uint32_t> copies = unattributed.of(i);
      const std::string_view* copy_paths = paths.paths.data() + unattributed.starts[i];
      if (!has_local_row(i)) continue;
      json::Value row = json::Value::object();
      row["kind"] = "local";
      json::Value entry = warehouse::serialize_warehouse_entry_card(item);
      if (!q_.text.empty()) {
        // The text filter reads the relative paths of the entry's artifacts,
        // those of its unattributed copies.
        json::Value artifacts = json::Value::array();
        for (std::size_t k = 0; k < copies.size(); ++k) {
          json::Value artifact = json::Value::object();
          artifact["relativePath"] = std::string(copy_paths[k]);
          artifacts.push_back(std::move(artifact));
        }
        entry["artifacts"] = std::move(artifacts);
      }
      row["entry"] = std::move(entry);
      json::Value storage = json::Value::object();
      storage["storedCopies"] = static_cast<std::uint64_t>(copies.size());
      row["storage"] = std::move(storage);
      row["sourceCategory"] = nullptr;
      const zs::LibraryEntryMetadata* metadata = lookup(t_.metadata, item.warehouse_item_id);
      if (metadata) row["metadata"] = json::to_value(*metadata);
      std::optional<SourceMatch> match = evaluated().entry_matches[i];
      if (match) {
        if (const zs::CatalogProductSummary* product = find_entry_by_string_key(index_, match->product_id)) {
          row["sourceMatch"] = build_source_match_json(*product, list_rows::sources_of(t_, match->product_id),
                                                       match->basis, match->content);
          if (match->basis != "name") {
            const auto* category = lookup(t_.categories, match->product_id);
            row["sourceCategory"] = category && *category ? json::Value(**category) : json::Value(nullptr);
          }
        }
      }
      matches_.emplace(i, std::move(match));
      if (dated_) {
        row["addedAt"] = item.created_at;
        row["publishedAt"] = nullptr;
      }
      local_rows_.emplace(item.warehouse_item_id, i);
      rows_.push_back(std::move(row));
    }
  }

  // Reads the evidence of the copies the page shows: the copies of each of
  // its rows (of a local row, every copy of its entry: its artifacts), and of
  // each product a local row is matched to, whose present copies the match
  // shows; then their presence on disk.
  Result<void, Code> read_page_evidence() {
    const CopyLists& by_product = evaluated().by_product;
    std::vector<std::uint32_t> needed;
    for (const json::Value& planned : page_) {
      const bool product = planned["kind"] == "product";
      const std::string& key = product ? planned["product"]["productId"].get_ref<const std::string&>()
                                       : planned["entry"]["warehouseItemId"].get_ref<const std::string&>();
      const RowOwner owner{product, product ? product_rows_.at(key) : local_rows_.at(key)};
      page_owners_.push_back(owner);
      if (owner.product) {
        const auto copies = by_product.of(position_of(key));
        needed.insert(needed.end(), copies.begin(), copies.end());
        continue;
      }
      const auto copies = evaluated().by_item.of(owner.position);
      needed.insert(needed.end(), copies.begin(), copies.end());
      const auto& match = matches_.at(owner.position);
      if (!match) continue;
      for (std::size_t p = 0; p < t_.products.size(); ++p) {
        if (t_.products[p].product_id != match->product_id || !product_has_row_[p]) continue;
        matched_products_.push_back(p);
        const auto matched = by_product.of(position_of(match->product_id));
        needed.insert(needed.end(), matched.begin(), matched.end());
      }
    }
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    KIV_TRY(auto read_rows, or_store_failed(read_listed_copy_rows(stores_, facts(), needed, product_keys_)));
    // The rows found, closed up in place.
    evidence_ = std::move(read_rows.rows);
    evidence_of_.reserve(needed.size());
    std::size_t found = 0;
    for (std::size_t k = 0; k < needed.size(); ++k) {
      if (!read_rows.found[k]) continue;  // gone since the passes: no longer shown
      if (found != k) evidence_[found] = std::move(evidence_[k]);
      evidence_of_.emplace(needed[k], found++);
    }
    evidence_.resize(found);
    presence_ = CopyPresenceWork(in_.managed_root, evidence_, threads_).take();
    // The source copies the attribution proved keep the word it gave them.
    for (const auto& [copy, position] : evidence_of_) {
      if (auto examined = evaluated().words.find(copy); examined != evaluated().words.end()) {
        presence_.words[position] = examined->second;
      }
    }
    return ok;
  }

  // Builds the page's rows from their copies' evidence, with the terms
  // answers of their planned rows.
  Result<std::vector<json::Value>, Code> build_page_items() {
    const CopyLists& by_product = evaluated().by_product;
    // The products a local row of the page is matched to show their present
    // copies, as their own rows do.
    for (const std::size_t p : matched_products_) {
      const auto copies = by_product.of(position_of(t_.products[p].product_id));
      const json::Value counts = build_copy_presence_counts_for(refs_of(copies), presence_);
      t_.products[p].imported_artifacts = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(counts["presentCopies"].get<std::uint64_t>(), UINT32_MAX));
    }
    // The rows are built beside each other, each on its own: a product row
    // counts its present copies into its own copy of its product (the local
    // rows read the products they are matched to, whose counts are already in
    // place).
    std::vector<json::Value> items(page_.size());
    std::vector<std::function<zs::ZovResult<void>(zs::ZovStore&)>> builds;
    for (std::size_t k = 0; k < page_.size(); ++k) {
      builds.emplace_back([&, k](zs::ZovStore&) -> zs::ZovResult<void> {
        const RowOwner owner = page_owners_[k];
        if (owner.product) {
          zs::CatalogProductSummary product = t_.products[owner.position];
          const auto copies = by_product.of(position_of(product.product_id));
          items[k] = list_rows::build_product_row(product, refs_of(copies), presence_, t_, operations_,
                                                  imported_of(copies), dated_);
        } else {
          zs::WarehouseEntryCard item = t_.items[owner.position];
          item.artifacts = artifacts_of(owner.position);
          items[k] = list_rows::build_local_row(item, refs_of(evaluated().unattributed.of(owner.position)), presence_,
                                                t_, matches_.at(owner.position), index_, dated_);
        }
        return ok;
      });
    }
    if (!run_on_stores(stores_, builds)) return Err(Code("store_failed"));
    if (dated_) {
      AddedTimeIndex unused;
      list_rows::date_product_rows(items, t_, runs_, unused);
    }
    // The terms answers written into the planned rows.
    for (std::size_t k = 0; k < page_.size(); ++k) {
      for (const char* key : {"use", "vn3"}) {
        if (auto found = page_[k].find(key); found != page_[k].end()) items[k][key] = std::move(*found);
      }
    }
    return items;
  }

  const ListedCopyFacts& facts() const { return *kept_facts_; }
  const KeptListedEvaluation& evaluated() const { return made_ ? *made_ : *kept_; }
  std::size_t position_of(const std::string& product_key) const {
    return product_keys_.positions.find(product_key)->second;
  }
  // Whether item i has a row of its own: it keeps copies, or has none.
  bool has_local_row(std::size_t i) const {
    return evaluated().unattributed.size_of(i) != 0 || evaluated().by_item.size_of(i) == 0;
  }
  // The item positions of the imported materials among `copies`.
  std::vector<std::size_t> imported_of(const std::vector<std::uint32_t>& copies) const {
    std::vector<std::size_t> positions;
    for (const std::uint32_t copy : copies) {
      const std::uint32_t item = facts().items[copy];
      if (item != kNoPosition && t_.items[item].kind == "imported_material") positions.push_back(item);
    }
    return positions;
  }
  // A page row's copies in evidence order: creation time, then copy id.
  RowRefs refs_of(const std::vector<std::uint32_t>& copies) const {
    RowRefs refs;
    refs.reserve(copies.size());
    for (const std::uint32_t copy : copies) {
      if (auto found = evidence_of_.find(copy); found != evidence_of_.end()) refs.push_back(&evidence_[found->second]);
    }
    std::sort(refs.begin(), refs.end(), [](const CopyEvidenceRow* a, const CopyEvidenceRow* b) {
      if (a->copy.created_at != b->copy.created_at) return a->copy.created_at < b->copy.created_at;
      return a->copy.copy_id < b->copy.copy_id;
    });
    return refs;
  }
  // An entry's artifacts, from the evidence of its copies, in the order of
  // their relative paths (their bytes, as the store orders them; an entry
  // holds each path once).
  std::vector<zs::WarehouseArtifactRef> artifacts_of(std::size_t item) const {
    using Row = std::pair<std::uint32_t, const CopyEvidenceRow*>;  // the copy, its evidence
    std::vector<Row> rows;
    for (const std::uint32_t copy : evaluated().by_item.of(item)) {
      if (auto found = evidence_of_.find(copy); found != evidence_of_.end()) {
        rows.emplace_back(copy, &evidence_[found->second]);
      }
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return a.second->copy.relative_path < b.second->copy.relative_path; });
    std::vector<zs::WarehouseArtifactRef> artifacts(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto& [copy, row] = rows[k];
      zs::WarehouseArtifactRef& artifact = artifacts[k];
      artifact.relative_path.assign(row->copy.relative_path);
      artifact.artifact_sha256.assign(row->copy.artifact_sha256);
      artifact.state = facts().artifact_states[facts().artifacts[copy]];
      artifact.size_bytes = row->size_bytes;
      artifact.role = row->copy.role;
    }
    return artifacts;
  }

  const LibraryViewInputs& in_;
  const BatchStatuses* fixed_;
  const CheckedQuery& checked_;
  const Query& q_;
  const bool dated_;
  const bool added_sort_;
  ListedCopyFactsCache& cache_;
  // The file, its connections and its tables.
  std::optional<std::int64_t> version_;
  std::set<std::string> removed_entries_;
  unsigned threads_ = 1;
  std::vector<zs::ZovStore*> readers_;
  std::vector<zs::ZovStore*> stores_;
  std::optional<std::set<std::string>> linking_;
  LibraryTables t_;
  dl::ProductKeyPositions product_keys_;
  std::shared_ptr<const ListedCopyFacts> kept_facts_;
  BatchStatuses statuses_used_;
  list_rows::Operations operations_;
  // The evaluation: kept from an earlier listing, or made now.
  std::shared_ptr<const KeptListedEvaluation> kept_;
  std::shared_ptr<KeptListedEvaluation> made_;
  // The planned rows.
  ProductIndex index_;
  std::vector<json::Value> rows_;
  std::unordered_map<std::string, std::size_t> product_rows_;  // product key -> position in the products
  std::unordered_map<std::string, std::size_t> local_rows_;    // item id -> position in the items
  std::vector<bool> product_has_row_;
  std::unordered_map<std::size_t, std::optional<SourceMatch>> matches_;  // by item position
  AddedTimeIndex added_;
  list_rows::MembershipRuns runs_;
  // The page and its copies' evidence.
  std::vector<json::Value> page_;
  std::vector<RowOwner> page_owners_;
  std::vector<std::size_t> matched_products_;
  std::vector<CopyEvidenceRow> evidence_;
  std::unordered_map<std::uint32_t, std::size_t> evidence_of_;
  PresenceByPosition presence_;
};

Result<json::Value, Code> list_page(const LibraryViewInputs& in, const CheckedQuery& checked,
                                    const BatchStatuses* fixed, BatchStatuses& used) {
  PageListing listing(in, checked, fixed);
  KIV_TRY(json::Value answer, listing.list());
  used = std::move(listing.statuses_used());
  return answer;
}

// The answer built from every row of the whole library.
Result<json::Value, Code> list_whole(const LibraryViewInputs& in, const CheckedQuery& checked,
                                     const BatchStatuses* fixed, BatchStatuses& used) {
  const Query& q = checked.query;
  KIV_TRY(auto assembled, assemble_library_rows(in, q.schema_version, q.description_links_to, fixed));
  used = std::move(assembled.batch_statuses);
  std::vector<json::Value> page;
  KIV_TRY(json::Value answer,
          answer_rows(in, checked, assembled.rows, assembled.added, std::move(assembled.linking_products), page));
  return with_items(std::move(answer), std::move(page));
}

// What of a batch status decides the rows, their filters and their order:
// the batch, its product, its state and its recovery disposition.
bool same_row_decisions(const BatchStatuses& a, const BatchStatuses& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (const char* key : {"batchId", "productId", "state", "recoveryDisposition"}) {
      if (json::text_member(a[i], key) != json::text_member(b[i], key)) return false;
    }
  }
  return true;
}

// Sets each product row's "operation" of the page anew from `statuses`.
void set_operations(json::Value& answer, BatchStatuses statuses) {
  const list_rows::Operations operations = list_rows::operations_by_product(std::move(statuses));
  const auto items = answer.find("items");
  if (items == answer.end() || !items->is_array()) return;
  for (json::Value& row : *items) {
    if (!row.is_object() || json::text_member(row, "kind") != "product" || !row.contains("operation")) continue;
    const auto product = row.find("product");
    if (product == row.end() || !product->is_object()) continue;
    const json::Value* operation = lookup(operations, json::text_member(*product, "productId"));
    row["operation"] = operation ? *operation : json::Value(nullptr);
  }
}

// A list whose rows carry each download batch as it stands when the list is
// done. The rows are planned with the statuses read beside the library, told
// to no answer, so that no event of a batch waits while the copies are read;
// the statuses are then read again, told to the answer's mention scope (the
// answer holds a batch's events only from this read to its writing). Where
// that read decides the rows as the first did, only the rows' "operation" is
// set anew; else the list is made again from it.
Result<json::Value, Code> list_with_current_batches(const LibraryViewInputs& in, const CheckedQuery& checked,
                                                    bool whole) {
  const auto list = [&](const BatchStatuses* fixed, BatchStatuses& used) {
    return whole ? list_whole(in, checked, fixed, used) : list_page(in, checked, fixed, used);
  };
  BatchStatuses planned;
  KIV_TRY(json::Value answer, list(nullptr, planned));
  KIV_TRY(BatchStatuses current, list_download_batch_statuses(in.downloads));
  if (same_row_decisions(planned, current)) {
    set_operations(answer, std::move(current));
    return answer;
  }
  BatchStatuses used;
  return list(&current, used);
}

}  // namespace detail_library_list

Result<std::vector<json::Value>, Code> list_download_batch_statuses(library_download::LibraryDownloadService& service) {
  auto tasks = orchestrator::list_stored_tasks_with_id_prefix(*service.task_store, library_download::kBatchIdPrefix);
  if (!tasks) return Err(Code("store_failed"));
  detail_library_list::order_newest_first(*tasks);
  return library_download::collect_download_batch_statuses(service, *tasks);
}

Result<AssembledRows, Code> assemble_library_rows(const LibraryViewInputs& in, std::string_view schema_version,
                                                  const std::optional<std::string>& description_links_to,
                                                  const BatchStatuses* fixed) {
  using namespace detail_library_list;
  const bool dated = schema_version == "0.3";
  AssembledRows out;
  KIV_TRY(const auto removed_entries, or_store_failed(zs::list_removed_entry_ids(in.store)));
  // The copies are the longest read. The other tables are read beside it on
  // the library's second connection where there is one, else after it while
  // the copies are examined on disk.
  std::optional<Result<LibraryTables, Code>> tables;
  auto read_tables = [&](zs::ZovStore& store) {
    tables.emplace(list_rows::read_library_tables({&store}, in, dated, description_links_to, out.linking_products,
                                                  removed_entries, list_rows::TablesFor::WholeList));
  };
  zs::ZovStore* reader = in.store.concurrent_reader();
  KeptThreads::Job beside;  // ended before `tables` goes, on every return
  if (reader) beside = KeptThreads::process_wide().submit([&] { read_tables(*reader); });
  KIV_TRY(auto evidence, or_store_failed(zs::list_library_copy_evidence(in.store)));
  std::erase_if(evidence, [&](const auto& row) { return removed_entries.contains(row.copy.warehouse_item_id); });
  CopyPresenceWork presence_work(in.managed_root, evidence, platform::pool_thread_count(kListConnections));
  if (!reader) read_tables(in.store);
  if (fixed) {
    out.batch_statuses = *fixed;
  } else {
    // Told to no answer, as the page's listing reads them.
    const orchestrator::TaskMentionScope quiet(nullptr);
    KIV_TRY(out.batch_statuses, list_download_batch_statuses(in.downloads));
  }
  auto operations = list_rows::operations_by_product(BatchStatuses(out.batch_statuses));
  beside.finish();
  KIV_TRY(auto t, std::move(*tables));

  std::unordered_map<std::int64_t, std::string> downloadable_products;
  for (const auto& row : evidence) {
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
    auto held = in.downloads.lock_library_checks();
    evaluation = dl::evaluate_copy_presence_by_position(kinds, product_keys, evidence, downloadable_products,
                                                        presence.words, in.downloads.library_checks, t.entry_products);
  }

  // Attributed copies count for their products; the others stay with their
  // entries.
  std::unordered_map<std::string_view, std::size_t> item_positions;
  item_positions.reserve(t.items.size());
  for (std::size_t i = 0; i < t.items.size(); ++i) item_positions.emplace(t.items[i].warehouse_item_id, i);
  std::vector<RowRefs> unattributed_by_entry(t.items.size());
  std::vector<RowRefs> by_product(product_keys.keys.size());
  const dl::AttributionByPosition& attribution = evaluation.attribution;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    const CopyEvidenceRow& row = evidence[i];
    if (attribution.counts(i)) {
      for (const std::uint32_t* p = attribution.begin_of(i); p != attribution.end_of(i); ++p) by_product[*p].push_back(&row);
    } else if (const std::size_t* item = lookup(item_positions, row.copy.warehouse_item_id)) {
      unattributed_by_entry[*item].push_back(&row);
    }
  }

  for (auto& product : t.products) {
    const std::string& key = product.product_id;
    if (t.removed_products.contains(key)) continue;
    const RowRefs& copies = by_product[product_keys.positions.find(key)->second];
    if (copies.empty() && list_rows::sources_of(t, key).empty()) continue;
    std::vector<std::size_t> imported;
    for (const CopyEvidenceRow* copy : copies) {
      const std::size_t* position = lookup(item_positions, copy->copy.warehouse_item_id);
      if (position && t.items[*position].kind == "imported_material") imported.push_back(*position);
    }
    out.rows.push_back(list_rows::build_product_row(product, copies, presence, t, operations, std::move(imported), dated));
  }

  const ProductIndex index = build_product_lookup_indexes(t.products);

  for (const auto& item : t.items) {
    const RowRefs& unattributed = unattributed_by_entry[item_positions.find(item.warehouse_item_id)->second];
    if (unattributed.empty() && !item.artifacts.empty()) continue;
    const std::string* bound = lookup(t.entry_products, item.warehouse_item_id);
    auto match = match_entry_to_product(item.display_name, unattributed, index, evaluation.managed_digests,
                                        bound ? std::optional<std::string>(*bound) : std::nullopt);
    out.rows.push_back(list_rows::build_local_row(item, unattributed, presence, t, match, index, dated));
  }

  if (dated) list_rows::date_product_rows(out.rows, t, list_rows::membership_runs_of(out.rows, t), out.added);
  return out;
}

Result<json::Value, Code> handle_library_list(const LibraryViewInputs& inputs, const json::Value& params) {
  using namespace detail_library_list;
  KIV_TRY(auto checked, check_library_query(params));
  return list_with_current_batches(inputs, checked, needs_every_copy_on_disk(checked.query));
}

Result<json::Value, Code> handle_library_list_whole(const LibraryViewInputs& inputs, const json::Value& params) {
  KIV_TRY(auto checked, check_library_query(params));
  return detail_library_list::list_with_current_batches(inputs, checked, true);
}

Result<zov_store::ArtifactMode, Code> resolve_default_artifact_mode(zov_store::ZovStore& store,
                                                                    zov_store::ArtifactMode configured) {
  auto stored = zov_store::read_warehouse_default_artifact_mode(store);
  if (!stored) return Err(Code("store_failed"));
  return stored->value_or(configured);
}

}  // namespace kiv::acquisition::library_view
