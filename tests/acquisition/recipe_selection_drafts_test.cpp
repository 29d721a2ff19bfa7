// Recipe-draft rules and the draft store: the selection and title limits
// (counted in characters), the selection key, and the four operations over
// a real folder with its revisions, conflicts and broken files.
#include "acquisition/recipe_draft/recipe_selection_drafts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/time/clock.hpp"
#include "support/temp_dir.hpp"

namespace recipe_selection_drafts_test {

namespace fs = std::filesystem;
namespace rd = kiv::acquisition::recipe_draft;
using kiv::json::Value;

// A well-formed local identity is the prefix and exactly 64 lower-case hex digits; the table
// refuses 63, 65 and an upper-case "A".
const std::string kDigest = "sha256:" + std::string(64, 'a');

// The braces fill identity, display name and source in that order. The optional members stay unset
// and are written as null, which is not the same as an empty string.
rd::Selection cloud(std::string identity = "booth:12") { return {std::move(identity), "Coat", "cloud"}; }
rd::Selection local(std::string identity = kDigest) { return {std::move(identity), "File", "local"}; }

// "あ" is one character of three bytes.
std::string chars(std::size_t n) {
  std::string out;
  // The result is n characters but 3n bytes, so chars(512) is 1536 bytes long. A limit that
  // counted bytes would refuse it, and the tables would show that.
  for (std::size_t i = 0; i < n; ++i) out += "\xE3\x81\x82";
  return out;
}

// Most rows start from an accepted selection and change one member, so a refusal can be put down
// to that member. A new rule should bring a row on each side of its limit, as 128 and 129 bytes do
// for the item id.
TEST(RecipeDraftRules, SelectionTable) {
  struct Case {
    const char* name;
    rd::Selection selection;
    bool accepted;
  };
  // The selection is taken by value, so each row changes its own copy and rows cannot affect one
  // another.
  auto with = [](rd::Selection s, const std::function<void(rd::Selection&)>& change) {
    change(s);
    return s;
  };
  const std::vector<Case> cases = {
      {"booth:0012", cloud("booth:0012"), true},
      {"booth: without digits", cloud("booth:"), false},
      {"booth:12a", cloud("booth:12a"), false},
      {"cloud with warehouse item", with(cloud(), [](auto& s) { s.warehouse_item_id = "whi-0a1b"; }), false},
      {"source Cloud", with(cloud(), [](auto& s) { s.source = "Cloud"; }), false},
      {"source LOCAL", with(local(), [](auto& s) { s.source = "LOCAL"; }), false},
      {"local digest", local(), true},
      {"upper-case hex digit", local("sha256:A" + std::string(63, 'a')), false},
      {"63 hex digits", local("sha256:" + std::string(63, 'a')), false},
      {"65 hex digits", local("sha256:" + std::string(65, 'a')), false},
      {"local with whi-0a1b", with(local(), [](auto& s) { s.warehouse_item_id = "whi-0a1b"; }), true},
      {"local with a:b.c_d-e", with(local(), [](auto& s) { s.warehouse_item_id = "a:b.c_d-e"; }), true},
      {"item id with /", with(local(), [](auto& s) { s.warehouse_item_id = "whi/1"; }), false},
      {"item id with a space", with(local(), [](auto& s) { s.warehouse_item_id = "whi 1"; }), false},
      {"item id of 129 bytes", with(local(), [](auto& s) { s.warehouse_item_id = std::string(129, 'w'); }), false},
      {"item id of 128 bytes", with(local(), [](auto& s) { s.warehouse_item_id = std::string(128, 'w'); }), true},
      {"empty item id", with(local(), [](auto& s) { s.warehouse_item_id = ""; }), false},
      {"display name of spaces", with(cloud(), [](auto& s) { s.display_name = "   "; }), false},
      {"display name of ideographic spaces", with(cloud(), [](auto& s) { s.display_name = "\xE3\x80\x80"; }), false},
      {"display name of 512 characters", with(cloud(), [](auto& s) { s.display_name = chars(512); }), true},
      {"display name of 513 characters", with(cloud(), [](auto& s) { s.display_name = chars(513); }), false},
      {"variant of 513 characters", with(cloud(), [](auto& s) { s.variant_name = chars(513); }), false},
      {"shop of 512 characters", with(cloud(), [](auto& s) { s.shop_name = chars(512); }), true},
      {"shop of 513 characters", with(cloud(), [](auto& s) { s.shop_name = chars(513); }), false},
  };
  for (const auto& c : cases) {
    // Each selection is checked as a list of one, so the limit on the length of the list plays no
    // part in the result.
    EXPECT_EQ(rd::validate_draft_selections({c.selection}), c.accepted) << c.name;
  }
  // An empty list is valid: a draft may hold no selections, and the store tests save one that way.
  EXPECT_TRUE(rd::validate_draft_selections({}));
  EXPECT_TRUE(rd::validate_draft_selections(std::vector<rd::Selection>(512, cloud())));
  // All 513 entries are equal and would come down to one after deduplication, yet the list is
  // refused. The limit therefore applies to the list as it was sent.
  EXPECT_FALSE(rd::validate_draft_selections(std::vector<rd::Selection>(513, cloud())));
}

TEST(RecipeDraftRules, IdsTitlesAndKeys) {
  // The limit of 100 is on the part after the prefix, so the longest accepted id has 13 + 100 =
  // 113 characters. The part may not be empty or hold a dot, although a warehouse item id may hold
  // one.
  EXPECT_TRUE(rd::validate_draft_id("0.1", "recipe-draft-" + std::string(100, 'x')));
  EXPECT_FALSE(rd::validate_draft_id("0.1", "recipe-draft-" + std::string(101, 'x')));
  EXPECT_FALSE(rd::validate_draft_id("0.1", "recipe-draft-"));
  EXPECT_FALSE(rd::validate_draft_id("0.1", "recipe-draft-a.b"));
  // The schema version is checked together with the id: a well-formed id under "0.2" is still
  // refused.
  EXPECT_FALSE(rd::validate_draft_id("0.2", "recipe-draft-a"));

  // The check gives back the trimmed title, and that is what the store keeps; a refused title
  // gives nothing back.
  EXPECT_EQ(rd::check_draft_title("  My draft  "), "My draft");
  EXPECT_EQ(rd::check_draft_title(chars(120)), chars(120));
  // 1 + 119 + 2 makes 122 characters before trimming and 119 after. The refusal shows that the
  // length is measured before the spaces are cut, so trimming first would change which titles
  // pass.
  EXPECT_FALSE(rd::check_draft_title(" " + std::string(119, 't') + "  "));  // 122 untrimmed
  EXPECT_FALSE(rd::check_draft_title(chars(121)));
  EXPECT_FALSE(rd::check_draft_title(" \t "));

  // Two selections are the same when their keys match, and the display name and shop name are not
  // in the key. The variant is, and there an unset variant and an empty one count as different.
  rd::Selection a = cloud();
  rd::Selection renamed = a;
  renamed.display_name = "Other";
  renamed.shop_name = "Shop";
  rd::Selection empty_variant = a;
  empty_variant.variant_name = "";
  auto kept = rd::dedup_draft_selections({a, renamed, empty_variant, a});
  ASSERT_EQ(kept.size(), 2u);
  // Of equal keys the first one stays, unmerged: the name is still "Coat", not the "Other" of the
  // later entry.
  EXPECT_EQ(kept[0], a);
  EXPECT_EQ(kept[1], empty_variant);

  const Value written = rd::serialize_draft_selection(a);
  // An unset optional member is written as an explicit null and not left out, so a reader can
  // count on the member being there.
  EXPECT_TRUE(written.contains("shopName") && written["shopName"].is_null());
}

// A draft store in a temp folder on a clock that moves one second per save.
class DraftStoreTest : public ::testing::Test {
 protected:
  // The clock starts at a fixed time and is shared with the store, so moving it here moves the
  // store's timestamps. The draft folder is only named, not created; the first test relies on
  // that.
  DraftStoreTest()
      : clock(std::make_shared<kiv::orchestrator::FakeClock>(kiv::orchestrator::SystemTime(std::chrono::hours(480000)))),
        folder(dir.path() / "recipe-selection-drafts"),
        store(folder, clock) {}

