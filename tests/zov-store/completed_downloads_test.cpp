/*
 * Checks how stored download events are turned back into completed downloads. Events go in through
 * ingest_download_event, and the readers work out each download's state from its history. The
 * single read answers from the events alone, while the list also compares the file on disk with
 * the reported size and adds the warehouse items that hold the download's artifacts. The tests
 * therefore need both database rows and real files, which share the LibraryDb's directory.
 */
#include "zov-store/completed_downloads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "zov-store/download_events.hpp"
#include "support/file_system_traits.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::completed_downloads_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;
using K = DownloadEventKind;

class ZovCompletedDownloadsTest : public ::testing::Test {
 protected:
  // A file of exactly `size` bytes (sparse: sizes above 4 GiB cost nothing).
  std::string file(const std::string& name, std::uint64_t size) {
    const auto path = db.dir.path() / name;
    // The file must exist before resize_file can extend it, so an empty one is written first.
    test_support::write_text(path, "");
    std::filesystem::resize_file(path, size);
    return path.string();
  }

  DownloadEventV01 event(const std::string& id, K kind, std::uint32_t attempt, std::string at,
                         std::string source = "https://booth.pm/downloadables/5550001") {
    // Only the fields passed in are set, so a test adds a path, size or URL chain where the event
    // needs one.
    DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = kind;
    e.download_id = id;
    e.attempt = attempt;
    e.source_url = std::move(source);
    e.occurred_at = std::move(at);
    return e;
  }

  DownloadEventV01 completed(const std::string& id, std::uint32_t attempt, std::string at,
                             std::string path, std::uint64_t size) {
    auto e = event(id, K::Completed, attempt, std::move(at));
    e.stored_path = std::move(path);
    e.received_bytes = size;
    e.suggested_file_name = "Avatar.zip";
    return e;
  }

  void ingest(const DownloadEventV01& e) {
    auto done = ingest_download_event(*db, e);
    // A fatal assertion leaves this helper only; the calling test goes on and may report further
    // failures.
    ASSERT_TRUE(done) << format_download_event_error(done.error());
  }

  // A finished download whose file lies at `path`.
  void finished(const std::string& id, std::string at, const std::string& path, std::uint64_t size) {
    // The completion follows a started event of the same attempt. The "-start" suffix only makes
    // the two times differ: "t1-start" sorts after "t1" as text.
    ingest(event(id, K::Started, 1, at + "-start"));
    ingest(completed(id, 1, std::move(at), path, size));
  }

  // A failed list is recorded as a failure and comes back as an empty vector, the same value as a
  // list without downloads.
  std::vector<std::string> listed_ids() {
    auto rows = list_completed_downloads(*db);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<std::string> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.download_id);
    }
    return ids;
  }

  LibraryDb db;
};

