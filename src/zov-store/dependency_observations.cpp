/*
 * Stores dependency observations and description links, and reads them back whole, by id, by
 * product or by a name search. The observation reads share one column list, one row reader and one
 * decoder, which must be changed together. Decoding is split from reading on purpose: the list,
 * product and lookup reads gather raw rows under the store's lock and parse their JSON evidence
 * after releasing it. Recording inserts a row and reads it back through the same reader in the
 * same transaction, so its result has passed the decoder that later reads use.
 */
#include "zov-store/dependency_observations.hpp"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "common/codec_impl.hpp"
#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

// These key names are the stored format. Renaming one makes rows already written undecodable,
// because unknown keys are refused.
constexpr auto kEvidence =
    json::record<DependencyResolutionEvidence>(
        "DependencyResolutionEvidence", Unknown::Refuse,
        field("linkText", &DependencyResolutionEvidence::link_text),
        field("linkUrl", &DependencyResolutionEvidence::link_url),
        field("span", &DependencyResolutionEvidence::span),
        field("note", &DependencyResolutionEvidence::note))
        .objects_only();

// The order of these 16 columns fixes the indexes 0 to 15 in `read_row`. Callers append their
// WHERE or ORDER BY with a leading space, as the text ends right after the table name.
constexpr const char* kSelectObservation =
    "SELECT observation_id, product_id, dep_kind, dep_name, raw_quote, source_span, "
    "version_hint, resolved_ref_product_id, resolution_evidence, confirmed_by_human, "
    "extraction_method, extracted_by, observed_at, processor_version, content_hash, run_id "
    "FROM dependency_observations";

// A row as read, before its evidence is decoded.
struct ObservationRow {
  // Its resolution_evidence stays unset until `decode` fills it in.
  DependencyObservation observation;
  // Kept as raw text so that parsing can wait until the lock is released, and so that a failure
  // can report the stored value.
  std::optional<std::string> evidence_text;
};

// Expects a statement standing on a row. Text is read into owned strings, so the result outlives
// the next step and the statement itself.
sqlite::SqlResult<ObservationRow> read_row(const sqlite::Statement& s) {
  ObservationRow row;
  DependencyObservation& o = row.observation;
  KIV_TRY(o.observation_id, s.column_int64(0));
  KIV_TRY(o.product_id, s.column_text(1));
  KIV_TRY(o.dep_kind, s.column_text(2));
  KIV_TRY(o.dep_name, s.column_text(3));
  KIV_TRY(o.raw_quote, s.column_text(4));
  KIV_TRY(o.source_span, s.column_text(5));
  KIV_TRY(o.version_hint, s.column_optional_text(6));
  KIV_TRY(o.resolved_ref_product_id, s.column_optional_text(7));
  KIV_TRY(row.evidence_text, s.column_optional_text(8));
  KIV_TRY(const std::int64_t confirmed, s.column_int64(9));
  // Any non-zero integer counts as confirmed, not just 1.
  o.confirmed_by_human = confirmed != 0;
  KIV_TRY(o.extraction_method, s.column_text(10));
  KIV_TRY(o.extracted_by, s.column_text(11));
  KIV_TRY(o.observed_at, s.column_text(12));
  KIV_TRY(o.processor_version, s.column_text(13));
  KIV_TRY(o.content_hash, s.column_optional_text(14));
  KIV_TRY(o.run_id, s.column_optional_text(15));
  return row;
}

// Strict: a repeated key is found through the repeats the parse keeps.
std::optional<std::vector<DependencyResolutionEvidence>> read_evidence(std::string_view text) {
  json::SourceMap map;
  auto parsed = json::parse_keeping_repeats(text, map);
  if (!parsed) return std::nullopt;
  // The context holds pointers to `map` and `parsed`, so both must stay alive until the value has
  // been read.
  const json::ReadCtx ctx{&map, &*parsed};
  auto evidence = json::read_value<std::vector<DependencyResolutionEvidence>>(*parsed, ctx);
  if (!evidence) return std::nullopt;
  return std::move(evidence).value();
}

// Turns a raw row into the public form. A NULL column leaves the evidence unset, while text that
// does not parse, or parses to another shape, becomes a corrupt-value error carrying the whole
// stored text.
ZovResult<DependencyObservation> decode(ObservationRow row) {
  if (row.evidence_text) {
    auto evidence = read_evidence(*row.evidence_text);
    if (!evidence) {
      return Err(ZovStoreError::corrupt_value("resolution_evidence", std::move(*row.evidence_text)));
    }
    row.observation.resolution_evidence = std::move(*evidence);
  }
  return std::move(row.observation);
}

}  // namespace

