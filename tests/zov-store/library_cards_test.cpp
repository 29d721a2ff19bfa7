/*
 * Checks two families of removal commands, remove_library_cards for product and entry cards and
 * remove_local_entries for warehouse items, against a database seeded anew for each test. A
 * request sent again under a known command id gets the stored result back, and a different request
 * under that id is a conflict. Removals and command results are kept in tables of their own, so
 * the tests look at both the return values and the rows. The queries for removed ids then draw on
 * what these commands wrote.
 */
#include "zov-store/library_cards.hpp"

#include <gtest/gtest.h>

#include "zov-store/library_db_fixture.hpp"

namespace kiv::zov_store::library_cards_test {

using library_db_fixture::LibraryDb;
using library_db_fixture::product_insert;

// Fills in schema 0.2, the version card commands need; local entry commands use 0.1.
RemoveLibraryCards cards(std::vector<LibraryCardTarget> targets) {
  return RemoveLibraryCards{"0.2", std::move(targets)};
}

// The id doubles as the folder name. Values are pasted into the SQL text as they are, so an id
// passed here must not contain a single quote.
std::string item_insert(const std::string& id, const std::string& kind) {
  return "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) "
         "VALUES ('" + id + "', 'name', '" + id + "', '" + kind + "', 't');";
}

// Seeds one imported and one downloaded item, since only the imported kind counts as local, and
// uses booth:2 as both a product and an item. GoogleTest builds a new fixture for each test, so
// command ids can be reused between tests.
class ZovLibraryCardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.exec(product_insert("booth:1") + product_insert("booth:2") + product_insert("booth:0042") +
            item_insert("whi-0000000000000001", "imported_material") +
            item_insert("whi-0000000000000002", "downloaded_material") +
            item_insert("booth:2", "imported_material"));
  }
  LibraryDb db;
};

// Limits are tested from both sides: a command id of 129 characters is refused and one of 128
// accepted, and 201 targets are refused here while the next test accepts 200. Repeated targets are
// refused, not merged.
TEST_F(ZovLibraryCardsTest, CardRemovalValidation) {
  const std::string long_id(129, 'c');
  std::vector<LibraryCardTarget> many;
  // The ids are distinct, so the case cannot be refused for a repeated target.
  for (int i = 0; i < 201; ++i) many.push_back({"entry", "e" + std::to_string(i)});
  // Some of these targets, such as item:1, are also not in the database. They must still give
  // invalid_params and not card_not_found, so the form is checked before the lookup.
  const struct {
    const char* name;
    RemoveLibraryCards command;
    std::string command_id;
  } refused[] = {
      {"schema 0.1", RemoveLibraryCards{"0.1", {{"product", "booth:1"}}}, "cmd-1"},
      {"command id of 129", cards({{"product", "booth:1"}}), long_id},
      {"command id with a slash", cards({{"product", "booth:1"}}), "cmd/1"},
      {"empty command id", cards({{"product", "booth:1"}}), ""},
      {"no targets", cards({}), "cmd-1"},
      {"201 targets", cards(many), "cmd-1"},
      {"same product twice", cards({{"product", "booth:1"}, {"product", "booth:1"}}), "cmd-1"},
      {"nothing after booth:", cards({{"product", "booth:"}}), "cmd-1"},
      {"letter among digits", cards({{"product", "booth:1a"}}), "cmd-1"},
      {"other prefix", cards({{"product", "item:1"}}), "cmd-1"},
      {"capital kind", cards({{"Product", "booth:1"}}), "cmd-1"},
      {"entry id with a slash", cards({{"entry", "whi/1"}}), "cmd-1"},
      {"empty entry id", cards({{"entry", ""}}), "cmd-1"},
  };
  for (const auto& c : refused) {
    auto removed = remove_library_cards(*db, c.command, c.command_id, "t1");
    ASSERT_FALSE(removed) << c.name;
    // The refusals share one text, so the case name is what tells them apart in a failure.
    EXPECT_EQ(removed.error().to_string(), "invalid download event: invalid_params") << c.name;
  }
  EXPECT_EQ(db.count("removed_library_card_commands"), 0);

  // Leading zeros, and a product and an entry sharing one id.
  auto accepted = remove_library_cards(
      *db, cards({{"product", "booth:0042"}, {"product", "booth:2"}, {"entry", "booth:2"}}),
      std::string(128, 'c'), "t1");
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  // Three rows, because the kind is part of a card's identity: product booth:2 and entry booth:2
  // do not collide.
  EXPECT_EQ(db.count("removed_library_cards"), 3);
}

