/*
 * Checks how a downloadable gets bound to a warehouse copy, moves to new content and is found
 * again from its address. The fixture seeds one product with downloadables 77 and 78 and three
 * artifacts, then each test drives the library calls and compares both their results and the raw
 * rows. Read results come in two layers: the outer one says whether the query worked, the inner
 * one whether a binding exists. Rebinding takes the copy as the caller last saw it, so the order
 * of calls and the fingerprint in the passed copy decide between success and conflict.
 */
#include "zov-store/managed_library_files.hpp"

#include <gtest/gtest.h>

#include "zov-store/download_events.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::managed_library_files_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::sha;

constexpr const char* kHost = "market.example";

class ZovManagedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(library_db_fixture::product_insert("booth:1") +
            "INSERT INTO product_downloadables(downloadable_id,product_id,anchor_text,first_seen_at,"
            "last_seen_at) VALUES (77,'booth:1','a.zip','t','t'),(78,'booth:1','b.zip','t','t');");
    for (char digit : {'a', 'b', 'c'}) {
      // A fatal failure here makes GoogleTest skip the test body, so no test runs against a
      // half-seeded database.
      ASSERT_TRUE(register_local_artifact(*db, NewLocalArtifact{sha(digit), 10, {}, {}, "t"}));
    }
  }

  // Content and download id are the same for every delivery; only the item, the path built from it
  // and the downloadable vary. That isolates the binding as the cause when a second delivery
  // fails.
  NewManagedDownload delivery(std::string item, std::int64_t downloadable = 77) {
    return NewManagedDownload{item, "Avatar", "Avatar.zip", "C:\\W\\" + item + "\\Avatar.zip",
                              sha('a'), "dl-1", "t1", downloadable};
  }

  // Sums two tables, so 0 means that neither the item nor a copy of it was left behind.
  std::int64_t rows_of_item(const std::string& item) {
    return db.count("warehouse_items WHERE warehouse_item_id='" + item + "'") +
           db.count("artifact_copies WHERE warehouse_item_id='" + item + "'");
  }

  LibraryDb db;
};

TEST_F(ZovManagedFilesTest, DeliveryBindsAndReadsBack) {
  // An unbound downloadable is a successful read with an empty value, not an error.
  EXPECT_EQ(*read_managed_library_file(*db, 77), std::nullopt);
  auto copy = create_managed_download_entry(*db, delivery("whi-00000000000000aa"));
  ASSERT_TRUE(copy) << copy.error().to_string();
  EXPECT_EQ(copy->copy_id, "cpy-whi-00000000000000aa");
  EXPECT_EQ(copy->role, CopyRole::Original);
  auto bound = read_managed_library_file(*db, 77);
  ASSERT_TRUE(bound && *bound);
  EXPECT_EQ(**bound, (ManagedLibraryFile{77, "cpy-whi-00000000000000aa", "whi-00000000000000aa", sha('a'),
                                         "C:\\W\\whi-00000000000000aa\\Avatar.zip", "Avatar.zip", "dl-1"}));
  EXPECT_EQ(db.text("SELECT channel FROM artifact_mappings WHERE product_id='booth:1'"), "download");
  EXPECT_EQ(db.text("SELECT kind FROM warehouse_items"), "downloaded_material");
}

TEST_F(ZovManagedFilesTest, FailedDeliveriesLeaveNothing) {
  ASSERT_TRUE(create_managed_download_entry(*db, delivery("whi-1")));
  // Already bound to a live copy.
  auto again = create_managed_download_entry(*db, delivery("whi-2"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ZovStoreError::Kind::Database);
  // The failed binding must also take back the item and copy belonging to the same delivery.
  EXPECT_EQ(rows_of_item("whi-2"), 0);
  // A downloadable of no product.
  auto orphan = create_managed_download_entry(*db, delivery("whi-3", 99));
  // 99 is not among the seeded downloadables, so no product can be looked up for it.
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().to_string(), "ZOV store failed: Query returned no rows");
  EXPECT_EQ(rows_of_item("whi-3"), 0);
  EXPECT_EQ(db.count("artifact_mappings"), 1);
}

