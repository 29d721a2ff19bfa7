/*
 * Replays the stored events of a download into a fold and decides whether a new event may join
 * that history. Two rule sets do the work: fold_refusal judges an event that is already stored,
 * ingest_refusal judges one that wants to be, and apply moves the fold only after fold_refusal has
 * passed. An ingest answers repeats first, then checks, appends through the store, and folds the
 * stored event. The optional cache spares the full replay and is shared state under its own mutex,
 * which is taken either inside the store lock or alone.
 */
#include "zov-store/download_events.hpp"

#include "common/checked_lock.hpp"
#include "common/unicode.hpp"

namespace kiv::zov_store {

namespace {

constexpr std::string_view kFrozenSchema =
    "the frozen schema requires storedPath and receivedBytes on download.completed";
constexpr std::string_view kFirstAttempt = "the first attempt must be 1";
constexpr std::string_view kProgressWithoutStart = "progress without a started event";
// The ingest check and the fold word the fresh-attempt rule apart.
constexpr std::string_view kFreshAttemptIngest =
    "a fresh attempt only follows an interruption or failure within the attempt bound";
constexpr std::string_view kFreshAttemptFold =
    "a fresh attempt only follows an interruption or a failure inside the attempt bound";
constexpr std::string_view kProgressAfterDone = "progress after the transfer concluded";
constexpr std::string_view kInterruption = "interruption only interrupts an active transfer";
constexpr std::string_view kCompletion = "completion only concludes an active or resumed transfer";
constexpr std::string_view kAttemptMismatch = "event attempt does not match the running attempt";
constexpr std::string_view kAfterTerminal = "history holds events after a terminal fact";

// Indexed by the numeric value of DownloadState, so the order here must stay that of the enum.
constexpr std::string_view kStateNames[] = {"Queued",       "Downloading", "Interrupted",
                                            "TransferDone", "Cancelled",   "Failed"};

// TransferDone is not terminal: a cancelled or failed event of the same attempt may still follow
// it. Failed is terminal, yet both callers first let through a started event of the next attempt.
bool is_terminal(DownloadState state) {
  return state == DownloadState::Cancelled || state == DownloadState::Failed;
}

// A completed event must say where the file is and how big it is.
template <class Event>
bool completion_is_whole(const Event& event) {
  // Presence is what counts for the size: received bytes of 0 pass, while an absent count or a
  // blank path does not. The template serves both the incoming and the stored event type.
  return event.stored_path && !common::is_blank(*event.stored_path) && event.received_bytes;
}

// The attempt after the running one, within the bound.
bool is_next_attempt(const DownloadFold& fold, std::uint32_t attempt) {
  // With the running attempt at 1 only 2 passes; with it at 3, attempt 4 is the next one but
  // exceeds the bound of 3, so the download can't be started again.
  return attempt == fold.attempt + 1 && attempt <= kDownloadAttemptBound;
}

// Copies the id and the rule text into the error, so the result doesn't depend on the views passed
// in.
DownloadEventError illegal(std::string_view download_id, DownloadEventKind kind,
                           std::string_view rule) {
  return DownloadEventError{
      DownloadEventError::IllegalSequence{std::string(download_id), kind, std::string(rule)}};
}

// The rule a replayed event breaks, if any.
std::optional<std::string_view> fold_refusal(const DownloadFold& fold,
                                             const StoredDownloadEvent& event) {
  // The order of the checks decides which rule is reported: an incomplete completion first, then
  // the terminal state, then the attempt, and last the rules of the kind.
  const DownloadEventKind kind = event.kind;
  if (kind == DownloadEventKind::Completed && !completion_is_whole(event)) return kFrozenSchema;
  // The one way out of a terminal state. If attempt 1 failed, a started event of attempt 2 passes,
  // while attempt 1 or 3 is refused as an event after a terminal fact. has_started is required, so
  // a download that failed before its first start stays failed.
  const bool fresh_after_failure = fold.state == DownloadState::Failed &&
                                   kind == DownloadEventKind::Started && fold.has_started &&
                                   is_next_attempt(fold, event.attempt);
  if (is_terminal(fold.state) && !fresh_after_failure) return kAfterTerminal;
  // Before the first start fold.attempt is 0 and there is nothing to compare with. Without the
  // has_started test, cancelling a download that is still queued would be refused as a mismatch.
  if (kind != DownloadEventKind::Started && fold.has_started && event.attempt != fold.attempt) {
    return kAttemptMismatch;
  }
  switch (kind) {
    case DownloadEventKind::Started:
      if (fold.has_started) {
        // A Failed fold gets here only when fresh_after_failure held, so the test decides about
        // the other states: Interrupted passes with the next attempt, Downloading and TransferDone
        // are refused.
        const bool resumable_state =
            fold.state == DownloadState::Interrupted || fold.state == DownloadState::Failed;
        if (!resumable_state || !is_next_attempt(fold, event.attempt)) return kFreshAttemptFold;
      } else if (event.attempt != 1) {
        return kFirstAttempt;
      }
      return std::nullopt;
    case DownloadEventKind::Progress:
      if (!fold.has_started) return kProgressWithoutStart;
      return std::nullopt;
    case DownloadEventKind::Interrupted:
      // A second interruption in a row is refused, because the first one already moved the state
      // out of Downloading.
      if (fold.state != DownloadState::Downloading || !fold.has_started) return kInterruption;
      return std::nullopt;
    case DownloadEventKind::Completed:
      // Interrupted is accepted as well as Downloading, so a completion may follow an interruption
      // with no progress event between them.
      if (!fold.has_started || (fold.state != DownloadState::Downloading &&
                                fold.state != DownloadState::Interrupted)) {
        return kCompletion;
      }
      return std::nullopt;
    // Nothing more to check: the terminal state and the attempt were judged above, and both kinds
    // may also end a download that never started.
    case DownloadEventKind::Cancelled:
    case DownloadEventKind::Failed:
      return std::nullopt;
  }
  return std::nullopt;
}

// Expects an event that fold_refusal has accepted, as it checks nothing itself. Every kind leaves
// Queued, so a fold that is still Queued has seen no event.
void apply(DownloadFold& fold, const StoredDownloadEvent& event) {
  switch (event.kind) {
    case DownloadEventKind::Started:
      fold.state = DownloadState::Downloading;
      fold.has_started = true;
      fold.attempt = event.attempt;
      // A new attempt drops what the last one knew: path and sizes are overwritten even when the
      // started event carries none. If attempt 1 expected 500 bytes and attempt 2 names no size,
      // the fold has no expected size.
      fold.stored_path = event.stored_path;
      fold.expected_bytes = event.expected_bytes;
      fold.received_bytes = event.received_bytes;
      break;
    case DownloadEventKind::Progress:
      // Progress of the same attempt also brings an Interrupted transfer back to Downloading, so
      // resuming needs no new started event.
      fold.state = DownloadState::Downloading;
      fold.received_bytes = event.received_bytes;
      break;
    case DownloadEventKind::Interrupted:
      fold.state = DownloadState::Interrupted;
      fold.received_bytes = event.received_bytes;
      break;
    case DownloadEventKind::Completed:
      fold.state = DownloadState::TransferDone;
      fold.received_bytes = event.received_bytes;
      break;
    case DownloadEventKind::Cancelled:
    case DownloadEventKind::Failed:
      // A download that ends before it started keeps its received bytes empty, whatever the event
      // says. Its attempt stays 0 too, since only a started event sets it.
      if (fold.has_started) fold.received_bytes = event.received_bytes;
      fold.state = event.kind == DownloadEventKind::Cancelled ? DownloadState::Cancelled
                                                              : DownloadState::Failed;
      break;
  }
  // The flag is replaced by each event, but path and expected size only by an event that carries
  // them. After a start that expected 500 bytes, a progress event without a size leaves 500 in
  // place.
  fold.resumable = event.resumable;
  if (event.stored_path) fold.stored_path = event.stored_path;
  if (event.expected_bytes) fold.expected_bytes = event.expected_bytes;
}

// The ingest check of a new event against the fold of its history.
std::optional<DownloadEventError> ingest_refusal(const DownloadFold& fold,
                                                 const DownloadEventV01& event) {
  const DownloadEventKind kind = event.kind;
  // A terminal download gets its own error, with the state that closed it, in place of a broken
  // sequence rule. The exception is the same fresh start that fold_refusal allows.
  if (is_terminal(fold.state)) {
    const bool fresh = kind == DownloadEventKind::Started && fold.state == DownloadState::Failed &&
                       fold.has_started && is_next_attempt(fold, event.attempt);
    if (fresh) return std::nullopt;
    return DownloadEventError{DownloadEventError::AlreadyTerminal{event.download_id, fold.state}};
  }
  auto refuse = [&](std::string_view rule) -> std::optional<DownloadEventError> {
    return illegal(event.download_id, kind, rule);
  };
  // In the Queued state fold.attempt is 0, so the cases below look at Queued before they use this.
  // Otherwise progress of attempt 1 on a queued download would be reported as a mismatch, not as
  // progress without a start.
  const bool matches = event.attempt == fold.attempt;
  switch (kind) {
    case DownloadEventKind::Started:
      if (fold.state == DownloadState::Queued) {
        if (event.attempt != 1) return refuse(kFirstAttempt);
        return std::nullopt;
      }
      // Failed was handled above, which leaves Interrupted as the only state here that admits a
      // new attempt. A start during Downloading or after TransferDone is refused.
      if (fold.state == DownloadState::Interrupted && is_next_attempt(fold, event.attempt)) {
        return std::nullopt;
      }
      return refuse(kFreshAttemptIngest);
    case DownloadEventKind::Progress:
      if (fold.state == DownloadState::Queued) return refuse(kProgressWithoutStart);
      if (!matches) return refuse(kAttemptMismatch);
      if (fold.state == DownloadState::TransferDone) return refuse(kProgressAfterDone);
      return std::nullopt;
    case DownloadEventKind::Interrupted:
      if (fold.state == DownloadState::Queued) return refuse(kInterruption);
      if (!matches) return refuse(kAttemptMismatch);
      if (fold.state != DownloadState::Downloading) return refuse(kInterruption);
      return std::nullopt;
    case DownloadEventKind::Completed:
      if (!completion_is_whole(event)) return refuse(kFrozenSchema);
      if (fold.state == DownloadState::Queued) return refuse(kCompletion);
      if (!matches) return refuse(kAttemptMismatch);
      // Queued and the terminal states are already out, so the states that pass are Downloading
      // and Interrupted, as in fold_refusal.
      if (fold.state == DownloadState::TransferDone) return refuse(kCompletion);
      return std::nullopt;
    case DownloadEventKind::Cancelled:
    case DownloadEventKind::Failed:
      // A queued download may be cancelled or fail under any attempt number; once it has started,
      // the number must be that of the running attempt. TransferDone is accepted here too.
      if (fold.state == DownloadState::Queued || matches) return std::nullopt;
      return refuse(kAttemptMismatch);
  }
  return std::nullopt;
}

// Wraps a store failure in this module's error type, so that callers can pass it on with KIV_TRY.
Result<std::vector<StoredDownloadEvent>, DownloadEventError> read_history(
    ZovStore& store, std::string_view download_id) {
  auto history = read_download_event_history(store, download_id);
  if (!history) return Err(DownloadEventError{DownloadEventError::Store{std::move(history).error()}});
  return std::move(history).value();
}

}  // namespace

// Expects one of the declared states; the value is used as an index without a range check.
std::string_view message_name(DownloadState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::string format_download_event_error(const DownloadEventError& error) {
  if (const auto* e = error.get<DownloadEventError::UnsupportedSchemaVersion>()) {
    return "unsupported download event schema version " + e->schema_version;
  }
  if (const auto* e = error.get<DownloadEventError::Store>()) return e->error.to_string();
  if (const auto* e = error.get<DownloadEventError::AlreadyTerminal>()) {
    return "download " + e->download_id + " is already terminal (" +
           std::string(message_name(e->state)) + "); no event may extend it";
  }
  // The three other alternatives have returned by now, so std::get finds IllegalSequence. A new
  // alternative in the variant needs its own branch above, or std::get throws.
  const auto& e = std::get<DownloadEventError::IllegalSequence>(error.value);
  return "download " + e.download_id + ": " + std::string(message_name(e.kind)) +
         " event is illegal here: " + e.rule;
}

// Stops at the first event that breaks a rule and returns no partial fold; the error names the
// kind of that event. An empty list gives the initial Queued fold with attempt 0.
Result<DownloadFold, DownloadEventError> fold_download_events(
    std::string_view download_id, const std::vector<StoredDownloadEvent>& events) {
  DownloadFold fold;
  fold.download_id = std::string(download_id);
  for (const auto& event : events) {
    if (auto rule = fold_refusal(fold, event)) return Err(illegal(download_id, event.kind, *rule));
    apply(fold, event);
  }
  return fold;
}

Result<std::optional<DownloadFold>, DownloadEventError> fold_download_history(
    ZovStore& store, std::string_view download_id) {
  KIV_TRY(const auto history, read_history(store, download_id));
  // Tells an unknown download from a known one: folding the empty history would give a Queued fold
  // instead of none.
  if (history.empty()) return std::optional<DownloadFold>();
  KIV_TRY(DownloadFold fold, fold_download_events(download_id, history));
  return std::optional<DownloadFold>(std::move(fold));
}

Result<IngestOutcome, DownloadEventError> ingest_download_event(ZovStore& store,
                                                                const DownloadEventV01& event,
                                                                DownloadFoldCache* cache) {
  if (event.schema_version != "0.1") {
    return Err(DownloadEventError{DownloadEventError::UnsupportedSchemaVersion{event.schema_version}});
  }
  const auto store_error = [](ZovStoreError error) {
    return DownloadEventError{DownloadEventError::Store{std::move(error)}};
  };
  if (cache != nullptr) {
    // The cached fold, when the history still ends where it was folded.
    std::optional<DownloadFold> cached;
    {
      // The last id, the cached fold and the search for a repeat are all read under one store
      // lock, so they describe the same history. The cache mutex is taken inside it; code that
      // holds the cache mutex must not ask for the store lock, or two threads could block each
      // other.
      auto locked = store.lock();
      auto last = read_last_download_event_id(locked, event.download_id);
      if (!last) return Err(store_error(std::move(last).error()));
      common::CheckedLock guard(cache->mutex, "download fold cache poisoned");
      const auto it = cache->folds.find(event.download_id);
      // The fold is copied out, so the changes made below reach the cache only when the entry is
      // written back. With the cached id 12 and the last stored id 13 the entry is stale, and the
      // full read below takes over.
      if (*last && it != cache->folds.end() && it->second.first == **last) cached = it->second.second;
      if (cached) {
        // Comes before the sequence rules, which would refuse a repeat: a second copy of the
        // started event of attempt 1 is no next attempt.
        auto repeat = find_download_event(locked, event);
        if (!repeat) return Err(store_error(std::move(repeat).error()));
        if (*repeat) return IngestOutcome{IngestOutcome::Kind::Duplicate, std::move(*cached)};
      }
    }
    if (cached) {
      // Both locks are released by now; append_download_event takes the store lock itself.
      if (auto refusal = ingest_refusal(*cached, event)) return Err(std::move(*refusal));
      auto appended = append_download_event(store, event);
      if (!appended) return Err(store_error(std::move(appended).error()));
      const StoredDownloadEvent stored = stored_from(event, appended->event.event_id);
      // Takes the stored event through the same check and step as a full replay, so the cached
      // fold stays equal to what folding the whole history would give.
      if (auto rule = fold_refusal(*cached, stored)) return Err(illegal(event.download_id, event.kind, *rule));
      apply(*cached, stored);
      common::CheckedLock guard(cache->mutex, "download fold cache poisoned");
      // The id and the fold are replaced together, since the id is what proves the fold current at
      // the next ingest.
      cache->folds[event.download_id] = {stored.event_id, *cached};
      return IngestOutcome{IngestOutcome::Kind::Appended, std::move(*cached)};
    }
  }
  // Reached without a cache, with no entry for this download, or with a stale one.
  KIV_TRY(auto history, read_history(store, event.download_id));
  // Repeats are answered before the rules are applied, so a repeat of a cancelled event gives
  // Duplicate, not AlreadyTerminal. This path leaves the cache as it is; entries are written only
  // after an append.
  for (const auto& stored : history) {
    if (!same_identity(stored, event)) continue;
    KIV_TRY(DownloadFold fold, fold_download_events(event.download_id, history));
    return IngestOutcome{IngestOutcome::Kind::Duplicate, std::move(fold)};
  }
  // A stored history that breaks the rules ends the ingest here, before anything is appended.
  KIV_TRY(const DownloadFold before, fold_download_events(event.download_id, history));
  if (auto refusal = ingest_refusal(before, event)) return Err(std::move(*refusal));
  auto appended = append_download_event(store, event);
  if (!appended) return Err(store_error(std::move(appended).error()));
  // The new event belongs at the end: the rules let in only the running attempt or the next one,
  // and the history is sorted by attempt first.
  history.push_back(stored_from(event, appended->event.event_id));
  KIV_TRY(DownloadFold after, fold_download_events(event.download_id, history));
  if (cache != nullptr) {
    common::CheckedLock guard(cache->mutex, "download fold cache poisoned");
    cache->folds[event.download_id] = {history.back().event_id, after};
  }
  return IngestOutcome{IngestOutcome::Kind::Appended, std::move(after)};
}

Result<std::optional<CompletedDownload>, DownloadEventError> read_completed_download(
    ZovStore& store, std::string_view download_id) {
  KIV_TRY(const auto history, read_history(store, download_id));
  KIV_TRY(const DownloadFold fold, fold_download_events(download_id, history));
  // An empty history folds to Queued and leaves here too, so history.front() below has an event to
  // return.
  if (fold.state != DownloadState::TransferDone) return std::optional<CompletedDownload>();
  const StoredDownloadEvent* completed = nullptr;
  // Runs to the end without a break, so the last completed event is the one kept.
  for (const auto& event : history) {
    if (event.kind == DownloadEventKind::Completed) completed = &event;
  }
  // Only a completed event sets TransferDone in apply, so this can't happen unless the two fall
  // out of step.
  if (completed == nullptr) fatal("a TransferDone fold without a completed event");
  const StoredDownloadEvent& first = history.front();
  CompletedDownload download;
  // For the id "d7" completed at "T1" the key is "stg1:d7:T1"; the same history gives the same key
  // each time.
  download.staging_key = "stg1:" + std::string(download_id) + ":" + completed->occurred_at;
  download.download_id = std::string(download_id);
  // The fold has refused any completion without a path or a size, so the fallbacks here and for
  // received_bytes are not reached.
  download.stored_path = completed->stored_path.value_or("");
  // The origin comes from the first event, the file name and size from the completion. A name that
  // only an earlier event suggested is not carried over.
  download.source_url = first.source_url;
  download.url_chain = first.url_chain.value_or(std::vector<std::string>{});
  download.suggested_file_name = completed->suggested_file_name;
  download.received_bytes = completed->received_bytes.value_or(0);
  return std::optional<CompletedDownload>(std::move(download));
}

}  // namespace kiv::zov_store
