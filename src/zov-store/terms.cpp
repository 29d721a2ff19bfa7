/*
 * Keeps the licence terms found for products: which sources a product links to, what reading each
 * source gave, and the documents read. Writing a product's links creates the source rows, and a
 * reading result can only be recorded for a source that already has its row. The product view then
 * joins links, results and documents and sums them up in one state. Documents are keyed by source
 * id, digest and parser version, with the revision of the reader kept apart in `zov_meta`. Each
 * writer holds the store's lock and does its work in one immediate transaction.
 */
#include "zov-store/terms.hpp"

#include "common/codec_impl.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

// Also the format of the `warnings` column, which is written and read through this record, so
// changing a key here affects documents already stored.
constexpr auto kTermWarning = json::record<TermWarning>(
    "TermWarning", Unknown::Refuse, field("code", &TermWarning::code),
    field("item", &TermWarning::item));

// The statuses a reading may end with. "pending" and "link_only", which a source gets when its
// link is first written, are not among them and are refused as results.
bool is_result_status(std::string_view status) {
  return status == "parsed" || status == "failed" || status == "not_public" ||
         status == "unsupported" || status == "unrecognized" || status == "translation";
}

bool is_link_kind(std::string_view kind) {
  return kind == "vn3" || kind == "docs" || kind == "link" || kind == "drive";
}

// Gives the reason to refuse a result, or none when it is acceptable. Only "parsed" demands a
// document. Other statuses may bring one, for instance to carry warnings, but it must have the
// same status and no items: "failed" with no document passes, "failed" with a document of one item
// is refused.
std::optional<std::string_view> result_refusal(std::string_view status,
                                               const std::optional<TermsDocument>& document) {
  if (!is_result_status(status)) return "terms result";
  if (!document) {
    if (status == "parsed") return "missing terms document";
    return std::nullopt;
  }
  if (document->status != status) return "terms result";
  const std::size_t allowed = status == "parsed" ? kMaxTermItems : 0;
  if (document->items.size() > allowed) return "terms result";
  return std::nullopt;
}

// Reads one whole JSON value strictly (repeated keys kept by the parse, the
// place of a fault found in the text) into T; any failure is the store's
// JSON error.
template <class T>
ZovResult<T> read_json_column(std::string_view text) {
  json::SourceMap map;
  auto parsed = json::parse_keeping_repeats(text, map);
  if (!parsed) return Err(ZovStoreError::json(parsed.error().to_string()));
  // `ctx` points at `map` and at the parsed value, so both have to stay alive until the read and
  // the description of its error are done.
  const json::ReadCtx ctx{&map, &*parsed};
  auto read = json::read_value<T>(*parsed, ctx);
  if (!read) return Err(ZovStoreError::json(json::describe_text_error(read.error(), text, *parsed)));
  return std::move(read).value();
}

// Parameters 1 to 3 are the document key in every statement passed here, the positional inserts
// included. A new statement that uses this helper has to number its parameters the same way.
sqlite::SqlResult<void> bind_document_keys(sqlite::Statement& s, std::string_view source_id,
                                           const TermsDocument& d) {
  KIV_TRY_VOID(s.bind(1, source_id));
  KIV_TRY_VOID(s.bind(2, d.sha256));
  KIV_TRY_VOID(s.bind(3, d.parser_version));
  return ok;
}

// The meta row that keeps the reader revision of a stored document: the
// parser version and the digest (fixed length) first, so that no source id
// makes two keys alike.
std::string reader_revision_key(std::string_view source_id, std::string_view sha256,
                                std::string_view parser_version) {
  std::string key = "terms_reader_revision:";
  key.append(parser_version).append(":").append(sha256).append(":").append(source_id);
  return key;
}

// Takes a bare connection so that it can run both inside a writer's transaction and under a
// reader's lock. None means that no revision was recorded under the key.
ZovResult<std::optional<std::string>> query_reader_revision(sqlite::Connection& connection,
                                                            const std::string& key) {
  KIV_TRY(auto select, connection.prepare("SELECT value FROM zov_meta WHERE key=?1"));
  KIV_TRY_VOID(select.bind(1, key));
  KIV_TRY(const bool found, select.step());
  if (!found) return std::optional<std::string>();
  KIV_TRY(std::string value, select.column_text(0));
  return std::optional<std::string>(std::move(value));
}