KIV_JSON_RECORD(DependencyResolutionEvidence, kEvidence)

ZovResult<std::optional<DependencyObservation>> read_dependency_observation(
    ZovStore::Locked& locked, std::int64_t observation_id) {
  static const std::string kSelectById = std::string(kSelectObservation) + " WHERE observation_id = ?1";
  KIV_TRY(auto select, locked.cached(kSelectById));
  KIV_TRY_VOID(select->bind(1, observation_id));
  KIV_TRY(const bool found, select->step());
  // An unknown id is a successful read with an empty result; errors are kept for the database and
  // for undecodable evidence.
  if (!found) return std::optional<DependencyObservation>();
  KIV_TRY(ObservationRow row, read_row(*select));
  KIV_TRY(DependencyObservation observation, decode(std::move(row)));
  return std::optional<DependencyObservation>(std::move(observation));
}

ZovResult<DependencyObservation> record_dependency_observation(
    ZovStore& store, const NewDependencyObservation& o) {
  // Encoded before the lock is taken, so a failed encoding starts no transaction. An empty list
  // leaves this unset and binds NULL, which reads back as no evidence rather than as an empty
  // list.
  std::optional<std::string> evidence;
  if (!o.resolution_evidence.empty()) {
    KIV_TRY(evidence, encode_json_column(json::write_value(o.resolution_evidence)));
  }
  auto locked = store.lock();
  // An immediate transaction takes SQLite's write lock at its start, so contention with another
  // writer shows up before the insert is prepared.
  return run_transaction(locked, Begin::Immediate,
                         [&](Transaction&) -> ZovResult<DependencyObservation> {
    // observation_id and confirmed_by_human are left out of the column list: the database fills
    // them, and a caller cannot set either through this function. The binds below follow the
    // listed order, 1 to 14.
    KIV_TRY(auto insert,
            locked.cached("INSERT INTO dependency_observations( product_id, dep_kind, dep_name, "
                          "raw_quote, source_span, version_hint, resolved_ref_product_id, "
                          "resolution_evidence, extraction_method, extracted_by, observed_at, "
                          "processor_version, content_hash, run_id ) VALUES (?1, ?2, ?3, ?4, "
                          "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"));
    KIV_TRY_VOID(insert->bind(1, o.product_id));
    KIV_TRY_VOID(insert->bind(2, o.dep_kind));
    KIV_TRY_VOID(insert->bind(3, o.dep_name));
    KIV_TRY_VOID(insert->bind(4, o.raw_quote));
    KIV_TRY_VOID(insert->bind(5, o.source_span));
    KIV_TRY_VOID(insert->bind(6, o.version_hint));
    KIV_TRY_VOID(insert->bind(7, o.resolved_ref_product_id));
    KIV_TRY_VOID(insert->bind(8, evidence));
    KIV_TRY_VOID(insert->bind(9, o.extraction_method));
    KIV_TRY_VOID(insert->bind(10, o.extracted_by));
    KIV_TRY_VOID(insert->bind(11, o.observed_at));
    KIV_TRY_VOID(insert->bind(12, o.processor_version));
    KIV_TRY_VOID(insert->bind(13, o.content_hash));
    KIV_TRY_VOID(insert->bind(14, o.run_id));
    KIV_TRY_VOID(insert->run());
    // Relies on observation_id being the table's rowid. The id must be fetched before the
    // connection inserts anything else, which the held lock and this position right after the
    // insert ensure.
    KIV_TRY(auto stored, read_dependency_observation(locked, locked->last_insert_rowid()));
    // A missing row here would mean a broken assumption about the table or connection, not a
    // condition a caller could handle, so it is not returned as an error.
    if (!stored) fatal("observation row was inserted in this transaction");
    return std::move(*stored);
  });
}

ZovResult<std::vector<DependencyObservation>> list_dependency_observations(ZovStore& store) {
  // Raw rows are gathered inside the inner scope and decoded after it, so a long log holds the
  // lock for the reading but not for the JSON parsing.
  std::vector<ObservationRow> rows;
  {
    auto locked = store.lock();
    KIV_TRY(auto select, locked->prepare(std::string(kSelectObservation) + " ORDER BY observation_id"));
    for (;;) {
      KIV_TRY(const bool more, select.step());
      if (!more) break;
      KIV_TRY(ObservationRow row, read_row(select));
      rows.push_back(std::move(row));
    }
  }
  std::vector<DependencyObservation> observations;
  observations.reserve(rows.size());
  for (auto& row : rows) {
    KIV_TRY(DependencyObservation observation, decode(std::move(row)));
    observations.push_back(std::move(observation));
  }
  return observations;
}

