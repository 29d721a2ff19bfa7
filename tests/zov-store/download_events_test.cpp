/*
 * Feeds sequences of download events to the two places that judge them: the ingest, which checks a
 * new event against the stored history before appending it, and the fold, which replays a history
 * into its current state. Tests describe a sequence as short steps, and helpers turn these into
 * full events, either sent through the store one by one or built in memory as stored rows. The two
 * sides have separate rules and wordings, so each has its own table of cases. The last test runs
 * the ingest with and without a fold cache on two databases and expects equal answers.
 */
#include "zov-store/download_events.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::download_events_test {

using library_db_fixture::LibraryDb;
using K = DownloadEventKind;
using S = DownloadState;

// Only the kind and the attempt vary between the cases; event_at fills in the other fields.
struct Step {
  K kind;
  std::uint32_t attempt;
};

// The n-th event of a download: its own time; a completed event carries the
// stored path and size the rules ask for.
DownloadEventV01 event_at(Step step, int n, std::string download_id = "dl") {
  // The index n becomes the seconds of occurred_at, so two steps of the same kind and attempt
  // still differ. Without that, the second interruption in a case would be taken for a repeat of
  // the first and answered as a duplicate, not refused.
  DownloadEventV01 e;
  e.schema_version = "0.1";
  e.kind = step.kind;
  e.download_id = std::move(download_id);
  e.attempt = step.attempt;
  e.source_url = "https://booth.pm/downloadables/5550001";
  // The zero keeps the seconds at two digits, 7 giving 10:00:07, so n has to stay below 60 for a
  // real time.
  e.occurred_at = "2025-03-01T10:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".000Z";
  e.resumable = step.kind == K::Interrupted;
  if (step.kind == K::Completed) {
    e.stored_path = "/tmp/Avatar.zip";
    // This is 2^32 + 100, so a size cut to 32 bits anywhere on the way would come back as 100.
    e.received_bytes = 4'294'967'396;  // above 4 GiB
  }
  return e;
}

// Builds the rows without a database, with ids counting from 1. The fold can thus be given
// histories that the ingest would have refused to store.
std::vector<StoredDownloadEvent> history_of(const std::vector<Step>& steps) {
  std::vector<StoredDownloadEvent> out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    out.push_back(stored_from(event_at(steps[i], static_cast<int>(i)), static_cast<std::int64_t>(i) + 1));
  }
  return out;
}

// Ingests every step; all but the last must be accepted.
Result<IngestOutcome, DownloadEventError> ingest_all(ZovStore& store, const std::vector<Step>& steps) {
  // Comparing i + 1 with the size leaves out the last step, whose result is the one returned. The
  // list must hold at least one step, because back() is called on it.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    auto accepted = ingest_download_event(store, event_at(steps[i], static_cast<int>(i)));
    EXPECT_TRUE(accepted) << "step " << i << ": "
                          << (accepted ? "" : format_download_event_error(accepted.error()));
  }
  return ingest_download_event(store, event_at(steps.back(), static_cast<int>(steps.size() - 1)));
}

// The ingest's wording. The replay words the same rule slightly differently ("a failure inside the
// attempt bound"), so its table spells out its own text.
constexpr const char* kFreshIngest =
    "a fresh attempt only follows an interruption or failure within the attempt bound";
constexpr const char* kMismatch = "event attempt does not match the running attempt";

