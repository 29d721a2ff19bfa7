// The stored recipe document store: revisions, listing order, concurrent saves.
#include "orchestrator/plan_stores/recipe_document_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

namespace recipe_document_store_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;
namespace orch = kiv::orchestrator;

// Gives the store a clock that moves on one second per call, starting at 00:00:00, so saved times
// are predictable: the first save gets second "00", the second "01". The counter is shared through
// a pointer because an atomic cannot be copied while the clock callable may be, and it is atomic
// because the concurrent test saves from several threads. Seconds stay valid up to 60 calls.
orch::StoredRecipeStore make_store(const fs::path& folder) {
  auto tick = std::make_shared<std::atomic<int>>(0);
  return orch::StoredRecipeStore{folder, [tick] {
                                   const int n = (*tick)++;
                                   return "2026-01-01T00:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".000Z";
                                 }};
}

std::string error_text(const orch::StoredRecipeStoreError& error) { return error.to_string(); }

TEST(RecipeDocumentStore, RevisionsOfSaveAndDelete) {
  TempDir dir;
  const auto store = make_store(dir.path() / "recipes");
  // The folder does not exist yet. Reading and listing both succeed with nothing in them instead
  // of reporting an error.
  EXPECT_FALSE(orch::read_stored_recipe_document(store, "r1").value().has_value());
  EXPECT_TRUE(orch::list_stored_recipe_documents(store).value().empty());

  // Base revision 0 stands for "not stored yet". A save must name the revision it builds on, and a
  // successful one stores that number plus one.
  auto first = orch::save_stored_recipe_document(store, "r1", Value{{"title", "One"}}, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(read_text(dir.path() / "recipes" / "r1.json"),
            "{\n  \"recipe\": {\n    \"title\": \"One\"\n  },\n  \"revision\": 1,\n  \"updatedAt\": "
            "\"2026-01-01T00:00:00.000Z\"\n}");
  auto stale = orch::save_stored_recipe_document(store, "r1", Value::object(), 0);
  ASSERT_FALSE(stale);
  EXPECT_EQ(error_text(stale.error()), "revision conflict: stored revision is 1");
  ASSERT_TRUE(orch::save_stored_recipe_document(store, "r1", Value::object(), 1));
  EXPECT_EQ(orch::read_stored_recipe_document(store, "r1").value()->revision, 2u);

  // An id that was never stored counts as revision 0, so deleting it with base 1 is a conflict and
  // not a "not found".
  EXPECT_EQ(error_text(orch::delete_stored_recipe_document(store, "none", 1).error()),
            "revision conflict: stored revision is 0");
  EXPECT_EQ(error_text(orch::delete_stored_recipe_document(store, "r1", 1).error()),
            "revision conflict: stored revision is 2");
  EXPECT_TRUE(orch::delete_stored_recipe_document(store, "r1", 2));
  EXPECT_FALSE(orch::read_stored_recipe_document(store, "r1").value().has_value());

  // One character over the limit, an empty id and an id with a dot, which would blur the line
  // between the id and the file extension.
  for (const std::string& bad : {std::string(129, 'r'), std::string(), std::string("a.b")}) {
    EXPECT_EQ(error_text(orch::read_stored_recipe_document(store, bad).error()), "invalid recipe id");
  }
}

TEST(RecipeDocumentStore, ListingNewestFirstAndFailures) {
  TempDir dir;
  const auto store = make_store(dir.path());
  ASSERT_TRUE(orch::save_stored_recipe_document(store, "old", Value{{"title", "Old"}}, 0));
  // A recipe that is not an object has no title to read, so its listing entry carries an empty
  // one.
  ASSERT_TRUE(orch::save_stored_recipe_document(store, "new", Value::array(), 0));
  // Neither the temporary file nor the text file may show up in the listing or make it fail.
  write_text(dir.path() / ".new.tmp", "x");
  write_text(dir.path() / "notes.txt", "x");
  auto listed = orch::list_stored_recipe_documents(store);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0], (orch::StoredRecipeEntry{"new", "", "2026-01-01T00:00:01.000Z", 1}));
  EXPECT_EQ((*listed)[1], (orch::StoredRecipeEntry{"old", "Old", "2026-01-01T00:00:00.000Z", 1}));

  // This name has the right extension but leaves an empty id, and that fails the whole listing,
  // not just the one entry.
  write_text(dir.path() / ".json", "{}");
  EXPECT_EQ(error_text(orch::list_stored_recipe_documents(store).error()), "invalid recipe id");
  // Removed so that the last listing below fails because of the trailing text and not because of
  // this name.
  fs::remove(dir.path() / ".json");
  write_text(dir.path() / "trail.json",
             R"({"recipe":{},"revision":1,"updatedAt":"t"} x)");
  auto trailing = orch::read_stored_recipe_document(store, "trail");
  ASSERT_FALSE(trailing);
  EXPECT_TRUE(error_text(trailing.error()).starts_with("recipe store io: ")) << error_text(trailing.error());
  EXPECT_FALSE(orch::list_stored_recipe_documents(store));
}

TEST(RecipeDocumentStore, ConcurrentSavesOfOneIdNeverMix) {
  TempDir dir;
  const auto store = make_store(dir.path());
  ASSERT_TRUE(orch::save_stored_recipe_document(store, "r", Value::object(), 0));
  // Every thread saves a large document at base revision 1: exactly one wins,
  // the others see the conflict, and the stored file is one whole document.
  constexpr int kThreads = 8;
  std::atomic<int> wins{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop variable changes while threads run.
    // The rest is captured by reference, which holds because all threads are joined before those
    // variables go away.
    threads.emplace_back([&, t] {
      Value recipe = Value::object();
      // Each thread fills its payload with a single letter of its own, 'a' for thread 0 up to 'h'
      // for thread 7. A file put together from two writes would then hold two different letters.
      recipe["payload"] = std::string(200000, static_cast<char>('a' + t));
      auto saved = orch::save_stored_recipe_document(store, "r", recipe, 1);
      (saved ? wins : conflicts)++;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wins.load(), 1);
  EXPECT_EQ(conflicts.load(), kThreads - 1);
  auto stored = orch::read_stored_recipe_document(store, "r");
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->revision, 2u);
  const std::string payload = (*stored)->recipe["payload"].get<std::string>();
  // Whichever thread won, its whole payload has to consist of the first letter and have the full
  // length.
  EXPECT_EQ(payload, std::string(200000, payload.front()));
}

}  // namespace recipe_document_store_test