ZovResult<ProductDependencyObservations> read_product_dependency_observations(ZovStore& store,
                                                                              std::string_view product_id) {
  static const std::string kSelectOfProduct =
      std::string(kSelectObservation) + " WHERE product_id = ?1 ORDER BY observation_id";
  ProductDependencyObservations out;
  std::vector<ObservationRow> rows;
  {
    auto locked = store.lock();
    KIV_TRY(auto status, locked.cached("SELECT status FROM products WHERE product_id = ?1"));
    KIV_TRY_VOID(status->bind(1, product_id));
    KIV_TRY(const bool found, status->step());
    // A product without a row leaves the status unset and does not end the read; its observations
    // are still fetched below.
    if (found) {
      KIV_TRY(out.product_status, status->column_text(0));
    }
    KIV_TRY(auto select, locked.cached(kSelectOfProduct));
    KIV_TRY_VOID(select->bind(1, product_id));
    for (;;) {
      KIV_TRY(const bool more, select->step());
      if (!more) break;
      KIV_TRY(ObservationRow row, read_row(*select));
      rows.push_back(std::move(row));
    }
  }
  std::string_view latest;
  for (const auto& row : rows) latest = std::max(latest, std::string_view(row.observation.observed_at));
  for (auto& row : rows) {
    if (row.observation.observed_at != latest) continue;
    KIV_TRY(DependencyObservation observation, decode(std::move(row)));
    out.observations.push_back(std::move(observation));
  }
  return out;
}

namespace detail_dependency_lookup {

// A match found by the narrow scan.
struct Candidate {
  std::int64_t observation_id = 0;
  // Owned copies, because the scan's views are gone after the next step while the filter and the
  // sort run after the last one.
  std::string product_id;
  std::string observed_at;
};

// Together with std::equal_to<> this lets the map be searched by string_view, so the scan builds a
// std::string only for a product it has not met yet or a row it keeps.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

}  // namespace detail_dependency_lookup

// Works in two phases under one lock: a scan of all observations that notes small candidates and
// each product's latest time, then full reads by id for the requested page alone. The cost of the
// scan grows with the whole log, whatever the limit is.
ZovResult<DependencyLookupPage> lookup_dependency_observations(ZovStore& store, const DependencyLookupQuery& query) {
  using detail_dependency_lookup::Candidate;
  static const std::string kSelectById = std::string(kSelectObservation) + " WHERE observation_id = ?1";
  const std::string needle = common::to_ascii_lower(query.name);

  DependencyLookupPage page;
  std::vector<ObservationRow> rows;
  // Runs parallel to `rows`: entry i holds the title and availability for row i.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> products;
  {
    auto locked = store.lock();
    // Each product's latest observed_at, and the rows that match.
    std::unordered_map<std::string, std::string, detail_dependency_lookup::TextHash, std::equal_to<>> latest;
    std::vector<Candidate> candidates;
    // There is no WHERE clause because rows that do not match still count: any of them may carry
    // the product's latest observed_at.
    KIV_TRY(auto scan, locked.cached("SELECT observation_id, product_id, observed_at, dep_kind, dep_name "
                                     "FROM dependency_observations"));
    for (;;) {
      KIV_TRY(const bool more, scan->step());
      if (!more) break;
      KIV_TRY(const std::string_view product, scan->column_text_view(1));
      KIV_TRY(const std::string_view at, scan->column_text_view(2));
      // This update has to come before the filters below. Say a product has a match at "10" and a
      // non-matching row at "20": its latest must become "20" so that the older match is dropped.
      // Times are compared as text, byte by byte, so "9" would rank above "10"; the order is right
      // only for stamps of one sortable format.
      auto known = latest.find(product);
      if (known == latest.end()) {
        latest.emplace(std::string(product), std::string(at));
      } else if (known->second < at) {
        known->second.assign(at);
      }
      if (query.dep_kind) {
        KIV_TRY(const std::string_view kind, scan->column_text_view(3));
        // The kind must be equal byte for byte, unlike the name, which ignores ASCII case.
        if (kind != *query.dep_kind) continue;
      }
      KIV_TRY(const std::string_view name, scan->column_text_view(4));
      if (!common::contains_lowered_ascii(name, needle)) continue;
      KIV_TRY(const std::int64_t id, scan->column_int64(0));
      candidates.push_back(Candidate{id, std::string(product), std::string(at)});
    }
    // Can only run once the scan is over, since a later row may still raise a product's latest
    // time. The find cannot miss: each candidate's product was entered in the map before the
    // candidate was added.
    std::erase_if(candidates, [&](const Candidate& c) { return latest.find(c.product_id)->second != c.observed_at; });
    // The scan promises no order, so pages would not line up between calls without this sort; the
    // id settles ties within a product.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      return a.product_id != b.product_id ? a.product_id < b.product_id : a.observation_id < b.observation_id;
    });
    page.total = candidates.size();
    // Both ends are clamped to the matches. With 120 matches, offset 100 and limit 50 give first
    // 100 and end 100 + min(50, 20) = 120; offset 200 gives 120 and 120, an empty page whose total
    // is still 120. Limiting by what remains also avoids computing offset + limit, which could
    // overflow.
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(query.offset, candidates.size()));
    const std::size_t end =
        first + static_cast<std::size_t>(std::min<std::uint64_t>(query.limit, candidates.size() - first));

    KIV_TRY(auto by_id, locked.cached(kSelectById));
    KIV_TRY(auto product, locked.cached("SELECT title, availability FROM products WHERE product_id = ?1"));
    for (std::size_t i = first; i < end; ++i) {
      // SQLite refuses to bind to a statement that has been stepped and not reset, so both
      // statements are reset on each turn.
      by_id->reset();
      KIV_TRY_VOID(by_id->bind(1, candidates[i].observation_id));
      KIV_TRY(const bool found, by_id->step());
      if (!found) fatal("an observation found by the scan is read under the same lock");
      KIV_TRY(ObservationRow row, read_row(*by_id));
      rows.push_back(std::move(row));
      product->reset();
      KIV_TRY_VOID(product->bind(1, candidates[i].product_id));
      KIV_TRY(const bool has_row, product->step());
      // Added even when the product has no row, to keep the indexes in step with `rows`. A missing
      // row and a NULL column both end up as an unset value.
      auto& columns = products.emplace_back();
      if (has_row) {
        KIV_TRY(columns.first, product->column_optional_text(0));
        KIV_TRY(columns.second, product->column_optional_text(1));
      }
    }
  }
  page.rows.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only the page's rows are decoded, so undecodable evidence fails the pages that contain it
    // and no others.
    KIV_TRY(DependencyObservation observation, decode(std::move(rows[i])));
    page.rows.push_back(DependencyLookupRow{std::move(observation), std::move(products[i].first),
                                            std::move(products[i].second)});
  }
  return page;
}