// The three source URLs differ so that the result shows which event each field comes from. The
// source and the URL chain come from the first started event, even after a second attempt; path,
// file name and size come from the completed one. The item id joins a prefix, the download id and
// the completion time: "stg1:dl:t4".
TEST_F(ZovCompletedDownloadsTest, ReadsTheCompletionFromTheHistoryAlone) {
  auto first = event("dl", K::Started, 1, "t1", "https://booth.pm/downloadables/1");
  first.url_chain = std::vector<std::string>{"https://booth.pm/downloadables/1",
                                             "https://booth-files.example/1?sig=x"};
  ingest(first);
  ingest(event("dl", K::Interrupted, 1, "t2"));
  ingest(event("dl", K::Started, 2, "t3", "https://booth.pm/downloadables/2"));
  // 4,294,967,396 is 2^32 + 100, so a size cut to 32 bits would come back as 100.
  auto done = completed("dl", 2, "t4", "C:\\Users\\kiv\\Downloads\\Avatar.zip", 4'294'967'396);
  done.source_url = "https://booth.pm/downloadables/3";
  ingest(done);

  auto read = read_completed_download(*db, "dl");
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read);
  EXPECT_EQ(**read, (CompletedDownload{"stg1:dl:t4", "dl", "C:\\Users\\kiv\\Downloads\\Avatar.zip",
                                       "https://booth.pm/downloadables/1", *first.url_chain,
                                       "Avatar.zip", 4'294'967'396}));
  // The Windows path is absent here: the list leaves the download out.
  EXPECT_TRUE(listed_ids().empty());

  // The later cancellation is accepted and withdraws the completion. The read then answers as it
  // does for an id that has no events, with an empty value and not an error.
  ingest(event("dl", K::Cancelled, 2, "t5"));
  EXPECT_EQ(*read_completed_download(*db, "dl"), std::nullopt);
  EXPECT_EQ(*read_completed_download(*db, "never"), std::nullopt);
}

TEST_F(ZovCompletedDownloadsTest, ListsADownloadStoredUnderANonAsciiFolder) {
  // A Japanese user name on the way: the stored UTF-8 path is read as UTF-8
  // on every system, and a size above 4 GiB stays whole.
  const std::uint64_t size = 4'294'967'396;
  const auto folder = db.dir.path() / common::path_from_utf8("\u30E6\u30FC\u30B6\u30FC") /
                      common::path_from_utf8("\u30C0\u30A6\u30F3\u30ED\u30FC\u30C9");
  std::filesystem::create_directories(folder);
  const auto path = folder / common::path_from_utf8("\u30A2\u30D0\u30BF\u30FC.zip");
  test_support::write_text(path, "");
  std::filesystem::resize_file(path, size);
  // The event carries the path as UTF-8 text, so the lookup must convert it back the same way to
  // find the file.
  finished("jp", "t1", common::path_to_utf8(path), size);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"jp"});
}

// A row needs an existing file whose size equals the reported one. "short" is one byte too small
// (99 against 100) and "gone" was never written; both are left out without an error.
TEST_F(ZovCompletedDownloadsTest, ListsOnlyFilesOfTheReportedSize) {
  const std::uint64_t big = 5'368'709'120;  // 5 GiB
  ingest(event("exact", K::Started, 1, "t1-start", "https://booth.pm/downloadables/1"));
  auto done = completed("exact", 1, "t1", file("exact.zip", big), big);
  // The completed event names another source than the started one. The list reports this later
  // URL, whereas read_completed_download reports the first.
  done.source_url = "https://booth-files.example/5550001.zip";
  ingest(done);
  finished("short", "t2", file("short.zip", 99), 100);
  finished("gone", "t3", (db.dir.path() / "gone.zip").string(), 10);
  const auto linked = db.dir.path() / "link.zip";
  // A link to a file of the size counts (where links can be made here).
  const bool links = test_support::make_symlink(file("target.zip", 12), linked);
  if (links) finished("link", "t4", linked.string(), 12);
  ingest(event("cancelled", K::Cancelled, 1, "t0"));

  auto rows = list_completed_downloads(*db);
  ASSERT_TRUE(rows) << rows.error().to_string();
  ASSERT_EQ(rows->size(), links ? 2u : 1u);
  // The list names the completed event's source, not the first event's.
  EXPECT_EQ((*rows)[0], (CompletedDownloadRow{"exact", "https://booth-files.example/5550001.zip",
                                              "Avatar.zip", big, "t1", {}}));
  if (links) { EXPECT_EQ((*rows)[1].download_id, "link"); }
  // A missing file name is written as null and no adopted items as an empty array, so both keys
  // are present.
  EXPECT_EQ(json::write_compact(json::to_value(CompletedDownloadRow{"d", "u", std::nullopt, 1, "t", {}})),
            R"({"downloadId":"d","sourceUrl":"u","suggestedFileName":null,"receivedBytes":1,)"
            R"("completedAt":"t","adoptedWarehouseItemIds":[]})");
}

TEST_F(ZovCompletedDownloadsTest, NetworkAndDevicePathsAreNeverLookedUp) {
  const std::string path = file("local.zip", 5);
  EXPECT_EQ(stored_file_size(path), 5u);
  // The same file is found through the plain path, so the empty answer comes from the form of the
  // path and not from the disk.
  EXPECT_EQ(stored_file_size("/" + path), std::nullopt);  // "//tmp/..." names the same file here
  EXPECT_EQ(stored_file_size("\\\\server\\share\\local.zip"), std::nullopt);
  EXPECT_EQ(stored_file_size("\\\\?\\C:\\local.zip"), std::nullopt);
  EXPECT_EQ(stored_file_size(""), std::nullopt);
  // The length 3 is needed: without it the string would end at the zero byte and the test would
  // look up plain "a".
  EXPECT_EQ(stored_file_size(std::string("a\0b", 3)), std::nullopt);
  // The event itself is accepted with such a path; the download is left out only when the list
  // asks for the file's size.
  finished("share", "t1", "/" + path, 5);
  EXPECT_TRUE(listed_ids().empty());
}

// Rows sort by completion time as text, then by download id. "2025-03-02T00:00:00" is shorter than
// the same text with Z and sorts before it, so c precedes a and b. a and b share a time and are
// ordered by id although b was stored first.
TEST_F(ZovCompletedDownloadsTest, AdoptedItemsAndOrder) {
  finished("b", "2025-03-02T00:00:00Z", file("b.zip", 3), 3);
  finished("a", "2025-03-02T00:00:00Z", file("a.zip", 3), 3);
  finished("c", "2025-03-02T00:00:00", file("c.zip", 3), 3);  // a prefix of the others
  finished("d", "2025-03-01T00:00:00Z", file("d.zip", 3), 3);
  // Adopted items are reached from the download through its artifacts and their copies. Download a
  // has two artifacts, and both have a copy in whi-2.
  db.exec(
      "INSERT INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, download_id, "
      "first_seen_at) VALUES ('sha256:1', 3, 'admitted', 'a', 't'), ('sha256:2', 3, 'admitted', 'a', 't');"
      "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) "
      "VALUES ('whi-2', 'n', 'whi-2', 'downloaded_material', 't'), "
      "('whi-1', 'n', 'whi-1', 'downloaded_material', 't');"
      "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, "
      "stored_path, role, created_at) VALUES "
      "('cpy-1', 'sha256:1', 'whi-2', 'x.zip', '/w/x.zip', 'original', 't'), "
      "('cpy-2', 'sha256:2', 'whi-2', 'y.zip', '/w/y.zip', 'original', 't'), "
      "('cpy-3', 'sha256:1', 'whi-1', 'x.zip', '/v/x.zip', 'original', 't');");
  auto rows = list_completed_downloads(*db);
  ASSERT_TRUE(rows);
  std::vector<std::string> order;
  for (const auto& row : *rows) order.push_back(row.download_id);
  EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "a", "b"}));
  // whi-2 is reached twice but listed once, and the ids are sorted although whi-2 was inserted
  // before whi-1.
  EXPECT_EQ((*rows)[2].adopted_warehouse_item_ids, (std::vector<std::string>{"whi-1", "whi-2"}));
  EXPECT_TRUE((*rows)[3].adopted_warehouse_item_ids.empty());
}

TEST_F(ZovCompletedDownloadsTest, ABrokenHistoryFailsTheList) {
  finished("ok", "t1", file("ok.zip", 3), 3);
  // The row is written straight into the table to get past the checks of ingest_download_event.
  // One illegal history fails the whole list, including the sound download "ok", and the error
  // names the download at fault.
  db.exec("INSERT INTO download_events(download_id, attempt, kind, source_url, resumable, "
          "occurred_at) VALUES ('bad', 1, 'progress', 'u', 0, 't')");
  auto refused = list_completed_downloads(*db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "invalid persisted download_events: download bad: Progress event is illegal here: "
            "progress without a started event");

  // Event kinds are matched with exact case. The capitalised word cannot be decoded at all, so the
  // message quotes the text and not the download.
  db.exec("UPDATE download_events SET kind='Started' WHERE download_id='bad'");
  auto corrupt = list_completed_downloads(*db);
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().to_string(), "invalid persisted download event kind: Started");
}

}  // namespace kiv::zov_store::completed_downloads_test
