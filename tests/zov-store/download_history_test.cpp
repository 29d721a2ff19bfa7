/*
 * Exercises the download event store through append_download_event, read_download_event_history
 * and list_download_ids, against a LibraryDb built inside the test. Events start from one valid
 * sample that a test then alters, so a failure points at the altered field. Results are checked
 * through the returned values and, where the stored form matters, through direct SQL on
 * download_events. The last test uses no database and covers the JSON reader of the event type.
 */
#include "zov-store/download_history.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::download_history_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;

// A started event of a marketplace download, redirected to the file host.
DownloadEventV01 started(std::string download_id = "dl-1", std::uint32_t attempt = 1,
                         std::string at = "2025-03-01T10:00:00.000Z") {
  // Fields not assigned here, such as received_bytes and failure_kind, keep their defaults; tests
  // that need them set them on the returned event.
  DownloadEventV01 e;
  e.schema_version = "0.1";
  e.kind = DownloadEventKind::Started;
  e.download_id = std::move(download_id);
  e.attempt = attempt;
  e.source_url = "https://booth.pm/downloadables/5550001";
  e.initiated_from_page_url = "https://accounts.booth.pm/library";
  e.url_chain = std::vector<std::string>{"https://booth.pm/downloadables/5550001",
                                         "https://booth-files.example/dl/5550001?sig=abc"};
  e.suggested_file_name = "Avatar_v1.2.zip";
  e.stored_path = "C:\\Users\\kiv\\Downloads\\Avatar_v1.2.zip";
  // Larger than 4294967295, so a byte count cut to 32 bits anywhere on the way would no longer
  // match.
  e.expected_bytes = 5'368'709'120;  // 5 GiB
  e.resumable = true;
  e.occurred_at = std::move(at);
  return e;
}

// Each case spoils one field of a valid event, and the message must match that field. Ids and urls
// made of blanks count as missing, including the ideographic space U+3000, while the schema
// version is compared exactly. 9223372036854775808 is one more than a signed 64-bit integer can
// hold, the widest integer SQLite stores.
TEST(ZovDownloadAppend, RefusesBadEventsBeforeWriting) {
  const struct {
    const char* name;
    void (*change)(DownloadEventV01&);
    const char* error;
  } cases[] = {
      {"schema 0.2", [](DownloadEventV01& e) { e.schema_version = "0.2"; },
       "invalid download event: schema version"},
      {"schema with a blank", [](DownloadEventV01& e) { e.schema_version = "0.1 "; },
       "invalid download event: schema version"},
      {"blank id", [](DownloadEventV01& e) { e.download_id = "   "; },
       "invalid download event: download id"},
      {"attempt 0", [](DownloadEventV01& e) { e.attempt = 0; }, "invalid download event: attempt"},
      {"blank source", [](DownloadEventV01& e) { e.source_url = "\u3000"; },
       "invalid download event: source url or timestamp"},
      {"empty time", [](DownloadEventV01& e) { e.occurred_at = ""; },
       "invalid download event: source url or timestamp"},
      {"expected too big", [](DownloadEventV01& e) { e.expected_bytes = 9223372036854775808u; },
       "invalid persisted expected bytes: 9223372036854775808"},
      {"received too big", [](DownloadEventV01& e) { e.received_bytes = UINT64_MAX; },
       "invalid persisted received bytes: 18446744073709551615"},
  };
  LibraryDb db;
  for (const auto& c : cases) {
    auto event = started();
    c.change(event);
    auto appended = append_download_event(*db, event);
    ASSERT_FALSE(appended) << c.name;
    EXPECT_EQ(appended.error().to_string(), c.error) << c.name;
  }
  // The cases share one database, so a row written by any refused append would show up here.
  EXPECT_EQ(db.count("download_events"), 0);
}

TEST(ZovDownloadAppend, StoresEventsAndAnswersRepeatsWithTheFirst) {
  LibraryDb db;
  auto event = started();
  // The largest count that is accepted, one below the value refused in the test above.
  event.received_bytes = 9223372036854775807u;
  auto first = append_download_event(*db, event);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->kind, AppendOutcome::Kind::Appended);
  // The event id is known only after the append, so it is taken from the result; the other fields
  // are compared with the input.
  EXPECT_EQ(first->event, stored_from(event, first->event.event_id));

  // Same identity, other byte count: the stored event answers.
  auto repeat = event;
  repeat.received_bytes = 10;
  auto second = append_download_event(*db, repeat);
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->kind, AppendOutcome::Kind::AlreadyRecorded);
  // The answer still carries 9223372036854775807 and not the 10 just sent: a repeat does not
  // update the stored row.
  EXPECT_EQ(second->event, first->event);
  EXPECT_EQ(db.count("download_events"), 1);

  auto history = read_download_event_history(*db, "dl-1");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0], first->event);
  EXPECT_EQ(db.text("SELECT url_chain FROM download_events"),
            R"(["https://booth.pm/downloadables/5550001","https://booth-files.example/dl/5550001?sig=abc"])");

  // A trailing blank makes another download.
  ASSERT_TRUE(append_download_event(*db, started("dl-1 ")));
  EXPECT_EQ(read_download_event_history(*db, "dl-1")->size(), 1u);
  // An unknown download id gives an empty history, not an error.
  EXPECT_TRUE(read_download_event_history(*db, "nothing")->empty());

  auto ids = list_download_ids(*db);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"dl-1", "dl-1 "}));
}

