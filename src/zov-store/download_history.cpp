/*
 * Keeps download events in an SQLite table and maps them to and from their JSON form. An append
 * checks the event's own fields, inserts it under the store lock, and turns a refused repeat into
 * the event already stored; whether the event fits its history is not judged here. Reads go
 * through read_event_row, which reports values the types can't hold as errors. Functions that take
 * a Locked run under the caller's lock, so several of them can see one state of the table; those
 * that take the store lock it themselves.
 */
#include "zov-store/download_history.hpp"

#include <limits>

#include "common/codec_impl.hpp"
#include "common/unicode.hpp"
#include "zov-store/stored_values.hpp"

namespace kiv::zov_store {

using json::field;
using json::Unknown;

namespace {

// One kind has three spellings: "download.started" in JSON, "started" in the table and "Started"
// in messages. A new kind needs an entry in each list.
constexpr auto kDownloadEventKind = json::enumeration<DownloadEventKind>(
    "DownloadEventKind", "download.started", "download.progress", "download.interrupted",
    "download.completed", "download.cancelled", "download.failed");

constexpr auto kDownloadFailureKind =
    json::enumeration<DownloadFailureKind>("DownloadFailureKind", "policy", "unknown");

constexpr auto kDownloadEvent = json::record<DownloadEventV01>(
    "DownloadEventV01", Unknown::Refuse,
    field("schemaVersion", &DownloadEventV01::schema_version),
    field("kind", &DownloadEventV01::kind), field("downloadId", &DownloadEventV01::download_id),
    field("attempt", &DownloadEventV01::attempt),
    field("sourceUrl", &DownloadEventV01::source_url),
    field("initiatedFromPageUrl", &DownloadEventV01::initiated_from_page_url),
    field("urlChain", &DownloadEventV01::url_chain),
    field("suggestedFileName", &DownloadEventV01::suggested_file_name),
    field("storedPath", &DownloadEventV01::stored_path),
    field("expectedBytes", &DownloadEventV01::expected_bytes),
    field("receivedBytes", &DownloadEventV01::received_bytes),
    field("resumable", &DownloadEventV01::resumable),
    field("failureKind", &DownloadEventV01::failure_kind),
    field("occurredAt", &DownloadEventV01::occurred_at));

// The position is the numeric value of DownloadEventKind, both when writing and when
// read_event_row casts the index back. Reordering the list would change the meaning of rows
// already stored. The message names below rely on the same order.
constexpr std::string_view kStoredKinds[] = {"started",   "progress",  "interrupted",
                                             "completed", "cancelled", "failed"};
constexpr std::string_view kMessageNames[] = {"Started",   "Progress",  "Interrupted",
                                              "Completed", "Cancelled", "Failed"};

// SQLite integers are signed 64-bit, so the upper half of the unsigned range can't be stored.
constexpr std::int64_t kMaxStoredSize = std::numeric_limits<std::int64_t>::max();

// The parameter numbers must match those in bind_event. event_id is left out, as the database
// assigns it and the append reads it back as the last row id.
constexpr const char* kInsertEvent =
    "INSERT INTO download_events( download_id, attempt, kind, source_url, "
    "initiated_from_page_url, url_chain, suggested_file_name, stored_path, expected_bytes, "
    "received_bytes, resumable, failure_kind, occurred_at ) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// read_event_row reads these columns by position, 0 to 13, so the order here and there must agree.
// Sorting by attempt first keeps the events of an attempt together, and this is the order in which
// a history is replayed.
constexpr const char* kSelectHistory =
    "SELECT event_id, download_id, attempt, kind, source_url, initiated_from_page_url, "
    "url_chain, suggested_file_name, stored_path, expected_bytes, received_bytes, resumable, "
    "failure_kind, occurred_at FROM download_events WHERE download_id = ?1 "
    "ORDER BY attempt, event_id";

// Expects a value of at most kMaxStoredSize, which append_download_event checks before it binds. A
// larger one, such as 2 to the power of 63, would turn negative in the cast and be reported as
// corrupt when read.
std::optional<std::int64_t> to_stored_size(const std::optional<std::uint64_t>& bytes) {
  if (!bytes) return std::nullopt;
  return static_cast<std::int64_t>(*bytes);
}

// A stored count: negative values are corrupt.
ZovResult<std::optional<std::uint64_t>> stored_count(const std::optional<std::int64_t>& value,
                                                     std::string_view field_name) {
  // NULL means that the event carried no count, which is not the same as a count of 0.
  if (!value) return std::optional<std::uint64_t>();
  if (*value < 0) return Err(ZovStoreError::corrupt_value(field_name, std::to_string(*value)));
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value));
}

