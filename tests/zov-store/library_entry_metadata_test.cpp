/*
 * Checks reading, updating and listing the metadata of a library entry over a fresh database for
 * each test. An update names the revision it expects: a match raises the revision by one and
 * records the command's fingerprint and result, while a mismatch is refused as a conflict. A
 * repeated command id is answered from that record, so several tests depend on which ids were used
 * before. Rows that an update would not write are planted through the fixture's raw connection,
 * while the functions under test run on its store.
 */
#include "zov-store/library_entry_metadata.hpp"

#include <gtest/gtest.h>

#include "common/unicode.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::library_entry_metadata_test {

using library_db_fixture::Flavour;
using library_db_fixture::LibraryDb;
using library_db_fixture::product_insert;

// SetUp plants this id as an imported item, the kind whose metadata may be read and changed here.
const std::string kEntry = "whi-00000193a1b2c3d4";
// 16 characters of prefix and 64 hexadecimal digits make 80, the one length accepted;
// UpdateValidation tries 79 and 81.
const std::string kThumb = "kiv-img://local/" + std::string(64, 'a');

// A name of exactly `n` scalar values: kana, an ideographic space and a
// supplementary-plane character among them.
std::string japanese_name(std::size_t n) {
  // One array element is one scalar value, also for U+20B9F, which takes four bytes in UTF-8 where
  // the others take three. A limit counted in bytes or UTF-16 units would give another answer than
  // one counted in scalar values.
  static const char32_t pattern[] = {U'\u30A2', U'\u30D0', U'\u30BF', U'\u30FC', U'\u3000',
                                     U'\u8863', U'\u88C5', U'\U00020B9F'};
  // `n` must be at least 1, since front() and back() need an element.
  std::u32string name;
  for (std::size_t i = 0; i < n; ++i) name.push_back(pattern[i % std::size(pattern)]);
  name.front() = U'\u30A2';
  // For n = 501 the last index is 500, and 500 % 8 = 4 picks the ideographic space. Replacing it
  // leaves the length as the only thing to refuse in that name.
  name.back() = U'\u88C5';  // no space at either end
  return common::encode_utf8(name);
}

// `expected` is the revision the entry must have now, not the one it gets. A product or thumbnail
// left out is sent as absent, which clears a stored one.
LibraryEntryMetadataUpdate update(std::uint64_t expected, std::string name = "Outfit set",
                                  std::optional<std::string> product = std::nullopt,
                                  std::optional<std::string> thumbnail = std::nullopt) {
  return LibraryEntryMetadataUpdate{"0.1", kEntry, expected, std::move(name), std::move(product),
                                    std::move(thumbnail)};
}

// GoogleTest builds a new fixture object for each test, so revisions and command ids start afresh
// in each.
class ZovEntryMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product must exist for an update to link it. `whi-dl` is a known item of the other kind,
    // for the entry_not_local case.
    db.exec(product_insert("booth:4012345") +
            "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) "
            "VALUES ('" + kEntry + "', 'imported folder', '" + kEntry + "', 'imported_material', 't'), "
            "('whi-dl', 'download', 'whi-dl', 'downloaded_material', 't');");
  }
  LibraryDb db;
};