// Stores the document and its items. A stored document of the same key but
// another status, or (when a reader revision is given) read by another
// revision, is replaced first; else it is kept as it is.
ZovResult<void> store_document(sqlite::Connection& connection, std::string_view source_id,
                               const TermsDocument& d, std::optional<std::string_view> reader_revision) {
  // Both lists are encoded before any row is touched, so invalid UTF-8 in a hashtag or a warning
  // fails before the first delete.
  KIV_TRY(const std::string hashtags, encode_string_list(d.hashtags));
  KIV_TRY(const std::string warnings, encode_json_column(json::write_value(d.warnings)));
  const std::string revision_key = reader_revision_key(source_id, d.sha256, d.parser_version);
  {
    KIV_TRY(auto stored, connection.prepare(
                             "SELECT status FROM vn3_documents "
                             "WHERE source_id=?1 AND sha256=?2 AND parser_version=?3"));
    KIV_TRY_VOID(bind_document_keys(stored, source_id, d));
    KIV_TRY(const bool found, stored.step());
    if (found) {
      KIV_TRY(const std::optional<std::string> status, stored.column_optional_text(0));
      // A NULL status differs from any text, so such a row is replaced too.
      bool replace = status != d.status;
      if (!replace && reader_revision) {
        KIV_TRY(const std::optional<std::string> revision, query_reader_revision(connection, revision_key));
        // A missing revision counts as another one: a document first stored without a revision is
        // replaced once a caller gives one. When the caller gives none, this test is skipped, and
        // a document of equal status stays together with its recorded revision.
        replace = revision != *reader_revision;
      }
      if (replace) {
        // Both tables have to be cleared, since the inserts below ignore rows that already exist
        // and would otherwise leave the old content in place. The items go before the document
        // they belong to.
        for (const char* sql :
             {"DELETE FROM vn3_document_items WHERE source_id=?1 AND sha256=?2 AND parser_version=?3",
              "DELETE FROM vn3_documents WHERE source_id=?1 AND sha256=?2 AND parser_version=?3"}) {
          KIV_TRY(auto remove, connection.prepare(sql));
          KIV_TRY_VOID(bind_document_keys(remove, source_id, d));
          KIV_TRY_VOID(remove.run());
        }
        // The recorded revision described the document just deleted. If it stayed and the caller
        // gave no revision, the new document would pass as read by the old reader.
        KIV_TRY(auto forget, connection.prepare("DELETE FROM zov_meta WHERE key=?1"));
        KIV_TRY_VOID(forget.bind(1, revision_key));
        KIV_TRY_VOID(forget.run());
      }
    }
  }
  // Reached for new, replaced and kept documents alike. For a kept one the value is already equal,
  // so the update changes nothing.
  if (reader_revision) {
    KIV_TRY(auto keep, connection.prepare(
                           "INSERT INTO zov_meta(key,value) VALUES (?1,?2) "
                           "ON CONFLICT(key) DO UPDATE SET value=excluded.value"));
    KIV_TRY_VOID(keep.bind(1, revision_key));
    KIV_TRY_VOID(keep.bind(2, *reader_revision));
    KIV_TRY_VOID(keep.run());
  }
  {
    // There is no column list, so the parameter numbers follow the column order of the table, and
    // a change to its columns has to be matched here. For a document that was kept, the insert is
    // ignored.
    KIV_TRY(auto insert, connection.prepare(
                             "INSERT OR IGNORE INTO vn3_documents VALUES "
                             "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)"));
    KIV_TRY_VOID(bind_document_keys(insert, source_id, d));
    KIV_TRY_VOID(insert.bind(4, d.status));
    KIV_TRY_VOID(insert.bind(5, d.generator_version));
    KIV_TRY_VOID(insert.bind(6, d.vn3_version));
    KIV_TRY_VOID(insert.bind(7, d.language));
    KIV_TRY_VOID(insert.bind(8, d.content_title));
    KIV_TRY_VOID(insert.bind(9, d.licensor));
    KIV_TRY_VOID(insert.bind(10, d.credit_notation));
    KIV_TRY_VOID(insert.bind(11, hashtags));
    KIV_TRY_VOID(insert.bind(12, d.agreement_version));
    KIV_TRY_VOID(insert.bind(13, d.special_note));
    KIV_TRY_VOID(insert.bind(14, warnings));
    KIV_TRY_VOID(insert.run());
  }
  KIV_TRY(auto item_insert, connection.prepare(
                                "INSERT OR IGNORE INTO vn3_document_items VALUES "
                                "(?1,?2,?3,?4,?5,?6,?7,?8,?9)"));
  for (const auto& item : d.items) {
    // SQLite takes new bindings only on a statement that has been reset, and this one is run once
    // for each item.
    item_insert.reset();
    KIV_TRY_VOID(bind_document_keys(item_insert, source_id, d));
    KIV_TRY_VOID(item_insert.bind(4, item.item));
    KIV_TRY_VOID(item_insert.bind(5, item.term_key));
    KIV_TRY_VOID(item_insert.bind(6, item.value));
    KIV_TRY_VOID(item_insert.bind(7, item.condition));
    KIV_TRY_VOID(item_insert.bind(8, item.raw_text));
    KIV_TRY_VOID(item_insert.bind(9, item.summary_raw_text));
    KIV_TRY_VOID(item_insert.run());
  }
  return ok;
}