// A failure ends the download only when the attempts are used up: after attempt 1 fails, attempt 2
// may start, but after attempt 3 fails the download is terminal and a fourth start is refused. A
// cancellation is terminal at once. A wrong attempt is reported ahead of the finished transfer, as
// progress of attempt 2 after completion shows. A cancellation or failure may come first, with any
// attempt the cases try.
TEST(ZovDownloadIngest, ChecksEachEventAgainstTheFold) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<S> state;  // accepted: the state after the last step
    std::string error;       // refused: the displayed text
  } cases[] = {
      {"progress first", {{K::Progress, 1}}, {},
       "download dl: Progress event is illegal here: progress without a started event"},
      {"interrupted, restarted, completed",
       {{K::Started, 1}, {K::Progress, 1}, {K::Interrupted, 1}, {K::Started, 2}, {K::Completed, 2}},
       S::TransferDone, ""},
      {"attempt skipped", {{K::Started, 1}, {K::Interrupted, 1}, {K::Started, 3}}, {},
       "download dl: Started event is illegal here: a fresh attempt only follows an interruption or "
       "failure within the attempt bound"},
      {"fourth attempt after three failures",
       {{K::Started, 1}, {K::Failed, 1}, {K::Started, 2}, {K::Failed, 2}, {K::Started, 3},
        {K::Failed, 3}, {K::Started, 4}},
       {}, "download dl is already terminal (Failed); no event may extend it"},
      {"retry after a failure", {{K::Started, 1}, {K::Failed, 1}, {K::Started, 2}}, S::Downloading, ""},
      {"retry after a cancellation", {{K::Started, 1}, {K::Cancelled, 1}, {K::Started, 2}}, {},
       "download dl is already terminal (Cancelled); no event may extend it"},
      {"progress after completion", {{K::Started, 1}, {K::Completed, 1}, {K::Progress, 1}}, {},
       "download dl: Progress event is illegal here: progress after the transfer concluded"},
      {"progress of another attempt after completion",
       {{K::Started, 1}, {K::Completed, 1}, {K::Progress, 2}}, {},
       "download dl: Progress event is illegal here: event attempt does not match the running attempt"},
      {"cancel after completion", {{K::Started, 1}, {K::Completed, 1}, {K::Cancelled, 1}},
       S::Cancelled, ""},
      {"progress of another attempt", {{K::Started, 1}, {K::Progress, 2}}, {},
       "download dl: Progress event is illegal here: event attempt does not match the running attempt"},
      {"cancel first with attempt 5", {{K::Cancelled, 5}}, S::Cancelled, ""},
      {"start after a first cancel", {{K::Cancelled, 5}, {K::Started, 1}}, {},
       "download dl is already terminal (Cancelled); no event may extend it"},
      {"first attempt 2", {{K::Started, 2}}, {},
       "download dl: Started event is illegal here: the first attempt must be 1"},
      {"start while downloading", {{K::Started, 1}, {K::Started, 2}}, {},
       std::string("download dl: Started event is illegal here: ") + kFreshIngest},
      {"start after completion", {{K::Started, 1}, {K::Completed, 1}, {K::Started, 2}}, {},
       std::string("download dl: Started event is illegal here: ") + kFreshIngest},
      {"interruption first", {{K::Interrupted, 1}}, {},
       "download dl: Interrupted event is illegal here: interruption only interrupts an active transfer"},
      {"interrupted twice", {{K::Started, 1}, {K::Interrupted, 1}, {K::Interrupted, 1}}, {},
       "download dl: Interrupted event is illegal here: interruption only interrupts an active transfer"},
      {"interruption of another attempt", {{K::Started, 1}, {K::Interrupted, 2}}, {},
       "download dl: Interrupted event is illegal here: event attempt does not match the running attempt"},
      {"interruption after completion", {{K::Started, 1}, {K::Completed, 1}, {K::Interrupted, 1}}, {},
       "download dl: Interrupted event is illegal here: interruption only interrupts an active transfer"},
      {"completion first", {{K::Completed, 1}}, {},
       "download dl: Completed event is illegal here: completion only concludes an active or resumed "
       "transfer"},
      {"completion of a resumed transfer", {{K::Started, 1}, {K::Interrupted, 1}, {K::Completed, 1}},
       S::TransferDone, ""},
      {"completion of another attempt", {{K::Started, 1}, {K::Completed, 2}}, {},
       "download dl: Completed event is illegal here: event attempt does not match the running attempt"},
      {"completed twice", {{K::Started, 1}, {K::Completed, 1}, {K::Completed, 1}}, {},
       "download dl: Completed event is illegal here: completion only concludes an active or resumed "
       "transfer"},
      {"failure first", {{K::Failed, 2}}, S::Failed, ""},
      {"failure of another attempt", {{K::Started, 1}, {K::Failed, 2}}, {},
       "download dl: Failed event is illegal here: event attempt does not match the running attempt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LibraryDb db;
    auto last = ingest_all(*db, c.steps);
    if (!c.error.empty()) {
      ASSERT_FALSE(last);
      EXPECT_EQ(format_download_event_error(last.error()), c.error);
      // A refused event must leave no row behind. The case with seven steps, for example, ends
      // with the six that were accepted.
      EXPECT_EQ(db.count("download_events"), static_cast<std::int64_t>(c.steps.size() - 1));
    } else {
      ASSERT_TRUE(last) << format_download_event_error(last.error());
      EXPECT_EQ(last->kind, IngestOutcome::Kind::Appended);
      EXPECT_EQ(last->fold.state, *c.state);
    }
  }
}