TEST_F(ZovEntryMetadataTest, RevisionsStartAtZeroAndRiseByOne) {
  auto fresh = read_library_entry_metadata(*db, kEntry);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  // No metadata row exists yet: the revision reads as 0 and the name comes from the warehouse
  // item.
  EXPECT_EQ(*fresh, (LibraryEntryMetadata{"0.1", kEntry, 0, "imported folder", {}, {}}));

  // The entry stands at 0, so expecting 1 is a conflict. The next update still succeeds with 0, so
  // this one did not move the revision.
  auto stale = update_library_entry_metadata(*db, update(1), "cmd-0", "t0");
  ASSERT_FALSE(stale);
  EXPECT_TRUE(stale.error().is_rejected("metadata_conflict"));

  auto first = update_library_entry_metadata(*db, update(0, "  Outfit set  ", "booth:4012345", kThumb),
                                             "cmd-1", "t1");
  ASSERT_TRUE(first) << first.error().to_string();
  // The spaces around the name are kept, not trimmed.
  EXPECT_EQ(*first, (LibraryEntryMetadata{"0.1", kEntry, 1, "  Outfit set  ", "booth:4012345", kThumb}));
  // The fingerprint is the whole request as compact JSON, expected revision included, so a repeat
  // with any other field is a different request.
  EXPECT_EQ(db.text("SELECT fingerprint FROM library_entry_metadata_commands"),
            R"({"schemaVersion":"0.1","entryId":")" + kEntry +
                R"(","expectedRevision":0,"displayName":"  Outfit set  ","productId":"booth:4012345",)"
                R"("thumbnailRef":")" + kThumb + R"("})");

  // Without product and thumbnail the next update clears both.
  auto second = update_library_entry_metadata(*db, update(1), "cmd-2", "t2");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (LibraryEntryMetadata{"0.1", kEntry, 2, "Outfit set", {}, {}}));
  // The stored result writes absent values as null instead of leaving the keys out.
  EXPECT_EQ(db.text("SELECT result_json FROM library_entry_metadata_commands WHERE command_id='cmd-2'"),
            R"({"schemaVersion":"0.1","entryId":")" + kEntry +
                R"(","revision":2,"displayName":"Outfit set","productId":null,"thumbnailRef":null})");

  // A replay gives the stored record, also after later updates.
  auto replay = update_library_entry_metadata(
      *db, update(0, "  Outfit set  ", "booth:4012345", kThumb), "cmd-1", "t9");
  ASSERT_TRUE(replay);
  // The entry is at revision 2 by now and the request expects 0, yet the answer is the record of
  // revision 1: the command id is looked up before the revision is compared.
  EXPECT_EQ(*replay, *first);
  // A known command id with another request is a conflict, not a replay.
  auto renamed = update_library_entry_metadata(*db, update(0, "Other"), "cmd-1", "t9");
  ASSERT_FALSE(renamed);
  EXPECT_TRUE(renamed.error().is_rejected("metadata_conflict"));
  EXPECT_EQ(read_library_entry_metadata(*db, kEntry)->revision, 2u);
}

TEST_F(ZovEntryMetadataTest, UpdateValidation) {
  // Each row breaks one rule and is otherwise valid. Revision 2^53 - 1 gets invalid_params, not
  // metadata_conflict, although the entry is at 0, so the range is checked before the revisions
  // are compared.
  const struct {
    const char* name;
    LibraryEntryMetadataUpdate update;
    std::string command_id;
  } refused[] = {
      {"schema", {"0.2", kEntry, 0, "n", {}, {}}, "c"},
      {"empty command id", update(0), ""},
      {"entry id with a slash", {"0.1", "whi/1", 0, "n", {}, {}}, "c"},
      {"501 scalar values", update(0, japanese_name(501)), "c"},
      {"spaces only", update(0, " \u3000 "), "c"},
      {"tab inside", update(0, "a\tb"), "c"},
      {"C1 control", update(0, "a\u0085b"), "c"},
      {"DEL", update(0, "a\x7f"), "c"},
      {"revision 2^53 - 1", update(9007199254740991u), "c"},
      {"product without digits", update(0, "n", "booth:"), "c"},
      {"product of another form", update(0, "n", "item:12"), "c"},
      {"upper-case thumbnail", update(0, "n", {}, "kiv-img://local/" + std::string(64, 'A')), "c"},
      {"79-character thumbnail", update(0, "n", {}, "kiv-img://local/" + std::string(63, 'a')), "c"},
      {"81-character thumbnail", update(0, "n", {}, "kiv-img://local/" + std::string(65, 'a')), "c"},
  };
  for (const auto& c : refused) {
    auto applied = update_library_entry_metadata(*db, c.update, c.command_id, "t");
    ASSERT_FALSE(applied) << c.name;
    EXPECT_EQ(applied.error().to_string(), "invalid download event: invalid_params") << c.name;
  }
  // The refused updates recorded no command, so the id `c` is still free for the accepted one
  // below.
  EXPECT_EQ(db.count("library_entry_metadata_commands"), 0);

  const std::string longest = japanese_name(500);
  ASSERT_EQ(common::code_point_count(longest), 500u);
  auto accepted = update_library_entry_metadata(*db, update(0, longest), "c", "t");
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  // The new name is written to the warehouse item's own row.
  EXPECT_EQ(db.text("SELECT display_name FROM warehouse_items WHERE warehouse_item_id='" + kEntry + "'"),
            longest);
}