// Sums up the sources in one word, and the order of the tests matters. A capture problem outranks
// everything, then a product never observed. After that only sources with a Google file id count:
// all parsed gives "parsed"; one parsed and one failed gives "partial"; two failed give "failed";
// one failed and one pending gives "partial" although nothing was parsed.
std::string product_terms_state(const std::optional<std::string>& observed_at,
                                const std::optional<std::string>& problem,
                                const std::vector<TermsSourceRecord>& sources) {
  if (problem) return "unsupported";
  if (!observed_at) return "not_observed";
  // A translation (the generator's Korean or Chinese sheet, which defers to
  // the Japanese one) has nothing more to read where the product has a read
  // Japanese or English sheet of the same licence version: it is left out.
  const auto has_read_original = [&](const TermsSourceRecord& translation) {
    // Without its document the version of the translation is unknown, so it can't be matched to an
    // original and stays in the count.
    if (!translation.document) return false;
    for (const auto& source : sources) {
      if (source.status != "parsed" || !source.document || source.document->status != "parsed") continue;
      const std::optional<std::string>& language = source.document->language;
      // The versions are optional values, so two documents that both lack one count as the same
      // version.
      if ((language == "ja" || language == "en") &&
          source.document->vn3_version == translation.document->vn3_version)
        return true;
    }
    return false;
  };
  std::vector<const std::string*> statuses;  // of sources with a Google file id
  for (const auto& source : sources) {
    if (!source.google_file_id) continue;
    // With a parsed Japanese sheet and a translation of the same version, only "parsed" is counted
    // and the product is "parsed"; without this line it would be "partial".
    if (source.status == "translation" && has_read_original(source)) continue;
    statuses.push_back(&source.status);
  }
  // No links at all is "no_vn3"; links of which none is left to count is "link_only". Returning
  // here also guarantees that `statuses.front()` below has an element.
  if (statuses.empty()) return sources.empty() ? "no_vn3" : "link_only";
  bool all_parsed = true;
  bool any_parsed = false;
  bool all_same = true;
  for (const std::string* status : statuses) {
    all_parsed = all_parsed && *status == "parsed";
    any_parsed = any_parsed || *status == "parsed";
    all_same = all_same && *status == *statuses.front();
  }
  if (all_parsed) return "parsed";
  if (any_parsed) return "partial";
  if (all_same) return *statuses.front();
  return "partial";
}

}  // namespace

KIV_JSON_RECORD(TermWarning, kTermWarning)

KIV_JSON_RECORD(TermItem,
                json::record<TermItem>("TermItem", Unknown::Refuse, field("item", &TermItem::item),
                                       field("termKey", &TermItem::term_key),
                                       field("value", &TermItem::value),
                                       field("condition", &TermItem::condition),
                                       field("rawText", &TermItem::raw_text),
                                       field("summaryRawText", &TermItem::summary_raw_text)))