// Expects a statement standing on a row, with the column order of kSelectHistory. All columns are
// fetched first and then checked, so an error of column access comes before one about a value.
ZovResult<StoredDownloadEvent> read_event_row(const sqlite::Statement& s) {
  StoredDownloadEvent e;
  KIV_TRY(e.event_id, s.column_int64(0));
  KIV_TRY(e.download_id, s.column_text(1));
  KIV_TRY(const std::int64_t attempt, s.column_int64(2));
  KIV_TRY(const std::string kind, s.column_text(3));
  KIV_TRY(e.source_url, s.column_text(4));
  KIV_TRY(e.initiated_from_page_url, s.column_optional_text(5));
  KIV_TRY(const auto url_chain, s.column_optional_text(6));
  KIV_TRY(e.suggested_file_name, s.column_optional_text(7));
  KIV_TRY(e.stored_path, s.column_optional_text(8));
  KIV_TRY(const auto expected, s.column_optional_int64(9));
  KIV_TRY(const auto received, s.column_optional_int64(10));
  KIV_TRY(const std::int64_t resumable, s.column_int64(11));
  KIV_TRY(const auto failure_kind, s.column_optional_text(12));
  KIV_TRY(e.occurred_at, s.column_text(13));

  if (attempt < 0) return Err(ZovStoreError::corrupt_value("attempt", std::to_string(attempt)));
  // The column holds 64 bits but the field only 32: 4294967296 would become 0 in the cast, so it
  // is refused instead. The 2 is the position of the attempt column.
  if (attempt > std::numeric_limits<std::uint32_t>::max()) {
    return Err(ZovStoreError(integer_out_of_range(attempt, 2)));
  }
  e.attempt = static_cast<std::uint32_t>(attempt);
  bool known = false;
  // The names are distinct, so at most one index matches. A text outside the list is reported as
  // corrupt and not mapped to a default.
  for (std::size_t i = 0; i < std::size(kStoredKinds); ++i) {
    if (kind == kStoredKinds[i]) {
      e.kind = static_cast<DownloadEventKind>(i);
      known = true;
    }
  }
  if (!known) return Err(ZovStoreError::corrupt_value("download event kind", kind));
  // e.url_chain stays empty for NULL, which keeps an absent chain apart from a stored empty list.
  if (url_chain) {
    KIV_TRY(e.url_chain, parse_string_list_column(*url_chain));
  }
  KIV_TRY(e.expected_bytes, stored_count(expected, "expected bytes"));
  KIV_TRY(e.received_bytes, stored_count(received, "received bytes"));
  // Any value but 0 counts as true, though bind_event writes only 0 and 1.
  e.resumable = resumable != 0;
  if (failure_kind) {
    if (*failure_kind == "policy") {
      e.failure_kind = DownloadFailureKind::Policy;
    } else if (*failure_kind == "unknown") {
      e.failure_kind = DownloadFailureKind::Unknown;
    } else {
      return Err(ZovStoreError::corrupt_value("download failure kind", *failure_kind));
    }
  }
  return e;
}

// Fills the thirteen parameters of kInsertEvent and stops at the first bind that fails. The
// encoded chain comes in as an argument because encoding it can fail with a different error type.
sqlite::SqlResult<void> bind_event(sqlite::Statement& s, const DownloadEventV01& event,
                                   const std::optional<std::string>& url_chain) {
  KIV_TRY_VOID(s.bind(1, event.download_id));
  KIV_TRY_VOID(s.bind(2, static_cast<std::int64_t>(event.attempt)));
  KIV_TRY_VOID(s.bind(3, stored_text(event.kind)));
  KIV_TRY_VOID(s.bind(4, event.source_url));
  KIV_TRY_VOID(s.bind(5, event.initiated_from_page_url));
  KIV_TRY_VOID(s.bind(6, url_chain));
  KIV_TRY_VOID(s.bind(7, event.suggested_file_name));
  KIV_TRY_VOID(s.bind(8, event.stored_path));
  KIV_TRY_VOID(s.bind(9, to_stored_size(event.expected_bytes)));
  KIV_TRY_VOID(s.bind(10, to_stored_size(event.received_bytes)));
  KIV_TRY_VOID(s.bind(11, std::int64_t{event.resumable ? 1 : 0}));
  std::optional<std::string> failure;
  if (event.failure_kind) failure = std::string(stored_text(*event.failure_kind));
  KIV_TRY_VOID(s.bind(12, failure));
  KIV_TRY_VOID(s.bind(13, event.occurred_at));
  return ok;
}

}  // namespace