TEST_F(ZovEntryMetadataTest, HighestRevisionAndUnknownProduct) {
  // Planted directly, as 2^53 - 2 cannot be reached by single updates.
  db.exec("INSERT INTO library_entry_metadata(warehouse_item_id, revision, updated_at) VALUES ('" +
          kEntry + "', 9007199254740990, 't')");
  auto unknown = update_library_entry_metadata(*db, update(9007199254740990u, "Renamed", "booth:9"), "c1", "t");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "artifact mapping target booth:9 was never observed by the pipeline");
  // The refused update carried a new name too; none of it was kept.
  EXPECT_EQ(read_library_entry_metadata(*db, kEntry)->display_name, "imported folder");

  // Expecting 2^53 - 2 gives 2^53 - 1, the last revision: an update expecting that one is refused
  // in UpdateValidation.
  auto top = update_library_entry_metadata(*db, update(9007199254740990u), "c2", "t");
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->revision, 9007199254740991u);
}

TEST_F(ZovEntryMetadataTest, EntriesMustBeLocalAndKnown) {
  const struct {
    const char* id;
    const char* error;
  } cases[] = {
      {"whi-dl", "invalid download event: entry_not_local"},
      {"whi-none", "unknown warehouse item whi-none"},
      {"whi/1", "invalid download event: invalid_params"},
  };
  for (const auto& c : cases) {
    auto read = read_library_entry_metadata(*db, c.id);
    ASSERT_FALSE(read) << c.id;
    EXPECT_EQ(read.error().to_string(), c.error);
    // All cases share the id `cmd`, which works because a refused update does not claim it.
    auto applied = update_library_entry_metadata(
        *db, LibraryEntryMetadataUpdate{"0.1", c.id, 0, "n", {}, {}}, "cmd", "t");
    ASSERT_FALSE(applied) << c.id;
    EXPECT_EQ(applied.error().to_string(), c.error);
  }
}

TEST_F(ZovEntryMetadataTest, ListingFailsWhole) {
  // SetUp planted two items, but only entries with a metadata row are listed.
  EXPECT_TRUE(list_entries_with_metadata(*db)->empty());
  ASSERT_TRUE(update_library_entry_metadata(*db, update(0), "c", "t"));
  auto listed = list_entries_with_metadata(*db);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].revision, 1u);

  // A negative revision fails the listing instead of being skipped or wrapped to a large unsigned
  // number.
  db.exec("UPDATE library_entry_metadata SET revision=-1");
  auto negative = list_entries_with_metadata(*db);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().kind, ZovStoreError::Kind::Database);

  // The revision is repaired first, so that only the row without a warehouse item can fail the
  // listing.
  db.exec("UPDATE library_entry_metadata SET revision=1; "
          "INSERT INTO library_entry_metadata(warehouse_item_id, revision, updated_at) "
          "VALUES ('whi-gone', 1, 't')");
  auto gone = list_entries_with_metadata(*db);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "unknown warehouse item whi-gone");
}

TEST_F(ZovEntryMetadataTest, StoredResultReadBack) {
  ASSERT_TRUE(update_library_entry_metadata(*db, update(0), "c", "t"));
  // Unknown keys, a missing optional key and trailing space are accepted; a missing name, a
  // repeated key and a negative revision are not. The entry id `e` is not compared with the entry
  // asked for.
  const struct {
    const char* stored;
    bool readable;
  } cases[] = {
      {R"({"schemaVersion":"0.1","entryId":"e","revision":3,"displayName":"n","extra":[1]})", true},
      {R"({"schemaVersion":"0.1","entryId":"e","revision":3,"displayName":"n","productId":null} )", true},
      {R"({"schemaVersion":"0.1","entryId":"e","revision":3})", false},
      {R"({"schemaVersion":"0.1","entryId":"e","revision":3,"displayName":"n","displayName":"m"})", false},
      {R"({"schemaVersion":"0.1","entryId":"e","revision":-3,"displayName":"n"})", false},
  };
  for (const auto& c : cases) {
    db.exec(std::string("UPDATE library_entry_metadata_commands SET result_json='") + c.stored + "'");
    // The same id and request each time, so the call takes the replay path and parses the planted
    // JSON.
    auto replay = update_library_entry_metadata(*db, update(0), "c", "t");
    EXPECT_EQ(replay.has_value(), c.readable) << c.stored;
    if (!c.readable) {
      EXPECT_EQ(replay.error().kind, ZovStoreError::Kind::Json) << c.stored;
    }
  }
}

}  // namespace kiv::zov_store::library_entry_metadata_test