KIV_JSON_RECORD(
    TermsDocument,
    json::record<TermsDocument>("TermsDocument", Unknown::Refuse,
                                field("sha256", &TermsDocument::sha256),
                                field("parserVersion", &TermsDocument::parser_version),
                                field("status", &TermsDocument::status),
                                field("generatorVersion", &TermsDocument::generator_version),
                                field("vn3Version", &TermsDocument::vn3_version),
                                field("language", &TermsDocument::language),
                                field("contentTitle", &TermsDocument::content_title),
                                field("licensor", &TermsDocument::licensor),
                                field("creditNotation", &TermsDocument::credit_notation),
                                field("hashtags", &TermsDocument::hashtags),
                                field("agreementVersion", &TermsDocument::agreement_version),
                                field("specialNote", &TermsDocument::special_note),
                                field("warnings", &TermsDocument::warnings),
                                field("items", &TermsDocument::items)))

KIV_JSON_RECORD(
    TermsSourceRecord,
    json::record<TermsSourceRecord>("TermsSource", Unknown::Refuse,
                                    field("sourceId", &TermsSourceRecord::source_id),
                                    field("sourceKind", &TermsSourceRecord::source_kind),
                                    field("sourceUrl", &TermsSourceRecord::source_url),
                                    field("googleFileId", &TermsSourceRecord::google_file_id),
                                    field("status", &TermsSourceRecord::status),
                                    field("fetchedAt", &TermsSourceRecord::fetched_at),
                                    field("problem", &TermsSourceRecord::problem),
                                    field("document", &TermsSourceRecord::document)))

ZovResult<void> record_terms_source_result(ZovStore& store, std::string_view source_id,
                                           std::string_view status, std::string_view fetched_at,
                                           const std::optional<std::string>& problem,
                                           const std::optional<TermsDocument>& document,
                                           std::optional<std::string_view> reader_revision) {
  // Tested before the lock is taken, so a refused result never opens a transaction.
  if (auto refusal = result_refusal(status, document)) {
    return Err(ZovStoreError::invalid_observation(*refusal));
  }
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction&) -> ZovResult<void> {
    sqlite::Connection& connection = locked.connection();
    if (document) KIV_TRY_VOID(store_document(connection, source_id, *document, reader_revision));
    {
      KIV_TRY(auto update, connection.prepare(
                               "UPDATE terms_sources SET status=?2,fetched_at=?3,sha256=?4,"
                               "parser_version=?5,problem=?6 WHERE source_id=?1"));
      KIV_TRY_VOID(update.bind(1, source_id));
      KIV_TRY_VOID(update.bind(2, status));
      KIV_TRY_VOID(update.bind(3, fetched_at));
      // Without a document both keys become NULL, which also clears those of an earlier result.
      // The product view then shows no document for this source, even if an older one is still
      // stored.
      if (document) {
        KIV_TRY_VOID(update.bind(4, document->sha256));
        KIV_TRY_VOID(update.bind(5, document->parser_version));
      } else {
        KIV_TRY_VOID(update.bind_null(4));
        KIV_TRY_VOID(update.bind_null(5));
      }
      KIV_TRY_VOID(update.bind(6, problem));
      KIV_TRY_VOID(update.run());
      // `changes()` reports on the latest write, so it has to be read straight after the update.
      // An unknown source id matches no row and gives 0. The error then ends the transaction body,
      // although the document's rows have already been written in it.
      if (connection.changes() != 1) {
        return Err(ZovStoreError::invalid_observation("unknown terms source"));
      }
    }
    // Adds one observation for each product linked to the source, taking the digest and status
    // from the row just updated, so it has to run after the update. An observation is skipped when
    // one with the same URL, digest and status exists: parsed, failed, then parsed again with the
    // same digest adds two rows, not three. The digest is compared with `IS` because it may be
    // NULL; with `=`, each repeated failure without a document would add another row.
    KIV_TRY(auto observe,
            connection.prepare(
                "INSERT INTO term_observations(product_id,kind,source_kind,source_url,"
                "source_sha256,extracted_by,note,observed_at) SELECT p.product_id,'vn3','link',"
                "s.source_url,s.sha256,'vn3-parser/1',s.status,?2 FROM product_terms_sources p "
                "JOIN terms_sources s USING(source_id) WHERE s.source_id=?1 AND NOT EXISTS("
                "SELECT 1 FROM term_observations o WHERE o.product_id=p.product_id AND "
                "o.source_url=s.source_url AND o.source_sha256 IS s.sha256 AND "
                "o.extracted_by='vn3-parser/1' AND o.note=s.status)"));
    KIV_TRY_VOID(observe.bind(1, source_id));
    KIV_TRY_VOID(observe.bind(2, fetched_at));
    KIV_TRY_VOID(observe.run());
    return ok;
  });
}