KIV_JSON_ENUM(DownloadEventKind, kDownloadEventKind)
KIV_JSON_ENUM(DownloadFailureKind, kDownloadFailureKind)
KIV_JSON_RECORD(DownloadEventV01, kDownloadEvent)

std::string_view stored_text(DownloadEventKind kind) {
  // Used both to write the kind and to search for it, so the two can't drift apart.
  return kStoredKinds[static_cast<std::size_t>(kind)];
}

std::string_view message_name(DownloadEventKind kind) {
  return kMessageNames[static_cast<std::size_t>(kind)];
}

std::string_view stored_text(DownloadFailureKind kind) {
  // These two texts are the ones read_event_row accepts; a new failure kind must be added in both
  // places.
  return kind == DownloadFailureKind::Policy ? "policy" : "unknown";
}

// Builds the stored form without reading the row back. The values are given by position, so they
// must follow the order of the fields in StoredDownloadEvent. The schema version is dropped, as
// the table has no column for it.
StoredDownloadEvent stored_from(const DownloadEventV01& event, std::int64_t event_id) {
  return StoredDownloadEvent{event_id,
                             event.download_id,
                             event.attempt,
                             event.kind,
                             event.source_url,
                             event.initiated_from_page_url,
                             event.url_chain,
                             event.suggested_file_name,
                             event.stored_path,
                             event.expected_bytes,
                             event.received_bytes,
                             event.resumable,
                             event.failure_kind,
                             event.occurred_at};
}

// The reverse of stored_from: the event id is dropped, and the caller supplies the schema version,
// which the row doesn't hold.
DownloadEventV01 event_from_stored(const StoredDownloadEvent& stored, std::string_view schema_version) {
  return DownloadEventV01{std::string(schema_version),
                          stored.kind,
                          stored.download_id,
                          stored.attempt,
                          stored.source_url,
                          stored.initiated_from_page_url,
                          stored.url_chain,
                          stored.suggested_file_name,
                          stored.stored_path,
                          stored.expected_bytes,
                          stored.received_bytes,
                          stored.resumable,
                          stored.failure_kind,
                          stored.occurred_at};
}

// Doesn't compare the download id, so the stored event must come from the history of the same
// download, as it does at both uses. Other fields may differ: two progress events of attempt 1
// with the same time are one event even if their byte counts are not equal.
bool same_identity(const StoredDownloadEvent& stored, const DownloadEventV01& event) {
  return stored.attempt == event.attempt && stored.kind == event.kind &&
         stored.occurred_at == event.occurred_at;
}

ZovResult<AppendOutcome> append_download_event(ZovStore& store, const DownloadEventV01& event) {
  // These checks need no database, so a malformed event is turned away before the store lock is
  // taken. Attempt 0 is refused because attempts count from 1.
  if (event.schema_version != "0.1") return Err(ZovStoreError::rejected("schema version"));
  if (common::is_blank(event.download_id)) return Err(ZovStoreError::rejected("download id"));
  if (event.attempt == 0) return Err(ZovStoreError::rejected("attempt"));
  if (common::is_blank(event.source_url) || common::is_blank(event.occurred_at)) {
    return Err(ZovStoreError::rejected("source url or timestamp"));
  }
  std::optional<std::string> url_chain;
  // An absent chain is left as an empty optional; a chain with no entries is still encoded as a
  // list.
  if (event.url_chain) {
    KIV_TRY(url_chain, encode_string_list(*event.url_chain));
  }

  auto locked = store.lock();
  // Must come before the bind, where the cast to a signed value would hide the overflow.
  if (event.expected_bytes && *event.expected_bytes > static_cast<std::uint64_t>(kMaxStoredSize)) {
    return Err(ZovStoreError::corrupt_value("expected bytes", std::to_string(*event.expected_bytes)));
  }
  if (event.received_bytes && *event.received_bytes > static_cast<std::uint64_t>(kMaxStoredSize)) {
    return Err(ZovStoreError::corrupt_value("received bytes", std::to_string(*event.received_bytes)));
  }
  KIV_TRY(auto insert, locked.cached(kInsertEvent));
  KIV_TRY_VOID(bind_event(*insert, event, url_chain));
  // The result is kept and not passed on at once, because a constraint violation is an expected
  // answer here and not yet a failure.
  auto inserted = insert->run();
  if (inserted) {
    // The row id belongs to this insert because the lock has been held since before it ran.
    return AppendOutcome{AppendOutcome::Kind::Appended,
                         stored_from(event, locked->last_insert_rowid())};
  }
  // Other database errors end the call. A violation is first taken for a repeat, and the search
  // below confirms or denies it.
  if (!sqlite::is_constraint_violation(inserted.error())) {
    return Err(ZovStoreError(std::move(inserted).error()));
  }
  // The database refused a repeat: answer with the event of that identity.
  KIV_TRY(auto history, read_download_history(locked, event.download_id));
  for (auto& stored : history) {
    if (same_identity(stored, event)) {
      // Returns the event as it was stored, with its original id, and not the caller's copy, whose
      // other fields may differ.
      return AppendOutcome{AppendOutcome::Kind::AlreadyRecorded, std::move(stored)};
    }
  }
  // Reached when the violated constraint was not about a repeat, so no stored event has this
  // identity.
  return Err(ZovStoreError::rejected("duplicate event not found under its own identity"));
}