TEST(ZovDownloadIngest, CompletionNeedsPathAndSizeUnlessTheDownloadIsTerminal) {
  LibraryDb db;
  auto blank_path = event_at({K::Completed, 1}, 1);
  // A path of blanks counts as no path.
  blank_path.stored_path = "  ";
  auto no_size = event_at({K::Completed, 1}, 1);
  no_size.received_bytes.reset();
  // The history is empty here, so these completions also lack a started event. The message names
  // the missing fields, which shows that they are checked before the state of the transfer.
  for (const auto& e : {blank_path, no_size}) {
    auto refused = ingest_download_event(*db, e);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_download_event_error(refused.error()),
              "download dl: Completed event is illegal here: the frozen schema requires storedPath "
              "and receivedBytes on download.completed");
  }
  // A cancellation is accepted without a start and makes the download terminal. The same
  // incomplete event is then refused for that reason, so the terminal check comes before the one
  // on path and size.
  ASSERT_TRUE(ingest_download_event(*db, event_at({K::Cancelled, 1}, 2)));
  auto terminal = ingest_download_event(*db, no_size);
  ASSERT_FALSE(terminal);
  EXPECT_TRUE(terminal.error().get<DownloadEventError::AlreadyTerminal>());
}

TEST(ZovDownloadIngest, RepeatsSchemaAndStoreFailures) {
  LibraryDb db;
  // A repeat answers with the current fold, even after the download ended.
  const std::vector<Step> steps = {{K::Started, 1}, {K::Completed, 1}, {K::Cancelled, 1}};
  ASSERT_TRUE(ingest_all(*db, steps));
  // Rebuilt with the same step and index, so it has the time of the completion already stored.
  auto again = event_at(steps[1], 1);
  again.received_bytes = 1;  // other values do not matter
  auto duplicate = ingest_download_event(*db, again);
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->kind, IngestOutcome::Kind::Duplicate);
  // The fold is the one after the cancellation, not the TransferDone state that the completion
  // first led to. The count of 3 below shows that nothing was appended.
  EXPECT_EQ(duplicate->fold.state, S::Cancelled);
  EXPECT_EQ(db.count("download_events"), 3);

  // The append's own checks surface as store failures.
  auto no_attempt = event_at({K::Cancelled, 0}, 0, "other");
  // The sequence rules let a first cancellation through, so attempt 0 gets as far as the append,
  // which refuses it. The id "other" gives it an empty history; under "dl" it would meet a
  // download that has already ended.
  auto refused = ingest_download_event(*db, no_attempt);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().get<DownloadEventError::Store>());
  EXPECT_EQ(format_download_event_error(refused.error()), "invalid download event: attempt");

  // An unknown schema is refused before the history is read.
  db.exec("DROP TABLE download_events");
  // With the table gone, reading the history can only fail. Getting the version error therefore
  // proves the order of the checks, and the supported event after it does run into the missing
  // table.
  auto newer = event_at({K::Started, 1}, 0);
  newer.schema_version = "0.2";
  auto unsupported = ingest_download_event(*db, newer);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(format_download_event_error(unsupported.error()),
            "unsupported download event schema version 0.2");
  auto broken = ingest_download_event(*db, event_at({K::Started, 1}, 0));
  ASSERT_FALSE(broken);
  EXPECT_EQ(format_download_event_error(broken.error()),
            "ZOV store failed: no such table: download_events");
}