// The trigger makes the insert fail as a constraint violation, as a duplicate would. No row with
// the same identity exists to answer with, so the append must return an error and not claim
// AlreadyRecorded.
TEST(ZovDownloadAppend, ARefusalWithoutAStoredTwinIsReported) {
  LibraryDb db;
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON download_events "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto appended = append_download_event(*db, started());
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().to_string(),
            "invalid download event: duplicate event not found under its own identity");
}

// Inserted as t2, t3, t9 and read as t9, t2, t3: attempt 1 comes first although it was stored last
// and has the latest time. Within attempt 2 the insertion order remains.
TEST(ZovDownloadHistory, ReadsByAttemptThenInsertion) {
  LibraryDb db;
  auto a2 = started("dl", 2, "t2");
  auto p2 = a2;
  p2.kind = DownloadEventKind::Progress;
  p2.occurred_at = "t3";
  p2.url_chain = std::vector<std::string>{};
  p2.failure_kind = DownloadFailureKind::Policy;
  auto a1 = started("dl", 1, "t9");
  // An absent chain must stay distinct from the empty one of p2 after a round trip.
  a1.url_chain.reset();
  for (const auto& e : {a2, p2, a1}) ASSERT_TRUE(append_download_event(*db, e));
  auto history = read_download_event_history(*db, "dl");
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 3u);
  EXPECT_EQ((*history)[0].occurred_at, "t9");
  EXPECT_EQ((*history)[1].occurred_at, "t2");
  EXPECT_EQ((*history)[2].occurred_at, "t3");
  EXPECT_EQ((*history)[0].url_chain, std::nullopt);
  EXPECT_EQ((*history)[2].url_chain, std::vector<std::string>{});  // "[]", not absent
  EXPECT_EQ((*history)[2].failure_kind, DownloadFailureKind::Policy);
  EXPECT_EQ(db.text("SELECT url_chain FROM download_events WHERE occurred_at='t3'"), "[]");
}

// Rows are damaged by SQL after a valid append, and one bad column must fail the whole read. The
// Untyped flavour lets such values in: an INTEGER column in SQLite would turn the text '1' back
// into a number. 4294967296 is one past the 32-bit attempt and fails as the column is read, while
// -1 gets a message naming the field.
TEST(ZovDownloadHistory, CorruptStoredRowsFailTheRead) {
  const struct {
    const char* set;
    const char* error;  // nullptr: any database error
  } cases[] = {
      {"kind='Started'", "invalid persisted download event kind: Started"},
      {"failure_kind=''", "invalid persisted download failure kind: "},
      {"attempt=-1", "invalid persisted attempt: -1"},
      {"expected_bytes=-5", "invalid persisted expected bytes: -5"},
      {"received_bytes=-1", "invalid persisted received bytes: -1"},
      {"attempt=4294967296", "ZOV store failed: Integer 4294967296 is out of range at index 2"},
      {"attempt='1'", nullptr},
      {"source_url=NULL", nullptr},
      {"resumable=NULL", nullptr},
      {"url_chain='[\"a\",1]'", nullptr},
      {"url_chain='[\"a\"] x'", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    // A new database for each case keeps one damaged column from hiding the next.
    LibraryDb db(Flavour::Untyped);
    ASSERT_TRUE(append_download_event(*db, started()));
    db.exec(std::string("UPDATE download_events SET ") + c.set);
    auto history = read_download_event_history(*db, "dl-1");
    ASSERT_FALSE(history);
    if (c.error) {
      EXPECT_EQ(history.error().to_string(), c.error);
    } else if (std::string(c.set).rfind("url_chain", 0) == 0) {
      EXPECT_EQ(history.error().kind, ZovStoreError::Kind::Json);
    } else {
      EXPECT_EQ(history.error().kind, ZovStoreError::Kind::Database);
    }
  }
}

// Keys are in camel case and kinds carry the prefix "download.". A null optional field reads as
// absent, and so may a missing one be left out. The reader takes the full unsigned 64-bit range,
// although append refuses such a count.
TEST(ZovDownloadEventReader, ReadsTheFrontEndForm) {
  auto read = json::from_text<DownloadEventV01>(
      R"({"schemaVersion":"0.1","kind":"download.completed","downloadId":"d","attempt":2,)"
      R"("sourceUrl":"https://booth.pm/downloadables/1","resumable":false,"occurredAt":"t",)"
      R"("receivedBytes":18446744073709551615,"failureKind":null})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->kind, DownloadEventKind::Completed);
  EXPECT_EQ(read->received_bytes, UINT64_MAX);
  EXPECT_EQ(read->failure_kind, std::nullopt);
  auto extra = json::from_text<DownloadEventV01>(
      R"({"schemaVersion":"0.1","kind":"download.failed","downloadId":"d","attempt":1,)"
      R"("sourceUrl":"u","resumable":false,"occurredAt":"t","extra":1})");
  ASSERT_FALSE(extra);
  EXPECT_NE(extra.error().find("unknown field `extra`"), std::string::npos) << extra.error();
}

}  // namespace kiv::zov_store::download_history_test