// Works under the caller's lock, which lets append_download_event search the history without
// giving up the lock it holds. An unknown download gives an empty list, while one unreadable row
// fails the whole read.
ZovResult<std::vector<StoredDownloadEvent>> read_download_history(ZovStore::Locked& locked,
                                                                  std::string_view download_id) {
  KIV_TRY(auto select, locked.cached(kSelectHistory));
  KIV_TRY_VOID(select->bind_borrowed(1, download_id));
  std::vector<StoredDownloadEvent> events;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(StoredDownloadEvent event, read_event_row(*select));
    events.push_back(std::move(event));
  }
  return events;
}

// Sorts exactly opposite to kSelectHistory, so the result is the id of the history's last event
// and not simply the highest id. With id 5 in attempt 2 and id 9 in attempt 1 it answers 5. The
// fold cache compares against this value, so both orders must change together.
ZovResult<std::optional<std::int64_t>> read_last_download_event_id(ZovStore::Locked& locked,
                                                                  std::string_view download_id) {
  KIV_TRY(auto select, locked.cached("SELECT event_id FROM download_events WHERE download_id = ?1 "
                                     "ORDER BY attempt DESC, event_id DESC LIMIT 1"));
  KIV_TRY_VOID(select->bind_borrowed(1, download_id));
  KIV_TRY(const bool row, select->step());
  if (!row) return std::optional<std::int64_t>();
  KIV_TRY(const std::int64_t id, select->column_int64(0));
  return std::optional<std::int64_t>(id);
}

// Asks the database what same_identity asks in memory, with the download id added; the two must
// use the same fields, or the cached and the full ingest would disagree about repeats.
ZovResult<std::optional<StoredDownloadEvent>> find_download_event(ZovStore::Locked& locked,
                                                                  const DownloadEventV01& event) {
  KIV_TRY(auto select,
          locked.cached("SELECT event_id, download_id, attempt, kind, source_url, initiated_from_page_url, "
                        "url_chain, suggested_file_name, stored_path, expected_bytes, received_bytes, resumable, "
                        "failure_kind, occurred_at FROM download_events "
                        "WHERE download_id = ?1 AND attempt = ?2 AND kind = ?3 AND occurred_at = ?4"));
  KIV_TRY_VOID(select->bind_borrowed(1, event.download_id));
  KIV_TRY_VOID(select->bind(2, static_cast<std::int64_t>(event.attempt)));
  KIV_TRY_VOID(select->bind_borrowed(3, stored_text(event.kind)));
  KIV_TRY_VOID(select->bind_borrowed(4, event.occurred_at));
  KIV_TRY(const bool row, select->step());
  // No row simply means the event is new; only a database failure or an unreadable row is an
  // error.
  if (!row) return std::optional<StoredDownloadEvent>();
  KIV_TRY(StoredDownloadEvent stored, read_event_row(*select));
  return std::optional<StoredDownloadEvent>(std::move(stored));
}

// Takes the store lock for the whole read, so no other holder of the lock can append between two
// rows. Callers that already hold it use read_download_history.
ZovResult<std::vector<StoredDownloadEvent>> read_download_event_history(
    ZovStore& store, std::string_view download_id) {
  auto locked = store.lock();
  return read_download_history(locked, download_id);
}

// Gives each download once, sorted by id, however many events it has; an empty table gives an
// empty list.
ZovResult<std::vector<std::string>> list_download_ids(ZovStore& store) {
  auto locked = store.lock();
  KIV_TRY(auto select,
          locked.cached("SELECT DISTINCT download_id FROM download_events ORDER BY download_id"));
  std::vector<std::string> ids;
  for (;;) {
    KIV_TRY(const bool row, select->step());
    if (!row) break;
    KIV_TRY(std::string id, select->column_text(0));
    ids.push_back(std::move(id));
  }
  return ids;
}

}  // namespace kiv::zov_store