ZovResult<void> upsert_product_description_links(ZovStore& store, std::string_view product_id,
                                                 const std::vector<std::string>& target_ids,
                                                 std::string_view content_hash,
                                                 std::string_view observed_at) {
  // An empty list is written like any other, so passing no targets clears a product's earlier
  // links but keeps its row.
  KIV_TRY(const std::string targets, encode_string_list(target_ids));
  auto locked = store.lock();
  // A single statement is atomic in SQLite by itself, so no explicit transaction is opened. The
  // stored observed_at is not compared with the new one: the last call wins, even with an older
  // time.
  KIV_TRY(auto upsert,
          locked.cached("INSERT INTO product_description_links(product_id,target_ids,"
                        "content_hash,observed_at) VALUES(?1,?2,?3,?4) ON CONFLICT(product_id) "
                        "DO UPDATE SET target_ids=excluded.target_ids,"
                        "content_hash=excluded.content_hash,observed_at=excluded.observed_at"));
  KIV_TRY_VOID(upsert->bind(1, product_id));
  KIV_TRY_VOID(upsert->bind(2, targets));
  KIV_TRY_VOID(upsert->bind(3, content_hash));
  KIV_TRY_VOID(upsert->bind(4, observed_at));
  KIV_TRY_VOID(upsert->run());
  return ok;
}

ZovResult<std::map<std::string, std::vector<std::string>>> map_product_description_links(
    ZovStore& store) {
  auto locked = store.lock();
  // Needs no ORDER BY, as the std::map sorts by product id.
  KIV_TRY(auto select, locked->prepare("SELECT product_id,target_ids FROM product_description_links"));
  std::map<std::string, std::vector<std::string>> links;
  for (;;) {
    KIV_TRY(const bool more, select.step());
    if (!more) break;
    KIV_TRY(std::string product_id, select.column_text(0));
    KIV_TRY(const std::string_view targets, select.column_text_view(1));
    // Parsed before the next step, while the view into the current row is still valid, and
    // therefore under the lock. One list that cannot be parsed fails the whole read.
    KIV_TRY(auto ids, parse_string_list_column(targets));
    links.insert_or_assign(std::move(product_id), std::move(ids));
  }
  return links;
}

}  // namespace kiv::zov_store