// Works under a lock the caller already holds, so that it can be combined with other reads of the
// same state. None means there is no document row for the key; a failing query or a malformed JSON
// column is an error.
ZovResult<std::optional<TermsDocument>> query_terms_document(ZovStore::Locked& locked,
                                                             std::string_view source_id,
                                                             std::string_view sha256,
                                                             std::string_view parser_version) {
  TermsDocument d;
  d.sha256 = std::string(sha256);
  d.parser_version = std::string(parser_version);
  std::string hashtags;
  std::string warnings;
  {
    KIV_TRY(auto select, locked->prepare(
                             "SELECT status,generator_version,vn3_version,language,content_title,"
                             "licensor,credit_notation,hashtags,agreement_version,special_note,"
                             "warnings FROM vn3_documents "
                             "WHERE source_id=?1 AND sha256=?2 AND parser_version=?3"));
    KIV_TRY_VOID(select.bind(1, source_id));
    KIV_TRY_VOID(select.bind(2, sha256));
    KIV_TRY_VOID(select.bind(3, parser_version));
    KIV_TRY(const bool found, select.step());
    if (!found) return std::optional<TermsDocument>();
    // The column numbers follow the select list above, so a column added in the middle shifts all
    // those after it.
    KIV_TRY(d.status, select.column_text(0));
    KIV_TRY(d.generator_version, select.column_optional_text(1));
    KIV_TRY(d.vn3_version, select.column_optional_text(2));
    KIV_TRY(d.language, select.column_optional_text(3));
    KIV_TRY(d.content_title, select.column_optional_text(4));
    KIV_TRY(d.licensor, select.column_optional_text(5));
    KIV_TRY(d.credit_notation, select.column_optional_text(6));
    KIV_TRY(hashtags, select.column_text(7));
    KIV_TRY(d.agreement_version, select.column_optional_text(8));
    KIV_TRY(d.special_note, select.column_optional_text(9));
    KIV_TRY(warnings, select.column_text(10));
  }
  {
    // Items come back sorted by `item`, not in the order in which they stood in the document that
    // was stored.
    KIV_TRY(auto items, locked->prepare(
                            "SELECT item,term_key,value,condition,raw_text,summary_raw_text "
                            "FROM vn3_document_items "
                            "WHERE source_id=?1 AND sha256=?2 AND parser_version=?3 ORDER BY item"));
    KIV_TRY_VOID(items.bind(1, source_id));
    KIV_TRY_VOID(items.bind(2, sha256));
    KIV_TRY_VOID(items.bind(3, parser_version));
    for (;;) {
      KIV_TRY(const bool row, items.step());
      if (!row) break;
      TermItem item;
      KIV_TRY(item.item, items.column_text(0));
      KIV_TRY(item.term_key, items.column_text(1));
      KIV_TRY(item.value, items.column_text(2));
      KIV_TRY(item.condition, items.column_optional_text(3));
      KIV_TRY(item.raw_text, items.column_text(4));
      KIV_TRY(item.summary_raw_text, items.column_optional_text(5));
      d.items.push_back(std::move(item));
    }
  }
  // The list columns are parsed once both statements are closed. Malformed text fails the whole
  // read instead of giving a document with empty lists.
  KIV_TRY(d.hashtags, parse_string_list_column(hashtags));
  KIV_TRY(d.warnings, read_json_column<std::vector<TermWarning>>(warnings));
  return std::optional<TermsDocument>(std::move(d));
}

// Does not look at the reader revision: the stored document is returned whichever reader produced
// it.
ZovResult<std::optional<TermsDocument>> read_terms_document(ZovStore& store,
                                                            std::string_view source_id,
                                                            std::string_view sha256,
                                                            std::string_view parser_version) {
  auto locked = store.lock();
  return query_terms_document(locked, source_id, sha256, parser_version);
}