TEST_F(ZovLibraryCardsTest, TwoHundredTargetsAreAccepted) {
  std::vector<LibraryCardTarget> targets;
  std::string items;
  for (int i = 0; i < 200; ++i) {
    targets.push_back({"entry", "whi-x" + std::to_string(i)});
    items += item_insert("whi-x" + std::to_string(i), "downloaded_material");
  }
  // The items must exist before the removal, as a target that is not found refuses the whole
  // command.
  db.exec(items);
  ASSERT_TRUE(remove_library_cards(*db, cards(targets), "cmd-200", "t"));
  EXPECT_EQ(db.count("removed_library_cards"), 200);
}

// Follows one command id through a first run, a replay and a conflict, then removes the same card
// under a second id.
TEST_F(ZovLibraryCardsTest, RemovalReplaysConflictsAndKeepsTheFirstTime) {
  const auto command = cards({{"product", "booth:1"}, {"entry", "whi-0000000000000002"}});
  auto first = remove_library_cards(*db, command, "cmd-1", "t1");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, command);
  // The fingerprint is the command as compact JSON with the targets in the order given. It decides
  // whether a later request under the same id is the same one.
  EXPECT_EQ(db.text("SELECT fingerprint FROM removed_library_card_commands"),
            R"({"schemaVersion":"0.2","targets":[{"kind":"product","id":"booth:1"},)"
            R"({"kind":"entry","id":"whi-0000000000000002"}]})");
  EXPECT_EQ(db.text("SELECT result_json FROM removed_library_card_commands"),
            db.text("SELECT fingerprint FROM removed_library_card_commands"));

  // A replay returns the stored result without checking: the product is gone.
  db.exec("DELETE FROM products WHERE product_id='booth:1'");
  auto replay = remove_library_cards(*db, command, "cmd-1", "t9");
  ASSERT_TRUE(replay) << replay.error().to_string();
  EXPECT_EQ(*replay, command);

  // The same two cards in another order give another fingerprint, so this is a conflict and not a
  // replay.
  auto reordered = remove_library_cards(
      *db, cards({{"entry", "whi-0000000000000002"}, {"product", "booth:1"}}), "cmd-1", "t9");
  ASSERT_FALSE(reordered);
  EXPECT_TRUE(reordered.error().is_rejected("record_conflict"));

  // Another command removing the same card keeps the first removal time.
  ASSERT_TRUE(remove_library_cards(*db, cards({{"entry", "whi-0000000000000002"}}), "cmd-2", "t5"));
  EXPECT_EQ(db.text("SELECT removed_at FROM removed_library_cards WHERE kind='entry'"), "t1");
  // Still two rows: cmd-2 added none for the entry that cmd-1 had already removed.
  EXPECT_EQ(db.count("removed_library_cards"), 2);

  // The same command id is free in the other family.
  ASSERT_TRUE(remove_local_entries(*db, RemoveLocalEntries{"0.1", {"whi-0000000000000001"}}, "cmd-1", "t6"));
}

// The missing targets booth:3 and whi-9 stand behind valid ones, so a removal that wrote as it
// went would leave rows for booth:1 and booth:2.
TEST_F(ZovLibraryCardsTest, AMissingTargetWritesNothing) {
  auto removed = remove_library_cards(
      *db,
      cards({{"product", "booth:1"}, {"product", "booth:2"}, {"product", "booth:3"},
             {"entry", "whi-0000000000000001"}, {"entry", "whi-9"}}),
      "cmd-1", "t1");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().to_string(), "invalid download event: card_not_found");
  EXPECT_EQ(db.count("removed_library_cards"), 0);
  // A stored command row would turn the retry below, which has other targets, into a conflict.
  EXPECT_EQ(db.count("removed_library_card_commands"), 0);
  // A retry under the same id runs afresh.
  ASSERT_TRUE(remove_library_cards(*db, cards({{"product", "booth:1"}}), "cmd-1", "t2"));
}