// Not a copy of the ingest's table: a history going on after a terminal event gets a rule text of
// its own here, and progress after completion leads back to Downloading.
TEST(ZovDownloadFold, ReplaysStoredHistoriesByItsOwnRules) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<S> state;
    const char* rule;  // the refusal's rule text; empty when accepted
  } cases[] = {
      {"progress first", {{K::Progress, 1}}, {}, "progress without a started event"},
      {"start while downloading", {{K::Started, 1}, {K::Started, 2}}, {},
       "a fresh attempt only follows an interruption or a failure inside the attempt bound"},
      {"attempt skipped", {{K::Started, 1}, {K::Interrupted, 1}, {K::Started, 3}}, {},
       "a fresh attempt only follows an interruption or a failure inside the attempt bound"},
      {"event after a cancellation", {{K::Started, 1}, {K::Cancelled, 1}, {K::Progress, 1}}, {},
       "history holds events after a terminal fact"},
      {"fourth attempt",
       {{K::Started, 1}, {K::Failed, 1}, {K::Started, 2}, {K::Failed, 2}, {K::Started, 3},
        {K::Failed, 3}, {K::Started, 4}},
       {}, "history holds events after a terminal fact"},
      {"retry after a failure", {{K::Started, 1}, {K::Failed, 1}, {K::Started, 2}}, S::Downloading, ""},
      // The ingest refuses this; the replay follows its written rules.
      {"progress after completion", {{K::Started, 1}, {K::Completed, 1}, {K::Progress, 1}},
       S::Downloading, ""},
      {"first attempt 2", {{K::Started, 2}}, {}, "the first attempt must be 1"},
      {"another attempt", {{K::Started, 1}, {K::Progress, 2}}, {},
       "event attempt does not match the running attempt"},
      {"interrupted twice", {{K::Started, 1}, {K::Interrupted, 1}, {K::Interrupted, 1}}, {},
       "interruption only interrupts an active transfer"},
      {"completed twice", {{K::Started, 1}, {K::Completed, 1}, {K::Completed, 1}}, {},
       "completion only concludes an active or resumed transfer"},
      {"cancel first", {{K::Cancelled, 5}}, S::Cancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fold = fold_download_events("dl", history_of(c.steps));
    // An empty rule text marks a case that must be accepted, and only then is c.state set and
    // read.
    if (*c.rule != '\0') {
      ASSERT_FALSE(fold);
      const auto* illegal = fold.error().get<DownloadEventError::IllegalSequence>();
      ASSERT_TRUE(illegal);
      EXPECT_EQ(illegal->rule, c.rule);
      // The refused kind is that of the last step, and the steps before it must have been replayed
      // without complaint.
      EXPECT_EQ(illegal->kind, c.steps.back().kind);
    } else {
      ASSERT_TRUE(fold) << format_download_event_error(fold.error());
      EXPECT_EQ(fold->state, *c.state);
    }
  }
  // Rows already stored are held to the completion rule too: the replay does not assume that the
  // ingest has checked them.
  auto incomplete = history_of({{K::Started, 1}, {K::Completed, 1}});
  incomplete[1].stored_path.reset();
  auto refused = fold_download_events("dl", incomplete);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get<DownloadEventError::IllegalSequence>()->rule,
            "the frozen schema requires storedPath and receivedBytes on download.completed");
}