  // The clock moves before the request is handled, and it does so for reads and refused requests
  // too. Two saves can therefore never carry the same time, which the "updatedAt" check needs.
  kiv::acquisition::recipe_draft::DraftResult<Value> call(const std::string& method, const Value& params) {
    clock->advance(std::chrono::seconds(1));
    return rd::handle_recipe_draft_request(store, method, params);
  }

  static Value selection_json(const rd::Selection& s) { return rd::serialize_draft_selection(s); }

  // The base is the revision the caller believes is stored: 0 for a draft that does not exist yet,
  // otherwise the current number. The default title has outer spaces so that a save also exercises
  // the trimming.
  static Value save_params(const std::string& id, std::uint64_t base, const std::vector<rd::Selection>& selections,
                           const std::string& title = "  Draft A  ") {
    Value params = {{"schemaVersion", "0.1"}, {"draftId", id}, {"title", title}, {"baseRevision", base}};
    // The array is set before the loop so that an empty list is sent as [] and the member is not
    // missing from the request.
    params["selections"] = Value::array();
    for (const auto& s : selections) params["selections"].push_back(selection_json(s));
    return params;
  }

  // An addSelection request is a save request without the title; its base revision must match the
  // stored one in the same way.
  static Value add_params(const std::string& id, std::uint64_t base, const std::vector<rd::Selection>& selections) {
    Value params = save_params(id, base, selections);
    params.erase("title");
    return params;
  }