TEST_F(ZovManagedFilesTest, ABindingToADeletedCopyIsReplaced) {
  auto first = create_managed_download_entry(*db, delivery("whi-1"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(*delete_artifact_copy(*db, first->copy_id));
  EXPECT_EQ(*read_managed_library_file(*db, 77), std::nullopt);
  auto second = create_managed_download_entry(*db, delivery("whi-2"));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ((*read_managed_library_file(*db, 77))->copy_id, "cpy-whi-2");
  // The new binding takes the place of the old row instead of adding a second one for 77.
  EXPECT_EQ(db.count("managed_library_files"), 1);
}

TEST_F(ZovManagedFilesTest, RebindMovesContentAndMarksGeneratedCopies) {
  auto copy = create_managed_download_entry(*db, delivery("whi-1"));
  ASSERT_TRUE(copy);
  // Shares item whi-1 with the delivered original, which is what ties it to later replacements of
  // that original.
  auto generated = add_artifact_copy(*db, "whi-1", sha('c'), "gen.zip", "/g", CopyRole::GeneratedVpm, "t");
  ASSERT_TRUE(generated);

  // Same content: the binding's download changes, nothing is marked.
  ASSERT_TRUE(rebind_managed_library_file(*db, 77, *copy, sha('a'), "dl-2", "t2"));
  EXPECT_EQ((*read_managed_library_file(*db, 77))->download_id, "dl-2");
  EXPECT_FALSE(*has_superseded_generated_copy(*db, "whi-1", sha('c')));

  // Content goes from a to b, so the generated copy is marked with the replaced fingerprint a and
  // the time t3.
  ASSERT_TRUE(rebind_managed_library_file(*db, 77, *copy, sha('b'), "dl-3", "t3"));
  EXPECT_EQ((*read_managed_library_file(*db, 77))->artifact_sha256, sha('b'));
  EXPECT_TRUE(*has_superseded_generated_copy(*db, "whi-1", sha('c')));
  EXPECT_EQ(db.text("SELECT replaced_original_sha256 || '@' || superseded_at FROM superseded_generated_copies"),
            sha('a') + "@t3");
  // One mapping comes from the delivery of a, the other from the rebind to b.
  EXPECT_EQ(db.count("artifact_mappings WHERE product_id='booth:1'"), 2);

  // A later replacement keeps the first mark.
  ArtifactCopy now = *copy;
  // The local copy still says a after the rebind, so it is brought up to date by hand to pass the
  // fingerprint check.
  now.artifact_sha256 = sha('b');
  ASSERT_TRUE(rebind_managed_library_file(*db, 77, now, sha('a'), "dl-4", "t4"));
  EXPECT_EQ(db.text("SELECT superseded_at FROM superseded_generated_copies"), "t3");

  // The copy as last read no longer matches, or another copy is bound.
  auto stale = rebind_managed_library_file(*db, 77, now, sha('c'), "dl-5", "t5");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is_rejected("managed file fingerprint conflict"));
  now.artifact_sha256 = sha('a');
  // Downloadable 78 has no binding to clash with and the generated copy still carries its own
  // fingerprint c, yet a generated copy is refused as the target.
  auto as_generated = rebind_managed_library_file(*db, 78, *generated, sha('a'), "dl-6", "t6");
  ASSERT_FALSE(as_generated);
  EXPECT_TRUE(as_generated.error().is_rejected("managed file fingerprint conflict"));
  ArtifactCopy other = now;
  other.copy_id = "cpy-other";
  // The fingerprint a is current here, so only the copy id differs from the bound cpy-whi-1, which
  // yields the other error.
  auto conflict = rebind_managed_library_file(*db, 77, other, sha('a'), "dl-7", "t7");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().to_string(), "invalid download event: managed file binding conflict");
  // dl-4 was the last successful rebind; the rejected calls left the binding untouched.
  EXPECT_EQ((*read_managed_library_file(*db, 77))->download_id, "dl-4");
}