// None covers three cases: no such document, one stored without a revision, and one read by
// another revision. A caller can treat them alike, as not yet read by this reader. The revision
// and the document are read under the same lock, so no writer using that lock can replace the
// document in between.
ZovResult<std::optional<TermsDocument>> read_terms_document_read_by(ZovStore& store,
                                                                    std::string_view source_id,
                                                                    std::string_view sha256,
                                                                    std::string_view parser_version,
                                                                    std::string_view reader_revision) {
  auto locked = store.lock();
  KIV_TRY(const std::optional<std::string> revision,
          query_reader_revision(locked.connection(), reader_revision_key(source_id, sha256, parser_version)));
  // An absent revision is unequal to any given text, even an empty one.
  if (revision != reader_revision) return std::optional<TermsDocument>();
  return query_terms_document(locked, source_id, sha256, parser_version);
}

// Builds a document with no items, so it can be recorded under any non-"parsed" result status when
// the same status is passed along. The status itself is not checked here but on recording.
TermsDocument new_vn3_document_with_warning(std::string_view status, std::string_view sha256,
                                            std::string_view parser_version,
                                            std::string_view warning_code) {
  TermsDocument d;
  d.status = std::string(status);
  d.sha256 = std::string(sha256);
  d.parser_version = std::string(parser_version);
  d.warnings.push_back(TermWarning{std::string(warning_code), std::nullopt});
  return d;
}

// Replaces the product's whole set of links, creates the sources not yet known and notes the
// observation. The two public functions below differ only in `only_if_unobserved`.
ZovResult<void> write_product_terms_links(ZovStore& store, std::string_view product_id,
                                          const std::vector<TermsLink>& links,
                                          std::string_view observed_at, bool only_if_unobserved) {
  // Every link is checked, even those past `kMaxTermsLinks` that would not be stored. One bad link
  // refuses the whole call before anything is written.
  for (const auto& link : links) {
    if (!is_link_kind(link.source_kind) || link.source_url.size() > kMaxTermsSourceUrlBytes ||
        link.source_id.size() > kMaxTermsSourceIdBytes) {
      return Err(ZovStoreError::invalid_observation("terms links"));
    }
  }
  auto locked = store.lock();
  return run_transaction(locked, Begin::Immediate, [&](Transaction& transaction) -> ZovResult<void> {
    sqlite::Connection& connection = locked.connection();
    // Asked inside the immediate transaction, which already holds SQLite's write lock, so no other
    // connection can add a snapshot between this test and the insert below.
    if (only_if_unobserved) {
      KIV_TRY(auto exists, connection.prepare(
                               "SELECT EXISTS(SELECT 1 FROM product_terms_snapshots WHERE product_id=?1)"));
      KIV_TRY_VOID(exists.bind(1, product_id));
      KIV_TRY(const bool row, exists.step());
      // `SELECT EXISTS` yields a row holding 0 or 1 in either case, so getting no row is a failure
      // and not a "no".
      if (!row) return Err(ZovStoreError(sqlite::query_returned_no_rows()));
      KIV_TRY(const std::int64_t observed, exists.column_int64(0));
      // An existing snapshot is no error. Nothing has been written yet, and the caller gets the
      // same success as after a write, so the result doesn't tell the two apart.
      if (observed != 0) {
        transaction.discard();
        return ok;
      }
    }
    {
      // The snapshot is written for an empty list too. That is what tells a product looked at and
      // found without links ("no_vn3") from one never looked at ("not_observed").
      KIV_TRY(auto snapshot, connection.prepare(
                                 "INSERT INTO product_terms_snapshots(product_id,observed_at,problem) "
                                 "VALUES (?1,?2,?3) ON CONFLICT(product_id) DO UPDATE SET "
                                 "observed_at=excluded.observed_at,problem=excluded.problem"));
      KIV_TRY_VOID(snapshot.bind(1, product_id));
      KIV_TRY_VOID(snapshot.bind(2, observed_at));
      // Too many links are not refused: the first `kMaxTermsLinks` are stored and the problem is
      // noted, which makes the product's state "unsupported". A later capture within the limit
      // sets the problem back to NULL.
      if (links.size() > kMaxTermsLinks) {
        KIV_TRY_VOID(snapshot.bind(3, "source_limit"));
      } else {
        KIV_TRY_VOID(snapshot.bind_null(3));
      }
      KIV_TRY_VOID(snapshot.run());
    }
    {
      // Drops links that are no longer in the list. Only the product's links go; the sources and
      // their results stay, so a link that returns later finds its earlier result again.
      KIV_TRY(auto unlink, connection.prepare("DELETE FROM product_terms_sources WHERE product_id=?1"));
      KIV_TRY_VOID(unlink.bind(1, product_id));
      KIV_TRY_VOID(unlink.run());
    }
    // A source already known is left untouched. Otherwise a new capture would set a "parsed"
    // source back to "pending". Its kind and URL also remain those written first.
    KIV_TRY(auto source, connection.prepare(
                             "INSERT INTO terms_sources(source_id,source_kind,source_url,"
                             "google_file_id,status) VALUES (?1,?2,?3,?4,?5) "
                             "ON CONFLICT(source_id) DO NOTHING"));
    // Ignoring conflicts lets the same source id occur twice in `links` without failing the
    // transaction.
    KIV_TRY(auto link_row, connection.prepare("INSERT OR IGNORE INTO product_terms_sources VALUES (?1,?2)"));
    // Any earlier observation by the same extractor for this product and URL is enough to skip the
    // insert, whatever its note. A link captured again after its document was read therefore gets
    // no new "captured_link" row.
    KIV_TRY(auto observe, connection.prepare(
                              "INSERT INTO term_observations(product_id,kind,source_kind,source_url,"
                              "extracted_by,note,observed_at) SELECT ?1,'vn3','link',?2,"
                              "'vn3-parser/1','captured_link',?3 WHERE NOT EXISTS(SELECT 1 FROM "
                              "term_observations WHERE product_id=?1 AND source_url=?2 AND "
                              "extracted_by='vn3-parser/1')"));
    const std::size_t count = std::min(links.size(), kMaxTermsLinks);
    for (std::size_t i = 0; i < count; ++i) {
      const TermsLink& link = links[i];
      source.reset();
      KIV_TRY_VOID(source.bind(1, link.source_id));
      KIV_TRY_VOID(source.bind(2, link.source_kind));
      KIV_TRY_VOID(source.bind(3, link.source_url));
      KIV_TRY_VOID(source.bind(4, link.google_file_id));
      // Applies to new sources only. Without a Google file id the source is "link_only", and
      // `product_terms_state` leaves it out of the count.
      KIV_TRY_VOID(source.bind(5, link.google_file_id ? "pending" : "link_only"));
      KIV_TRY_VOID(source.run());
      link_row.reset();
      KIV_TRY_VOID(link_row.bind(1, product_id));
      KIV_TRY_VOID(link_row.bind(2, link.source_id));
      KIV_TRY_VOID(link_row.run());
      // Links of the plain "link" kind get no observation on capture. They can still get one
      // later, when a result is recorded for their source.
      if (link.source_kind != "link") {
        observe.reset();
        KIV_TRY_VOID(observe.bind(1, product_id));
        KIV_TRY_VOID(observe.bind(2, link.source_url));
        KIV_TRY_VOID(observe.bind(3, observed_at));
        KIV_TRY_VOID(observe.run());
      }
    }
    return ok;
  });
}

