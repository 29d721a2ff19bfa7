// The "recipeDraft." methods through the built binary: drafts saved,
// extended, read and listed in "recipe-selection-drafts" beside the data
// root, and checked against the fixture library in the data root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace recipe_draft_routes_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;

// Builds the tail of a request, to stand after members already written: with("query", "{}") gives
// ,"kind":"query","params":{}. Both arguments are spliced in unescaped, so `params` must be a
// complete JSON value and `kind` must hold no quotes.
std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

// Two members without their braces, so that a request can wrap them alone, as the queries do, or
// append members of its own after a comma.
const std::string kDraft = R"("schemaVersion":"0.1","draftId":"recipe-draft-e2e")";

// The steps share one draft and depend on their order: the save makes revision 1, the added
// selections make revision 2, and the last refusal needs the draft to exist already.
TEST(RecipeDraftRoutes, DraftsThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // With no draft saved yet, the list must succeed with an empty array rather than fail.
  const Value empty = provider.call("d1", "recipeDraft.list", with("query", R"({"schemaVersion":"0.1"})"));
  ASSERT_EQ(empty["ok"], true) << empty.dump();
  EXPECT_EQ(empty["value"]["entries"], Value::array());

  // The title goes in with a space at each end and must come back trimmed. A baseRevision of 0
  // stands for a draft that does not exist yet, and the first save answers revision 1.
  const Value saved = provider.call(
      "d2", "recipeDraft.save",
      with("command", "{" + kDraft +
                          R"(,"title":" Outfit ","baseRevision":0,"selections":[{"identity":"booth:200",)"
                          R"("displayName":"Outfit Beta","source":"cloud","shopName":"Beta Works"}]})"));
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"]["revision"], 1);
  EXPECT_EQ(saved["value"]["document"]["title"], "Outfit");
  // The file is named by the draft id, and the folder lies under the machine's directory, not
  // under data_root.
  EXPECT_TRUE(fs::is_regular_file(machine.dir.path() / "recipe-selection-drafts" / "recipe-draft-e2e.json"));

  // The baseRevision is the one the save answered. Both selections go in behind the saved one, so
  // from here on index 0 is booth:200, 1 is booth:100 and 2 is booth:999. The last has no stored
  // copy in the library and is still accepted, hence an addedCount of 2.
  const Value added = provider.call(
      "d3", "recipeDraft.addSelection",
      with("command", "{" + kDraft +
                          R"(,"baseRevision":1,"selections":[{"identity":"booth:100","displayName":"Alpha",)"
                          R"("source":"cloud"},{"identity":"booth:999","displayName":"None","source":"cloud"}]})"));
  ASSERT_EQ(added["ok"], true) << added.dump();
  EXPECT_EQ(added["value"]["addedCount"], 2);
  EXPECT_EQ(added["value"]["revision"], 2);

  const Value status = provider.call("d4", "recipeDraft.selectionStatus", with("query", "{" + kDraft + "}"));
  ASSERT_EQ(status["ok"], true) << status.dump();
  // The state follows from the two counts: 2 stored and 0 present is "missing", 1 and 1 is
  // "present", 0 stored is "not_stored". The whole array is compared, so an extra member or
  // another order of items fails too.
  EXPECT_EQ(status["value"]["items"],
            Value::array({Value{{"index", 0}, {"storedCopies", 2}, {"presentCopies", 0}, {"state", "missing"}},
                          Value{{"index", 1}, {"storedCopies", 1}, {"presentCopies", 1}, {"state", "present"}},
                          Value{{"index", 2}, {"storedCopies", 0}, {"presentCopies", 0}, {"state", "not_stored"}}}));

  // The fixture's files hold other bytes than their recorded digests.
  const Value materials = provider.call("d5", "recipeDraft.materialsForLine", with("query", "{" + kDraft + "}"));
  // Selections that yield no usable file do not fail the request: it succeeds with empty sources
  // and gives a reason for each index. Index 1 was "present" to selectionStatus and is
  // "content_changed" here, so only this method holds the bytes against the recorded digest.
  ASSERT_EQ(materials["ok"], true) << materials.dump();
  EXPECT_EQ(materials["value"]["draftId"], "recipe-draft-e2e");
  EXPECT_EQ(materials["value"]["sources"], Value::array());
  EXPECT_EQ(materials["value"]["missing"], Value::array({Value{{"index", 0}, {"reason", "content_changed"}},
                                                         Value{{"index", 1}, {"reason", "content_changed"}},
                                                         Value{{"index", 2}, {"reason", "not_stored"}}}));

  const Value listed = provider.call("d6", "recipeDraft.list", with("query", R"({"schemaVersion":"0.1"})"));
  // The size is asserted before entry 0 is read, since indexing a constant JSON array past its end
  // is undefined. One entry shows that addSelection changed the draft in place; its count of 3 is
  // the saved selection plus the two added.
  ASSERT_EQ(listed["value"]["entries"].size(), 1u);
  EXPECT_EQ(listed["value"]["entries"][0]["selectionCount"], 3);

  struct Case {
    const char* method;
    // Raw text rather than a kind and params, so that a case can leave either of them out.
    std::string extra;
    const char* code;
    const char* category;
  };
  // In turn: a query sent as a command, no kind, no params, a command sent as a query, empty
  // params, an unknown draft, and a save with baseRevision 0 over a draft already at revision 2.
  // The last case works only after the steps above.
  const std::vector<Case> refusals = {
      {"recipeDraft.list", with("command", R"({"schemaVersion":"0.1"})"), "kiv.recipe_draft.invalid_params",
       "validation"},
      {"recipeDraft.save", R"(,"params":{})", "kiv.recipe_draft.invalid_params", "validation"},
      {"recipeDraft.get", R"(,"kind":"query")", "kiv.recipe_draft.invalid_params", "validation"},
      {"recipeDraft.rename", with("query", "{}"), "kiv.recipe_draft.invalid_params", "validation"},
      {"recipeDraft.rename", with("command", "{}"), "kiv.recipe_draft.invalid_params", "validation"},
      {"recipeDraft.get", with("query", R"({"schemaVersion":"0.1","draftId":"recipe-draft-none"})"),
       "kiv.recipe_draft.draft_not_found", "validation"},
      {"recipeDraft.save",
       with("command", "{" + kDraft + R"(,"title":"T","baseRevision":0,"selections":[]})"),
       "kiv.recipe_draft.revision_conflict", "validation"},
  };
  int n = 0;
  for (const auto& c : refusals) {
    // The counter gives every request an id of its own, r0 to r6.
    const Value answer = provider.call("r" + std::to_string(n++), c.method, c.extra);
    EXPECT_EQ(answer["ok"], false) << c.method << c.extra;
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method << c.extra;
    EXPECT_EQ(answer["error"]["category"], c.category);
    EXPECT_EQ(answer["error"]["messageKey"], "errors.recipe.draftFailed");
    EXPECT_FALSE(answer["error"].contains("params"));
  }
  provider.finish();
}