TEST_F(ZovManagedFilesTest, CopiesFoundThroughTheirDownloadsUrls) {
  const std::string address = downloadable_address(kHost, 77);
  EXPECT_EQ(address, "https://market.example/downloadables/77");
  auto started = [](std::string id, std::string source, std::vector<std::string> chain) {
    DownloadEventV01 e;
    e.schema_version = "0.1";
    e.kind = DownloadEventKind::Started;
    e.download_id = std::move(id);
    e.attempt = 1;
    e.source_url = std::move(source);
    e.url_chain = std::move(chain);
    e.occurred_at = "t";
    return e;
  };
  ASSERT_TRUE(ingest_download_event(*db, started("dl-src", address, {})));
  // The address appears in the chain only with a query suffix, which must not count as a match.
  ASSERT_TRUE(ingest_download_event(
      *db, started("dl-chain", "https://market.example/items/1", {"https://x/", address + "?sig=1"})));
  ASSERT_TRUE(ingest_download_event(*db, started("dl-redirect", "https://market.example/items/1",
                                                 {"https://market.example/items/1", address})));
  ASSERT_TRUE(ingest_download_event(*db, started("dl-upper", "HTTPS://MARKET.EXAMPLE/downloadables/77", {})));
  // whi-2 goes in before whi-1, so the expected order cannot come from insertion order.
  db.exec("INSERT INTO warehouse_items VALUES ('whi-2','n','whi-2','downloaded_material','t',NULL),"
          "('whi-1','n','whi-1','downloaded_material','t',NULL);");
  const struct {
    char digit;
    const char* download;
  } contents[] = {{'1', "dl-src"}, {'2', "dl-chain"}, {'3', "dl-redirect"}, {'4', "dl-upper"}};
  for (const auto& c : contents) {
    // The download id on the artifact is the link from a copy's content back to the URLs of its
    // download.
    ASSERT_TRUE(register_local_artifact(*db, NewLocalArtifact{sha(c.digit), 1, {}, c.download, "t"}));
  }
  ASSERT_TRUE(add_artifact_copy(*db, "whi-2", sha('1'), "b", "/s", CopyRole::Original, "t"));
  ASSERT_TRUE(add_artifact_copy(*db, "whi-1", sha('3'), "z", "/s", CopyRole::Original, "t"));
  ASSERT_TRUE(add_artifact_copy(*db, "whi-1", sha('1'), "a", "/s", CopyRole::Original, "t"));
  // Same content as the matching original a, but its generated role keeps it out of the result.
  ASSERT_TRUE(add_artifact_copy(*db, "whi-1", sha('1'), "g", "/s", CopyRole::GeneratedVpm, "t"));
  ASSERT_TRUE(add_artifact_copy(*db, "whi-1", sha('2'), "c", "/s", CopyRole::Original, "t"));
  ASSERT_TRUE(add_artifact_copy(*db, "whi-1", sha('4'), "d", "/s", CopyRole::Original, "t"));
  auto found = find_copies_downloaded_from_downloadable(*db, kHost, 77);
  ASSERT_TRUE(found) << found.error().to_string();
  std::vector<std::string> at;
  for (const auto& copy : *found) at.push_back(copy.warehouse_item_id + "/" + copy.relative_path);
  // Sorted by item, then path: a and b match through the source URL, z through the redirect chain.
  // c drops out for its query suffix and d for its upper-case scheme and host.
  EXPECT_EQ(at, (std::vector<std::string>{"whi-1/a", "whi-1/z", "whi-2/b"}));
}

}  // namespace kiv::zov_store::managed_library_files_test
