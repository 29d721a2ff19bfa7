// The rules a download history must follow and the fold that replays it.
//
// An attempt begins with a started event; progress, an interruption and the
// completion belong to the running attempt; a cancelled or failed download
// takes no further event except, after a failure, a fresh started event of
// the next attempt; there are at most three attempts. `fold_download_events`
// replays a history into the download's state (a pure function);
// `ingest_download_event` is the only way an event enters a history: it
// recognises a repeat, checks the event against the fold and appends it.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zov-store/download_history.hpp"
#include "zov-store/zov_store.hpp"

namespace kiv::zov_store {

enum class DownloadState : std::uint8_t { Queued, Downloading, Interrupted, TransferDone, Cancelled, Failed };
std::string_view message_name(DownloadState state);

inline constexpr std::uint32_t kDownloadAttemptBound = 3;

struct DownloadFold {
  std::string download_id;
  DownloadState state = DownloadState::Queued;
  std::uint32_t attempt = 0;  // the running attempt
  bool has_started = false;
  bool resumable = false;
  std::optional<std::uint64_t> expected_bytes;
  std::optional<std::uint64_t> received_bytes;
  std::optional<std::string> stored_path;

  bool operator==(const DownloadFold&) const = default;
};

struct DownloadEventError {
  struct UnsupportedSchemaVersion {
    std::string schema_version;
    bool operator==(const UnsupportedSchemaVersion&) const = default;
  };
  struct Store {
    ZovStoreError error;
    bool operator==(const Store&) const = default;
  };
  struct AlreadyTerminal {
    std::string download_id;
    DownloadState state = DownloadState::Cancelled;
    bool operator==(const AlreadyTerminal&) const = default;
  };
  struct IllegalSequence {
    std::string download_id;
    DownloadEventKind kind = DownloadEventKind::Started;
    std::string rule;
    bool operator==(const IllegalSequence&) const = default;
  };

  std::variant<UnsupportedSchemaVersion, Store, AlreadyTerminal, IllegalSequence> value;

  template <class T>
  const T* get() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const DownloadEventError&) const = default;
};

// The displayed text of an error.
std::string format_download_event_error(const DownloadEventError& error);

struct IngestOutcome {
  enum class Kind { Appended, Duplicate };
  Kind kind = Kind::Appended;
  DownloadFold fold;

  bool operator==(const IngestOutcome&) const = default;
};

// Replays a history (in history order) from the initial fold. Refusals are
// IllegalSequence.
Result<DownloadFold, DownloadEventError> fold_download_events(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& events);

// Reads and folds one history; none when the download has no events.
Result<std::optional<DownloadFold>, DownloadEventError> fold_download_history(
    ZovStore& store, std::string_view download_id);

// The folds of the histories an ingest has seen, each with the id of the
// history's last event when it was folded. A fold is used again only while
// that id is still the history's last, so an event appended meanwhile by
// anyone else makes the next ingest read the history whole.
struct DownloadFoldCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::pair<std::int64_t, DownloadFold>> folds;
};

// Checks one event against its download's history and appends it; a repeat
// of a stored event answers `Duplicate` with the current fold. With a cache,
// an event of a download whose fold is cached costs a few index probes and
// the append, however long the history is.
Result<IngestOutcome, DownloadEventError> ingest_download_event(ZovStore& store,
                                                                const DownloadEventV01& event,
                                                                DownloadFoldCache* cache = nullptr);

// A finished transfer as its history describes it.
struct CompletedDownload {
  std::string staging_key;  // "stg1:" + download id + ":" + completion time
  std::string download_id;
  std::string stored_path;
  std::string source_url;  // of the history's first event
  std::vector<std::string> url_chain;
  std::optional<std::string> suggested_file_name;
  std::uint64_t received_bytes = 0;

  bool operator==(const CompletedDownload&) const = default;
};

// The download when its fold ends in TransferDone, else none. Looks at the
// history only, never at the file.
Result<std::optional<CompletedDownload>, DownloadEventError> read_completed_download(
    ZovStore& store, std::string_view download_id);

}  // namespace kiv::zov_store