// Both kinds must get the same answer. With a library, a list sent as a command is refused as
// invalid_params, so the missing library has to be noticed before the kind is checked.
TEST(RecipeDraftRoutes, UnavailableWithoutTheLibrary) {
  LibraryMachine machine(false);
  EnvironmentProvider provider(machine.tasks(), machine.environment(false));
  for (const char* kind : {"query", "command"}) {
    const Value answer = provider.call(std::string("u-") + kind, "recipeDraft.list",
                                       with(kind, R"({"schemaVersion":"0.1"})"));
    EXPECT_EQ(answer["error"]["code"], "kiv.recipe_draft.unavailable");
    EXPECT_EQ(answer["error"]["category"], "unavailable");
  }
  provider.finish();
}

// A library file put in place by a rename while the provider has it open:
// the draft requests that check stored copies (answered away from the frame
// loop) refuse it as every other library request does, with the reason,
// and answer nothing from either file.
TEST(RecipeDraftRoutes, AReplacedLibraryIsRefusedWithTheReason) {
  namespace db_fixture = kiv::zov_store::library_db_fixture;
  LibraryMachine machine;
  const fs::path library = machine.data_root / "library.sqlite3";
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // Saved before the library is replaced, so that materialsForLine has a draft whose selection it
  // must look up in the library.
  const Value saved = provider.call(
      "s", "recipeDraft.save",
      with("command", "{" + kDraft +
                          R"(,"title":"Outfit","baseRevision":0,"selections":[{"identity":"booth:100",)"
                          R"("displayName":"Alpha","source":"cloud"}]})"));
  ASSERT_EQ(saved["ok"], true) << saved.dump();

  // Written in the library's own folder, so the rename stays within one file system and swaps the
  // file in a single step. It is a complete library, so a refusal cannot come from a damaged file.
  const fs::path fresh = machine.data_root / "library.new";
  db_fixture::create_library_database(fresh, db_fixture::Flavour::Typed);
  {
    // The old file's log is folded in first, as a program that replaces a
    // library in use must.
    auto raw = db_fixture::raw_connection(library);
    // SQLite finds the log by the database's name, so pages left in it would be taken for the new
    // file's. TRUNCATE copies them into the old file and cuts the log to zero bytes.
    ASSERT_TRUE(raw.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  fs::rename(fresh, library);

  const std::vector<std::pair<const char*, std::string>> requests = {
      {"recipeDraft.materialsForLine", with("query", "{" + kDraft + "}")},
      {"recipeDraft.legacyCensus", with("query", R"({"schemaVersion":"0.1"})")},
      {"recipeDraft.migrateLegacy", with("command", R"({"schemaVersion":"0.1"})")},
  };
  for (const auto& [method, extra] : requests) {
    const Value answer = provider.call(std::string("x-") + method, method, extra);
    // Looked up with find because the answer is constant, where operator[] on an absent key is
    // undefined. An unexpected success then fails with its dump printed.
    const auto error = answer.find("error");
    ASSERT_TRUE(answer["ok"] == false && error != answer.end() && error->is_object())
        << method << ": " << answer.dump();
    EXPECT_EQ(error->value("code", ""), "kiv.recipe_draft.store_failed") << method << ": " << answer.dump();
    EXPECT_EQ(error->value("category", ""), "internal") << method;
    // The whole answer is searched, so the test does not fix which member carries the reason. The
    // dump escapes quotes and backslashes, so the library's path must contain neither.
    EXPECT_NE(answer.dump().find("the library file " + library.string() + " was replaced or removed while in use"),
              std::string::npos)
        << method << ": " << answer.dump();
  }
  provider.finish();
}

}  // namespace recipe_draft_routes_test
