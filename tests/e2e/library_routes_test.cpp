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

std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

TEST(LibraryRoutes, ListThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value listed = provider.call("l1", "library.list", with("query", R"({"schemaVersion":"0.3","sort":"title_asc","limit":3})"));
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["total"], 7);
  EXPECT_EQ(listed["value"]["limit"], 3);
  ASSERT_EQ(listed["value"]["items"].size(), 3u);
  EXPECT_EQ(listed["value"]["items"][0]["product"]["productId"], "booth:100");
  EXPECT_EQ(listed["value"]["items"][0]["storage"]["state"], "present");
  EXPECT_EQ(listed["value"]["items"][1]["entry"]["warehouseItemId"], "whi-c");
  EXPECT_EQ(listed["value"]["items"][1]["storage"]["state"], "unreadable");

  const Value refused = provider.call("l2", "library.list", with("query", R"({"schemaVersion":"0.1","sort":"title_asc"})"));
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"]["code"], "kiv.library.invalid_params");
  EXPECT_EQ(refused["error"]["messageKey"], "errors.library.downloadFailed");
  EXPECT_EQ(refused["error"]["category"], "validation");
  const Value no_params = provider.call("l3", "library.list", R"(,"kind":"query")");
  EXPECT_EQ(no_params["error"]["code"], "kiv.library.invalid_params");
  const Value command = provider.call("l4", "library.list", with("command", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(command["error"]["code"], "kiv.library.invalid_params");
  provider.finish();
}

TEST(LibraryRoutes, ProductFilesThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value files = provider.call("p1", "library.productFiles",
                                    with("query", R"({"schemaVersion":"0.1","productId":"booth:200"})"));
  ASSERT_EQ(files["ok"], true) << files.dump();
  EXPECT_EQ(kiv::json::write_compact(files["value"]),
            R"({"schemaVersion":"0.1","productId":"booth:200","items":[{"downloadableId":21,"fileName":"beta.zip",)"
            R"("managedCopyId":"cpy-b1","copies":[{"copyId":"cpy-b1","entryId":"whi-b","fileName":"beta.unitypackage",)"
            R"("artifactSha256":")" + fixture::fixture_sha('3') + R"(","presence":"changed"}]}]})");
  const Value unknown = provider.call("p2", "library.productFiles",
                                      with("query", R"({"schemaVersion":"0.1","productId":"booth:9"})"));
  EXPECT_EQ(unknown["error"]["code"], "kiv.library.product_not_found");
  EXPECT_EQ(unknown["error"]["category"], "validation");
  const Value command = provider.call("p3", "library.productFiles",
                                      with("command", R"({"schemaVersion":"0.1","productId":"booth:200"})"));
  EXPECT_EQ(command["error"]["code"], "kiv.library.invalid_params");
  provider.finish();
}

// The removal family through the binary: a preview of one managed copy, its
// confirmation as a task, the status it leaves, and the answers of the
// checks in front of the removal dispatcher.
TEST(LibraryRoutes, RemovalThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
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
  const std::string hash = preview["value"]["previewHash"];

  const Value as_command = provider.call(
      "r2", "library.removalPreview", with("command", R"({"schemaVersion":"0.1",)" + target + "}"));
  EXPECT_EQ(as_command["error"]["code"], "kiv.library.invalid_params");
  EXPECT_EQ(as_command["error"]["messageKey"], "errors.library.removalFailed");
  const Value stale = provider.call(
      "r3", "library.removeFiles",
      with("command", R"({"schemaVersion":"0.1","removalId":"library-removal-e2e",)" + target +
                          R"(,"copyIds":["cpy-a1"],"previewHash":"sha256:)" + std::string(64, '0') + R"("})"));
  EXPECT_EQ(stale["error"]["code"], "kiv.library.preview_changed");
  EXPECT_EQ(stale["error"]["category"], "conflict");

  const Value accepted = provider.call(
      "r4", "library.removeFiles",
      with("command", R"({"schemaVersion":"0.1","removalId":"library-removal-e2e",)" + target +
                          R"(,"copyIds":["cpy-a1"],"previewHash":")" + hash + R"("})"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  const std::string task_id = accepted["value"]["taskId"];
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
}

}  // namespace library_routes_test
