// Download event histories: the events the front end reports for each of
// its browser downloads, appended one at a time to download_events and never
// changed. An event is identified within its download by its attempt, kind
// and occurred_at text; the database refuses a second row of the same
// identity, and the append answers such a repeat with the stored event.
// A history reads back ordered by attempt, then by insertion.
//
// Events enter only through `ingest_download_event` (download_events.hpp),
// which checks them against the history before it appends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

// Wire names "download.started" ...; stored as "started" ...; named in
// messages as "Started" ...
enum class DownloadEventKind : std::uint8_t { Started, Progress, Interrupted, Completed, Cancelled, Failed };
KIV_JSON_CODEC(DownloadEventKind);
std::string_view stored_text(DownloadEventKind kind);
std::string_view message_name(DownloadEventKind kind);

enum class DownloadFailureKind : std::uint8_t { Policy, Unknown };
KIV_JSON_CODEC(DownloadFailureKind);
std::string_view stored_text(DownloadFailureKind kind);

// One event as the front end sends it. Its reader refuses unknown members.
struct DownloadEventV01 {
  std::string schema_version;
  DownloadEventKind kind = DownloadEventKind::Started;
  std::string download_id;
  std::uint32_t attempt = 0;
  std::string source_url;
  std::optional<std::string> initiated_from_page_url;
  std::optional<std::vector<std::string>> url_chain;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> stored_path;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  bool resumable = false;
  std::optional<DownloadFailureKind> failure_kind;
  std::string occurred_at;

  bool operator==(const DownloadEventV01&) const = default;
};
KIV_JSON_CODEC(DownloadEventV01);

// One stored row of a history.
struct StoredDownloadEvent {
  std::int64_t event_id = 0;
  std::string download_id;
  std::uint32_t attempt = 0;
  DownloadEventKind kind = DownloadEventKind::Started;
  std::string source_url;
  std::optional<std::string> initiated_from_page_url;
  std::optional<std::vector<std::string>> url_chain;
  std::optional<std::string> suggested_file_name;
  std::optional<std::string> stored_path;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  bool resumable = false;
  std::optional<DownloadFailureKind> failure_kind;
  std::string occurred_at;

  bool operator==(const StoredDownloadEvent&) const = default;
};

// The event's own values with the row id the database gave it.
StoredDownloadEvent stored_from(const DownloadEventV01& event, std::int64_t event_id);

// The stored event as an event of `schema_version`, without its row id.
DownloadEventV01 event_from_stored(const StoredDownloadEvent& stored, std::string_view schema_version);

// Whether two events have the same identity within one download.
bool same_identity(const StoredDownloadEvent& stored, const DownloadEventV01& event);

struct AppendOutcome {
  enum class Kind { Appended, AlreadyRecorded };
  Kind kind = Kind::Appended;
  // The new row, or the stored event of the same identity.
  StoredDownloadEvent event;

  bool operator==(const AppendOutcome&) const = default;
};

// Appends one event in autocommit mode. Refusals ("invalid download event:
// ..."): "schema version", "download id", "attempt", "source url or
// timestamp"; sizes above the signed 64-bit range are corrupt values
// ("expected bytes", "received bytes").
ZovResult<AppendOutcome> append_download_event(ZovStore& store, const DownloadEventV01& event);

// The history of one download in history order; empty when it has none.
ZovResult<std::vector<StoredDownloadEvent>> read_download_event_history(ZovStore& store,
                                                                        std::string_view download_id);

// The same on the caller's held connection.
ZovResult<std::vector<StoredDownloadEvent>> read_download_history(ZovStore::Locked& locked,
                                                                  std::string_view download_id);

// The id of the history's last event (highest attempt, then last recorded),
// or none for a download without events. One index probe.
ZovResult<std::optional<std::int64_t>> read_last_download_event_id(ZovStore::Locked& locked,
                                                                  std::string_view download_id);

// The stored event of the same identity as `event`, or none. One index probe.
ZovResult<std::optional<StoredDownloadEvent>> find_download_event(ZovStore::Locked& locked,
                                                                  const DownloadEventV01& event);

// Every download id with at least one event, ascending.
ZovResult<std::vector<std::string>> list_download_ids(ZovStore& store);

}  // namespace kiv::zov_store