// The latest capture wins: links and problem of an earlier snapshot are replaced.
ZovResult<void> record_product_terms_links(ZovStore& store, std::string_view product_id,
                                           const std::vector<TermsLink>& links,
                                           std::string_view observed_at) {
  return write_product_terms_links(store, product_id, links, observed_at, false);
}

// Writes only for a product without a snapshot. A snapshot with no links, or with a problem,
// counts as observed too and is left alone.
ZovResult<void> record_unobserved_product_terms_links(ZovStore& store, std::string_view product_id,
                                                      const std::vector<TermsLink>& links,
                                                      std::string_view observed_at) {
  return write_product_terms_links(store, product_id, links, observed_at, true);
}

// Reads the snapshot, the sources and their documents under one lock, so that the state is derived
// from data that belongs together. A product without rows is no error: it comes back with no
// sources and the state "not_observed".
ZovResult<ProductTermsCapture> read_product_terms_view(ZovStore& store,
                                                       std::string_view product_id) {
  ProductTermsCapture capture;
  capture.schema_version = "0.1";
  capture.product_id = std::string(product_id);
  auto locked = store.lock();
  {
    KIV_TRY(auto snapshot, locked->prepare(
                               "SELECT observed_at,problem FROM product_terms_snapshots WHERE product_id=?1"));
    KIV_TRY_VOID(snapshot.bind(1, product_id));
    KIV_TRY(const bool found, snapshot.step());
    if (found) {
      KIV_TRY(capture.observed_at, snapshot.column_text(0));
      KIV_TRY(capture.capture_problem, snapshot.column_optional_text(1));
    }
  }
  // The key of a source's document is needed for the lookup but is not part of the returned
  // record, so it is kept beside it.
  struct DocumentKey {
    std::optional<std::string> sha256;
    std::optional<std::string> parser_version;
  };
  std::vector<DocumentKey> keys;
  {
    KIV_TRY(auto sources, locked->prepare(
                              "SELECT s.source_id,s.source_kind,s.source_url,s.google_file_id,"
                              "s.status,s.fetched_at,s.problem,s.sha256,s.parser_version "
                              "FROM product_terms_sources p JOIN terms_sources s USING(source_id) "
                              "WHERE p.product_id=?1 ORDER BY s.source_id"));
    KIV_TRY_VOID(sources.bind(1, product_id));
    for (;;) {
      KIV_TRY(const bool row, sources.step());
      if (!row) break;
      TermsSourceRecord source;
      DocumentKey key;
      KIV_TRY(source.source_id, sources.column_text(0));
      KIV_TRY(source.source_kind, sources.column_text(1));
      KIV_TRY(source.source_url, sources.column_text(2));
      KIV_TRY(source.google_file_id, sources.column_optional_text(3));
      KIV_TRY(source.status, sources.column_text(4));
      KIV_TRY(source.fetched_at, sources.column_optional_text(5));
      KIV_TRY(source.problem, sources.column_optional_text(6));
      KIV_TRY(key.sha256, sources.column_optional_text(7));
      KIV_TRY(key.parser_version, sources.column_optional_text(8));
      // Both lists grow together, so `keys[i]` belongs to `capture.sources[i]`; the loop below
      // relies on that.
      capture.sources.push_back(std::move(source));
      keys.push_back(std::move(key));
    }
  }
  for (std::size_t i = 0; i < capture.sources.size(); ++i) {
    // Half a key is treated like none. With a full key whose document row is absent, the lookup
    // gives none and the source is still listed.
    if (!keys[i].sha256 || !keys[i].parser_version) continue;
    KIV_TRY(capture.sources[i].document,
            query_terms_document(locked, capture.sources[i].source_id, *keys[i].sha256,
                                 *keys[i].parser_version));
  }
  // Has to come last: leaving out translations depends on the language and version in the loaded
  // documents.
  capture.state = product_terms_state(capture.observed_at, capture.capture_problem, capture.sources);
  return capture;
}

