// "library.list" and "library.productFiles" through the built binary, over
// the fixture library in the data root (its folder is the managed root).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "support/library_view_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace library_routes_test {

namespace fs = std::filesystem;
namespace db_fixture = kiv::zov_store::library_db_fixture;
namespace fixture = kiv::test_support::library_view_fixture;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;

// Builds the tail of a request as raw JSON text. The leading comma lets it continue an object
// already begun, and `params` goes in unquoted, so it must be valid JSON itself: `with("query",
// "{}")` gives `,"kind":"query","params":{}`.
std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

TEST(LibraryRoutes, ListThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value listed = provider.call("l1", "library.list", with("query", R"({"schemaVersion":"0.3","sort":"title_asc","limit":3})"));
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  // The total counts the whole library and not the page: 7 entries match while the limit of 3 cuts
  // the items to three.
  EXPECT_EQ(listed["value"]["total"], 7);
  EXPECT_EQ(listed["value"]["limit"], 3);
  ASSERT_EQ(listed["value"]["items"].size(), 3u);
  EXPECT_EQ(listed["value"]["items"][0]["product"]["productId"], "booth:100");
  EXPECT_EQ(listed["value"]["items"][0]["storage"]["state"], "present");
  // A listing mixes rows of two shapes, so this row is identified through `entry` where the one
  // before it was identified through `product`. An unreadable entry keeps its place in the title
  // order and is not dropped.
  EXPECT_EQ(listed["value"]["items"][1]["entry"]["warehouseItemId"], "whi-c");
  EXPECT_EQ(listed["value"]["items"][1]["storage"]["state"], "unreadable");

  const Value refused = provider.call("l2", "library.list", with("query", R"({"schemaVersion":"0.1","sort":"title_asc"})"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "kiv.library.invalid_params");
  EXPECT_EQ(refused["error"]["messageKey"], "errors.library.downloadFailed");
  EXPECT_EQ(refused["error"]["category"], "validation");
  // Without any `params` member the answer is the same refusal as for a schema version the method
  // does not take.
  const Value no_params = provider.call("l3", "library.list", R"(,"kind":"query")");
  EXPECT_EQ(no_params["error"]["code"], "kiv.library.invalid_params");
  const Value command = provider.call("l4", "library.list", with("command", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(command["error"]["code"], "kiv.library.invalid_params");
  provider.finish();
}

// A local entry of 1,500 files, every other one on disk, through the
// binary: its row's copies are read in runs across the library's
// connections and examined on several threads. The next call answers the
// same from what the first one kept, and a call after a commit to the
// library reads it again.
TEST(LibraryRoutes, AnEntryOfManyFilesThroughTheBinary) {
  LibraryMachine machine;
  // The count is even so that the files on disk and the missing ones come to 750 each, which the
  // `kFiles / 2` checks below rely on.
  constexpr int kFiles = 1500;
  const fs::path folder = machine.data_root / "whi-many";
  fs::create_directories(folder);
  {
    // The block ends this connection before the provider starts, so the rows are committed and the
    // library file is released by then.
    auto raw = db_fixture::raw_connection(machine.data_root / "library.sqlite3");
    // One batch, in order: the entry, one artifact, then its copies. The recursive part counts `i`
    // from 1 and stops at 1500, because a further row needs `i < 1500`. Row 7 becomes `cpy-many-7`
    // with the path `part7.zip`. All copies share one digest, whose recorded size of 2 matches the
    // two bytes written to disk below.
    const std::string sql =
        "INSERT INTO warehouse_items(warehouse_item_id, display_name, folder_name, kind, created_at) VALUES "
        "('whi-many','Many Files','whi-many','imported_material','2024-04-01T00:00:00.000Z');"
        "INSERT INTO local_artifacts(artifact_sha256, size_bytes, inspection_state, first_seen_at) VALUES ('" +
        fixture::fixture_sha('b') + "',2,'admitted','t');"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kFiles) + ") "
        "INSERT INTO artifact_copies(copy_id, artifact_sha256, warehouse_item_id, relative_path, stored_path, role, "
        "created_at) SELECT 'cpy-many-' || i, '" + fixture::fixture_sha('b') + "', 'whi-many', 'part' || i || '.zip', '" +
        folder.string() + "/part' || i || '.zip', 'original', '2024-04-01T00:00:00.000Z' FROM n;";
    ASSERT_TRUE(raw.execute_batch(sql.c_str()));
  }
  // Steps over the odd numbers 1, 3, ... 1499, which makes 750 files. The even numbered copies
  // have a row in the library but no file, so they must be counted as missing.
  for (int i = 1; i <= kFiles; i += 2) {
    kiv::test_support::write_text(folder / ("part" + std::to_string(i) + ".zip"), "xx");
  }
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // The limit of 50 is above the 8 rows the library now has, so the new entry is on the page
  // wherever its title sorts.
  const std::string query = with("query", R"({"schemaVersion":"0.3","sort":"title_asc","limit":50})");
  // Finds the row by kind and id, so the checks don't depend on its position. It returns a copy
  // that stays valid apart from the listing. When no row matches, the failure is recorded and a
  // null value is returned, and the dump is cut because a listing with 1,500 copies is very long.
  auto many_row = [&](const Value& listed) {
    for (const Value& row : listed["value"]["items"]) {
      if (row["kind"] == "local" && row["entry"]["warehouseItemId"] == "whi-many") return row;
    }
    ADD_FAILURE() << listed.dump().substr(0, 2000);
    return Value();
  };

  const Value first = provider.call("m1", "library.list", query);
  ASSERT_EQ(first["ok"], true) << first.dump().substr(0, 2000);
  // The fixture's 7 entries and the one added above.
  EXPECT_EQ(first["value"]["total"], 8);
  const Value row = many_row(first);
  EXPECT_EQ(row["storage"]["storedCopies"], kFiles);
  EXPECT_EQ(row["storage"]["presentCopies"], kFiles / 2);
  EXPECT_EQ(row["storage"]["missingCopies"], kFiles / 2);
  // The limit applies to rows and not to the copies inside one: a page of at most 50 rows still
  // carries all 1,500 copy ids here.
  ASSERT_EQ(row["copyIds"].size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(row["entry"]["artifacts"].size(), static_cast<std::size_t>(kFiles));

  const Value again = provider.call("m2", "library.list", query);
  // Compares the whole value, so the order of rows and of copies must repeat too, not just the
  // counts.
  EXPECT_EQ(again["value"], first["value"]);

  {
    auto raw = db_fixture::raw_connection(machine.data_root / "library.sqlite3");
    // Commits from another connection while the provider is running. Copy 1 has a file and copy 2
    // has none, so each of the two counts drops by exactly one: 1498 stored, 749 present, 749
    // missing. Only the rows go; `part1.zip` stays on disk and must no longer be counted. An
    // answer kept from the earlier calls would still say 1500.
    ASSERT_TRUE(raw.execute_batch("DELETE FROM artifact_copies WHERE copy_id IN ('cpy-many-1','cpy-many-2');"));
  }
  const Value after = provider.call("m3", "library.list", query);
  ASSERT_EQ(after["ok"], true) << after.dump().substr(0, 2000);
  const Value fewer = many_row(after);
  EXPECT_EQ(fewer["storage"]["storedCopies"], kFiles - 2);
  EXPECT_EQ(fewer["storage"]["presentCopies"], kFiles / 2 - 1);
  EXPECT_EQ(fewer["storage"]["missingCopies"], kFiles / 2 - 1);
  EXPECT_EQ(fewer["copyIds"].size(), static_cast<std::size_t>(kFiles - 2));
  provider.finish();
}

TEST(LibraryRoutes, ProductFilesThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value files = provider.call("p1", "library.productFiles",
                                    with("query", R"({"schemaVersion":"0.1","productId":"booth:200"})"));
  ASSERT_EQ(files["ok"], true) << files.dump();
  // Compares the written text, which also fixes the order of the members and rules out extra ones.
  // The downloadable and its managed copy have different file names, `beta.zip` and
  // `beta.unitypackage`, and are tied together by the copy id.
  EXPECT_EQ(kiv::json::write_compact(files["value"]),
            R"({"schemaVersion":"0.1","productId":"booth:200","items":[{"downloadableId":21,"fileName":"beta.zip",)"
            R"("managedCopyId":"cpy-b1","copies":[{"copyId":"cpy-b1","entryId":"whi-b","fileName":"beta.unitypackage",)"
            R"("artifactSha256":")" + fixture::fixture_sha('3') + R"(","presence":"changed"}]}]})");
  // A product the library does not hold is an error, not an empty `items` list.
  const Value unknown = provider.call("p2", "library.productFiles",
                                      with("query", R"({"schemaVersion":"0.1","productId":"booth:9"})"));
  EXPECT_EQ(unknown["error"]["code"], "kiv.library.product_not_found");
  EXPECT_EQ(unknown["error"]["category"], "validation");
  // Same parameters as the first call, so the kind alone causes the refusal.
  const Value command = provider.call("p3", "library.productFiles",
                                      with("command", R"({"schemaVersion":"0.1","productId":"booth:200"})"));
  EXPECT_EQ(command["error"]["code"], "kiv.library.invalid_params");
  provider.finish();
}

// The removal family through the binary: a preview of one managed copy, its
// confirmation as a task, the status it leaves, and the answers of the
// checks in front of the removal dispatcher; the library file's schema is
// left as it was.
TEST(LibraryRoutes, RemovalThroughTheBinary) {
  LibraryMachine machine;
  // The library file belongs to the component that creates and migrates it.
  const auto schema = [&] {
    auto raw = db_fixture::raw_connection(machine.data_root / "library.sqlite3");
    return db_fixture::file_schema(raw);
  };
  const auto schema_before = schema();
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // A bare member without braces, spliced into the preview and removal requests so that they all
  // name the same target.
  const std::string target = R"("target":{"kind":"product","id":"booth:100"})";
  const Value preview = provider.call(
      "r1", "library.removalPreview",
      with("query", R"({"schemaVersion":"0.1",)" + target + R"(,"copyIds":["cpy-a1"]})"));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["value"]["files"].size(), 1u);
  EXPECT_EQ(preview["value"]["files"][0]["copyId"], "cpy-a1");
  // With the library the production service runs too: the impact covers the
  // recipe drafts and the saved recipes.
  EXPECT_EQ(preview["value"]["referenceCoverage"], "drafts_and_recipes");
  // Ties the confirmation to this preview: the removal below sends the value back exactly as it
  // was returned.
  const std::string hash = preview["value"]["previewHash"];

  const Value as_command = provider.call(
      "r2", "library.removalPreview", with("command", R"({"schemaVersion":"0.1",)" + target + "}"));
  EXPECT_EQ(as_command["error"]["code"], "kiv.library.invalid_params");
  EXPECT_EQ(as_command["error"]["messageKey"], "errors.library.removalFailed");
  // The hash has the right form but is not the preview's, so the request gets as far as the
  // comparison and ends as a conflict instead of invalid parameters.
  const Value stale = provider.call(
      "r3", "library.removeFiles",
      with("command", R"({"schemaVersion":"0.1","removalId":"library-removal-e2e",)" + target +
                          R"(,"copyIds":["cpy-a1"],"previewHash":"sha256:)" + std::string(64, '0') + R"("})"));
  EXPECT_EQ(stale["error"]["code"], "kiv.library.preview_changed");
  EXPECT_EQ(stale["error"]["category"], "conflict");

  // Reuses the removal id of the refused request, which therefore must not have been used up by
  // it.
  const Value accepted = provider.call(
      "r4", "library.removeFiles",
      with("command", R"({"schemaVersion":"0.1","removalId":"library-removal-e2e",)" + target +
                          R"(,"copyIds":["cpy-a1"],"previewHash":")" + hash + R"("})"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"];
  // The removal runs as a task after the call has been answered, so the status may be read only
  // once this event has arrived. The task completes even when the removal itself ends as failed.
  provider.events_until("task.completed", task_id);
  const Value shown = provider.call(
      "r5", "library.removalStatus",
      with("query", R"({"schemaVersion":"0.1","removalId":"library-removal-e2e"})"));
  ASSERT_EQ(shown["ok"], true) << shown.dump();
  EXPECT_EQ(shown["value"]["taskId"], task_id);
  ASSERT_EQ(shown["value"]["files"].size(), 1u);
  // The fixture's file holds other bytes than its recorded digest: the task
  // reports it changed and leaves it in place.
  EXPECT_EQ(shown["value"]["state"], "failed") << shown.dump();
  EXPECT_EQ(shown["value"]["files"][0]["phase"], "failed") << shown.dump();
  EXPECT_EQ(shown["value"]["files"][0]["errorCode"], "file_changed") << shown.dump();
  provider.finish();
  // Compared after the provider has finished, so that anything it did to the file up to its end is
  // included.
  EXPECT_EQ(schema(), schema_before);
}

}  // namespace library_routes_test