  static Value get_params(const std::string& id) { return {{"schemaVersion", "0.1"}, {"draftId", id}}; }

  // Success and failure both become one string that a test can compare. On "ok" the request has
  // really been carried out, so the stored revision may have moved.
  std::string error_of(const std::string& method, const Value& params) {
    auto answer = call(method, params);
    return answer ? std::string("ok") : answer.error();
  }

  // The order of these members matters: they are initialised as declared, and the folder needs the
  // temp path while the store needs both folder and clock. On destruction the store goes before
  // the temp folder is removed.
  kiv::test_support::TempDir dir;
  std::shared_ptr<kiv::orchestrator::FakeClock> clock;
  fs::path folder;
  rd::RecipeDraftStore store;
};

TEST_F(DraftStoreTest, SaveAnswersAndWritesTheDraftFile) {
  const Value empty_list = {{"schemaVersion", "0.1"}, {"entries", Value::array()}};
  auto listed = call("recipeDraft.list", Value{{"schemaVersion", "0.1"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, empty_list);
  // Listing a folder that does not exist is an empty answer, not a failure, and must not create
  // it.
  EXPECT_FALSE(fs::exists(folder));

  // The third selection repeats the first, so two are stored, in the order in which they first
  // appeared.
  auto saved = call("recipeDraft.save", save_params("recipe-draft-a", 0, {cloud(), local(), cloud()}));
  ASSERT_TRUE(saved) << saved.error();
  const std::string created = (*saved)["document"]["createdAt"];
  // Comparing the whole text also fixes the order of the members. On a first save "createdAt" and
  // "updatedAt" are the same moment, so one value fills both places.
  EXPECT_EQ(kiv::json::write_compact(*saved),
            R"({"schemaVersion":"0.1","document":{"schemaVersion":"0.1","kind":"selection_draft",)"
            R"("draftId":"recipe-draft-a","title":"Draft A","createdAt":")" + created +
                R"(","selections":[{"identity":"booth:12","displayName":"Coat","source":"cloud","variantName":null,)"
                R"("shopName":null,"warehouseItemId":null},{"identity":")" + kDigest +
                R"(","displayName":"File","source":"local","variantName":null,"shopName":null,)"
                R"("warehouseItemId":null}]},"revision":1,"updatedAt":")" + created + R"("})");
  const std::string file = kiv::test_support::read_text(folder / "recipe-draft-a.json");
  // On disk the document sits under "recipe", with the revision and update time beside it,
  // indented by two spaces and with no line end after the last brace.
  EXPECT_TRUE(file.starts_with("{\n  \"recipe\": {\n    \"schemaVersion\": \"0.1\",")) << file;
  EXPECT_TRUE(file.ends_with("\"revision\": 1,\n  \"updatedAt\": \"" + created + "\"\n}")) << file;

  // The same request again conflicts and leaves revision 1; so does a first
  // save that names revision 1.
  EXPECT_EQ(error_of("recipeDraft.save", save_params("recipe-draft-a", 0, {})), "revision_conflict");
  // With no file the only valid base for a save is 0, so this is a conflict; addSelection on a
  // missing draft answers "draft_not_found" instead.
  EXPECT_EQ(error_of("recipeDraft.save", save_params("recipe-draft-b", 1, {})), "revision_conflict");
  EXPECT_FALSE(fs::exists(folder / "recipe-draft-b.json"));
  auto got = call("recipeDraft.get", get_params("recipe-draft-a"));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["revision"], 1);
  EXPECT_EQ((*got)["document"]["selections"].size(), 2u);

  // A later save keeps "createdAt" and moves "updatedAt".
  auto resaved = call("recipeDraft.save", save_params("recipe-draft-a", 1, {}, "Renamed"));
  ASSERT_TRUE(resaved);
  EXPECT_EQ((*resaved)["revision"], 2);
  EXPECT_EQ((*resaved)["document"]["createdAt"], created);
  EXPECT_NE((*resaved)["updatedAt"], created);