TEST(ZovDownloadFold, CarriesTheReportedFacts) {
  auto empty = fold_download_events("dl", {});
  ASSERT_TRUE(empty);
  // Without events the fold is a default one that carries just the download id.
  EXPECT_EQ(*empty, DownloadFold{"dl"});

  auto events = history_of({{K::Started, 1}, {K::Progress, 1}, {K::Progress, 1}, {K::Interrupted, 1},
                            {K::Started, 2}, {K::Cancelled, 2}});
  events[0].stored_path = "C:\\dl\\a.zip";
  // The expected size and the 4'500'000'000 received below are both above the 32-bit limit of
  // 4'294'967'295, so neither survives a narrower type.
  events[0].expected_bytes = 5'000'000'000;
  events[0].received_bytes = 0;
  events[1].received_bytes = 4'500'000'000;
  events[1].stored_path.reset();  // a progress without path or size keeps them
  // Folding the first two events shows the state in between. The later checks take longer prefixes
  // of the same list, each after changing the event that matters to it.
  auto after_progress = fold_download_events("dl", {events.begin(), events.begin() + 2});
  ASSERT_TRUE(after_progress);
  EXPECT_EQ(after_progress->stored_path, "C:\\dl\\a.zip");
  EXPECT_EQ(after_progress->expected_bytes, 5'000'000'000u);
  EXPECT_EQ(after_progress->received_bytes, 4'500'000'000u);

  // The received count differs from the path and the expected size: a progress without it does not
  // keep the old 4'500'000'000 but leaves the count unknown.
  events[2].received_bytes.reset();  // clears the count
  auto cleared = fold_download_events("dl", {events.begin(), events.begin() + 3});
  EXPECT_EQ(cleared->received_bytes, std::nullopt);

  events[4].stored_path.reset();  // a fresh start clears path and sizes
  events[4].expected_bytes.reset();
  // The fresh start reports 7 bytes and the cancellation after it reports none, so the empty count
  // at the end shows that the cancellation clears it as well.
  events[4].received_bytes = 7;
  events[5].received_bytes.reset();
  events[5].resumable = true;
  auto whole = fold_download_events("dl", events);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, (DownloadFold{"dl", S::Cancelled, 2, true, true, std::nullopt, std::nullopt,
                                  std::nullopt}));
}

// Unlike the fold over an empty list, which gives a default fold, this one gives no fold at all,
// so a caller can tell a download never seen from one that has events.
TEST(ZovDownloadFold, HistoryFoldIsAbsentWithoutEvents) {
  LibraryDb db;
  auto none = fold_download_history(*db, "dl");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  ASSERT_TRUE(ingest_download_event(*db, event_at({K::Started, 1}, 0)));
  auto one = fold_download_history(*db, "dl");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->state, S::Downloading);
}

// With a fold cache each answer is the one a whole-history ingest gives,
// also after an event appended past the cache.
TEST(ZovDownloadIngest, CachedFoldsAnswerLikeWholeHistories) {
  // Two databases get the same events. The one without a cache serves as the reference, so no
  // expected states need to be written out.
  LibraryDb cached_db;
  LibraryDb plain_db;
  DownloadFoldCache cache;
  const std::vector<Step> steps = {{K::Started, 1}, {K::Progress, 1}, {K::Progress, 1}, {K::Interrupted, 1},
                                   {K::Progress, 1}, {K::Started, 2}, {K::Progress, 2},  {K::Cancelled, 2},
                                   {K::Progress, 2}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const DownloadEventV01 event = event_at(steps[i], static_cast<int>(i));
    if (i == 2) {
      // Appended past the cache: the next ingest reads the history whole.
      ASSERT_TRUE(ingest_download_event(*cached_db.store, event));
      ASSERT_TRUE(ingest_download_event(*plain_db.store, event));
      continue;
    }
    // Sending each event twice covers the duplicate answer for accepted events. For a refused one,
    // such as the progress after the cancellation, it shows that the refusal left the cache fit
    // for use.
    for (int repeat = 0; repeat < 2; ++repeat) {
      auto with_cache = ingest_download_event(*cached_db.store, event, &cache);
      auto without = ingest_download_event(*plain_db.store, event);
      // Stops the test on a mismatch, since the branches below read the value or the error of both
      // results.
      ASSERT_EQ(with_cache.has_value(), without.has_value()) << i;
      if (with_cache) {
        EXPECT_EQ(*with_cache, *without) << i;
      } else {
        EXPECT_EQ(with_cache.error(), without.error()) << i;
      }
    }
  }
  // The stored histories must agree too, so the cache may change neither which events are appended
  // nor what is stored for them.
  EXPECT_EQ(read_download_event_history(*cached_db.store, "dl").value(),
            read_download_event_history(*plain_db.store, "dl").value());
}

}  // namespace kiv::zov_store::download_events_test