// There are two kinds of absence: no result at all when the product is unknown, and a result with
// an empty description when the product is there but has none.
ZovResult<std::optional<ProductDescription>> read_product_description(ZovStore& store,
                                                                      std::string_view product_id) {
  auto locked = store.lock();
  KIV_TRY(auto select, locked->prepare("SELECT product_id,description FROM products WHERE product_id=?1"));
  KIV_TRY_VOID(select.bind(1, product_id));
  KIV_TRY(const bool found, select.step());
  if (!found) return std::optional<ProductDescription>();
  ProductDescription product;
  KIV_TRY(product.product_id, select.column_text(0));
  KIV_TRY(product.description, select.column_optional_text(1));
  return std::optional<ProductDescription>(std::move(product));
}

// Lists complete products that have a library type or at least one artifact mapping, unless their
// card was removed from the library. A product with no library type but one mapping is listed. The
// filter does not look at recorded terms, so products already observed are listed as well.
ZovResult<std::vector<ProductDescription>> list_products_needing_terms(ZovStore& store) {
  auto locked = store.lock();
  KIV_TRY(auto select,
          locked->prepare(
              "SELECT p.product_id,p.description FROM products p WHERE p.status='complete' AND "
              "(p.library_type IS NOT NULL OR EXISTS(SELECT 1 FROM artifact_mappings a WHERE "
              "a.product_id=p.product_id)) AND NOT EXISTS(SELECT 1 FROM removed_library_cards r "
              "WHERE r.kind='product' AND r.target_id=p.product_id) ORDER BY p.product_id"));
  std::vector<ProductDescription> products;
  for (;;) {
    KIV_TRY(const bool row, select.step());
    if (!row) break;
    ProductDescription product;
    KIV_TRY(product.product_id, select.column_text(0));
    KIV_TRY(product.description, select.column_optional_text(1));
    products.push_back(std::move(product));
  }
  return products;
}

}  // namespace kiv::zov_store