  ASSERT_TRUE(call("recipeDraft.save", save_params("recipe-draft-b", 0, {local()})));
  listed = call("recipeDraft.list", Value{{"schemaVersion", "0.1"}});
  ASSERT_TRUE(listed);
  ASSERT_EQ((*listed)["entries"].size(), 2u);
  // The draft saved last is listed first, although its id sorts after the other.
  EXPECT_EQ((*listed)["entries"][0]["draftId"], "recipe-draft-b");
  EXPECT_EQ((*listed)["entries"][0]["selectionCount"], 1);
  EXPECT_EQ((*listed)["entries"][1]["title"], "Renamed");
}

TEST_F(DraftStoreTest, RefusedRequests) {
  ASSERT_TRUE(call("recipeDraft.save", save_params("recipe-draft-a", 0, {cloud()})));
  const rd::Selection bad = cloud("booth:");
  struct Case {
    const char* name;
    const char* method;
    Value params;
    const char* code;
  };
  Value extra_member = save_params("recipe-draft-a", 1, {cloud()});
  // The extra member is put inside a selection, not at the top of the request, so the refusal
  // shows that nested objects are checked for unknown members too.
  extra_member["selections"][0]["note"] = "n";
  // Some codes show the order of the checks. The largest base, 2^53 - 1, is "invalid_params"
  // although the draft is at revision 1, so the range is checked before the stored revision.
  // Adding with base 7 to a missing draft is "draft_not_found", so the file is looked for before
  // revisions are compared. An unknown method has no code of its own.
  const std::vector<Case> cases = {
      {"list with an extra member", "recipeDraft.list", Value{{"schemaVersion", "0.1"}, {"x", 1}}, "invalid_params"},
      {"list of 0.2", "recipeDraft.list", Value{{"schemaVersion", "0.2"}}, "invalid_params"},
      {"list with null params", "recipeDraft.list", Value(), "invalid_params"},
      {"get of a draft without file", "recipeDraft.get", get_params("recipe-draft-zz"), "draft_not_found"},
      {"get of an empty suffix", "recipeDraft.get", get_params("recipe-draft-"), "invalid_params"},
      {"get of 0.2", "recipeDraft.get", Value{{"schemaVersion", "0.2"}, {"draftId", "recipe-draft-a"}},
       "invalid_params"},
      {"save of a bad selection", "recipeDraft.save", save_params("recipe-draft-a", 1, {bad}), "invalid_params"},
      {"save with an extra selection member", "recipeDraft.save", extra_member, "invalid_params"},
      {"save of a blank title", "recipeDraft.save", save_params("recipe-draft-a", 1, {}, "   "), "invalid_params"},
      {"save above the last base revision", "recipeDraft.save", save_params("recipe-draft-a", 9007199254740991, {}),
       "invalid_params"},
      {"add to a draft without file", "recipeDraft.addSelection", add_params("recipe-draft-zz", 7, {cloud()}),
       "draft_not_found"},
      {"add on an old revision", "recipeDraft.addSelection", add_params("recipe-draft-a", 0, {cloud()}),
       "revision_conflict"},
      {"delete", "recipeDraft.delete", get_params("recipe-draft-a"), "invalid_params"},
      {"lower-case method", "recipedraft.get", get_params("recipe-draft-a"), "invalid_params"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.method, c.params), c.code) << c.name;
  auto got = call("recipeDraft.get", get_params("recipe-draft-a"));
  ASSERT_TRUE(got);
  // All the cases ran against this one draft, so a revision still at 1 shows that no refused
  // request wrote to it.
  EXPECT_EQ((*got)["revision"], 1);
}