// Ids are checked in list order and the first bad one decides the error. With a downloaded item
// before whi-9 the answer is entry_not_local; with whi-9 first it is the unknown item.
TEST_F(ZovLibraryCardsTest, LocalEntryRemoval) {
  const struct {
    const char* name;
    RemoveLocalEntries command;
    std::string command_id;
    std::string error;
  } refused[] = {
      {"schema 0.2", {"0.2", {"whi-0000000000000001"}}, "c", "invalid download event: invalid_params"},
      {"empty command id", {"0.1", {"whi-0000000000000001"}}, "", "invalid download event: invalid_params"},
      {"no ids", {"0.1", {}}, "c", "invalid download event: invalid_params"},
      {"repeated id", {"0.1", {"whi-0000000000000001", "whi-0000000000000001"}}, "c",
       "invalid download event: invalid_params"},
      {"id with a slash", {"0.1", {"whi/1"}}, "c", "invalid download event: invalid_params"},
      {"downloaded material", {"0.1", {"whi-0000000000000001", "whi-0000000000000002", "whi-9"}}, "c",
       "invalid download event: entry_not_local"},
      {"unknown item first", {"0.1", {"whi-9", "whi-0000000000000002"}}, "c",
       "unknown warehouse item whi-9"},
  };
  for (const auto& c : refused) {
    auto removed = remove_local_entries(*db, c.command, c.command_id, "t");
    ASSERT_FALSE(removed) << c.name;
    EXPECT_EQ(removed.error().to_string(), c.error) << c.name;
  }
  EXPECT_EQ(db.count("removed_local_entries"), 0);

  // Any non-empty command id will do here.
  const std::string loose_id = std::string(129, 'x') + "/";
  const RemoveLocalEntries command{"0.1", {"booth:2", "whi-0000000000000001"}};
  auto removed = remove_local_entries(*db, command, loose_id, "t1");
  ASSERT_TRUE(removed) << removed.error().to_string();
  // The result has a type of its own and returns the ids in the order of the request, not sorted.
  EXPECT_EQ(*removed, (RemovedLocalEntries{"0.1", command.entry_ids}));
  auto replay = remove_local_entries(*db, command, loose_id, "t2");
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, *removed);
  auto conflict = remove_local_entries(*db, RemoveLocalEntries{"0.1", {"booth:2"}}, loose_id, "t2");
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(conflict.error().is_rejected("record_conflict"));
  // Neither the replay nor the conflict, both sent with t2, changed the first removal time.
  EXPECT_EQ(db.text("SELECT removed_at FROM removed_local_entries WHERE warehouse_item_id='booth:2'"), "t1");
}

// The entry set joins both families: item 1 is removed by a local entry command and again by a
// card command yet appears once, and item 2 comes from a card command alone. Product cards stay
// out of the entry set.
TEST_F(ZovLibraryCardsTest, RemovedIdSets) {
  ASSERT_TRUE(remove_local_entries(*db, RemoveLocalEntries{"0.1", {"whi-0000000000000001"}}, "a", "t"));
  ASSERT_TRUE(remove_library_cards(*db, cards({{"entry", "whi-0000000000000002"}, {"product", "booth:1"}}),
                                   "b", "t"));
  ASSERT_TRUE(remove_library_cards(*db, cards({{"entry", "whi-0000000000000001"}}), "c", "t"));
  EXPECT_EQ(*list_removed_entry_ids(*db),
            (std::set<std::string>{"whi-0000000000000001", "whi-0000000000000002"}));
  EXPECT_EQ(*list_removed_product_ids(*db), (std::set<std::string>{"booth:1"}));
}

// Overwrites the stored results but leaves the fingerprints alone, so the calls below still count
// as replays and have to parse the changed JSON.
TEST_F(ZovLibraryCardsTest, StoredResultsAreReadByTheirOwnRules) {
  const auto card_command = cards({{"product", "booth:1"}});
  ASSERT_TRUE(remove_library_cards(*db, card_command, "c1", "t"));
  const RemoveLocalEntries entry_command{"0.1", {"whi-0000000000000001"}};
  ASSERT_TRUE(remove_local_entries(*db, entry_command, "e1", "t"));

  // An unknown key fails the card result and is skipped in the entry result.
  db.exec(R"(UPDATE removed_library_card_commands SET result_json='{"schemaVersion":"0.2","targets":[],"x":1}')");
  db.exec(R"(UPDATE removed_local_entry_commands SET result_json='{"schemaVersion":"0.1","entryIds":["e"],"x":1}')");
  auto cards_replay = remove_library_cards(*db, card_command, "c1", "t");
  ASSERT_FALSE(cards_replay);
  EXPECT_EQ(cards_replay.error().kind, ZovStoreError::Kind::Json);
  auto entries_replay = remove_local_entries(*db, entry_command, "e1", "t");
  ASSERT_TRUE(entries_replay) << entries_replay.error().to_string();
  // The id "e" comes from the stored row and not from the command, which shows that the result was
  // read back and not rebuilt.
  EXPECT_EQ(entries_replay->entry_ids, std::vector<std::string>{"e"});

  // A repeated key fails both.
  db.exec(R"(UPDATE removed_local_entry_commands SET result_json='{"schemaVersion":"0.1","entryIds":[],"entryIds":[]}')");
  auto repeated = remove_local_entries(*db, entry_command, "e1", "t");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().kind, ZovStoreError::Kind::Json);
}

}  // namespace kiv::zov_store::library_cards_test