TEST_F(DraftStoreTest, AddSelectionCountsAndLimits) {
  rd::Selection other = local();
  other.warehouse_item_id = "whi-1";
  ASSERT_TRUE(call("recipeDraft.save", save_params("recipe-draft-a", 0, {cloud()})));
  // One already stored, two equal to each other: one added, one existing.
  auto added = call("recipeDraft.addSelection", add_params("recipe-draft-a", 1, {cloud(), other, other}));
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ((*added)["revision"], 2);
  // The request is deduplicated before it is counted: the stored selection is the one existing,
  // and the two equal ones count as a single added one. The counts sum to 2, not to the 3 that
  // were sent.
  EXPECT_EQ((*added)["addedCount"], 1);
  EXPECT_EQ((*added)["existingCount"], 1);
  EXPECT_EQ((*added)["document"]["selections"].size(), 2u);
  EXPECT_EQ((*added)["document"]["selections"][1]["warehouseItemId"], "whi-1");

  // Only stored selections: nothing added, still a new revision.
  added = call("recipeDraft.addSelection", add_params("recipe-draft-a", 2, {other, cloud()}));
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["revision"], 3);
  EXPECT_EQ((*added)["addedCount"], 0);
  EXPECT_EQ((*added)["existingCount"], 2);

  // 510 new selections would make 512; 511 would make 513 and write nothing.
  std::vector<rd::Selection> many;
  // The draft holds two selections here. Identities booth:1000 to booth:1510 are all new, so 2 +
  // 511 = 513 is over the limit, and one fewer gives exactly 512.
  for (int i = 0; i < 511; ++i) many.push_back(cloud("booth:" + std::to_string(1000 + i)));
  const std::string before = kiv::test_support::read_text(folder / "recipe-draft-a.json");
  EXPECT_EQ(error_of("recipeDraft.addSelection", add_params("recipe-draft-a", 3, many)), "invalid_params");
  EXPECT_EQ(kiv::test_support::read_text(folder / "recipe-draft-a.json"), before);
  many.pop_back();
  // The base is still 3 because the refused request did not use up a revision.
  added = call("recipeDraft.addSelection", add_params("recipe-draft-a", 3, many));
  ASSERT_TRUE(added);
  EXPECT_EQ((*added)["document"]["selections"].size(), 512u);
}

TEST_F(DraftStoreTest, BrokenFilesInTheFolder) {
  ASSERT_TRUE(call("recipeDraft.save", save_params("recipe-draft-a", 0, {cloud()})));
  const Value list = {{"schemaVersion", "0.1"}};

  // A hidden file is not a draft; any other ".json" file breaks the listing.
  kiv::test_support::write_text(folder / ".notes.json", "not json");
  ASSERT_TRUE(call("recipeDraft.list", list));
  // This file is valid JSON with the outer members of a draft, but its name is no draft id and its
  // recipe is empty. One such file fails the whole listing instead of being passed over.
  kiv::test_support::write_text(folder / "notes.json", R"({"recipe":{},"revision":1,"updatedAt":"t"})");
  EXPECT_EQ(error_of("recipeDraft.list", list), "store_failed");
  fs::remove(folder / "notes.json");

  // A draft whose kind was edited, or which gained a member, is a store failure.
  const fs::path file = folder / "recipe-draft-a.json";
  const std::string good = kiv::test_support::read_text(file);
  // Each pair replaces the first match in the saved text, so the search strings depend on the
  // file's exact spacing. The last two give a revision below the first valid one, 1, and a draft
  // id that no longer agrees with the file's name.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"selection_draft\"", "\"other_draft\""}, {"\"kind\":", "\"extra\": 1,\n    \"kind\":"},
           {"\"revision\": 1", "\"revision\": 0"}, {"\"recipe-draft-a\"", "\"recipe-draft-b\""}}) {
    // Each pass edits a fresh copy of the good text, so the file has one defect at a time.
    std::string edited = good;
    edited.replace(edited.find(from), from.size(), to);
    kiv::test_support::write_text(file, edited);
    SCOPED_TRACE(to);
    EXPECT_EQ(error_of("recipeDraft.get", get_params("recipe-draft-a")), "store_failed");
    // The base revision is the right one, yet the save fails: the stored file is read and checked
    // before it is replaced, so a damaged draft is not overwritten.
    EXPECT_EQ(error_of("recipeDraft.save", save_params("recipe-draft-a", 1, {})), "store_failed");
    EXPECT_EQ(error_of("recipeDraft.list", list), "store_failed");
  }
  kiv::test_support::write_text(file, good);
  // Putting the old text back is enough to make the draft readable, so the store keeps no memory
  // of the earlier failures.
  EXPECT_TRUE(call("recipeDraft.get", get_params("recipe-draft-a")));
}

// The drafts folder is normally a sibling of the configured path, as /srv/kiv/data shows. The root
// and a bare relative name like "lib" have no named parent to hold it, so there it goes inside the
// path itself.
TEST(RecipeDraftStoreFolder, BesideTheConfiguredPath) {
  EXPECT_EQ(rd::draft_store_folder_for("/srv/kiv/data"), fs::path("/srv/kiv/recipe-selection-drafts"));
  EXPECT_EQ(rd::draft_store_folder_for("/"), fs::path("/recipe-selection-drafts"));
  EXPECT_EQ(rd::draft_store_folder_for("lib"), fs::path("lib/recipe-selection-drafts"));
}

}  // namespace recipe_selection_drafts_test
