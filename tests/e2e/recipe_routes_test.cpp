// The "recipe." methods and the legacy census and migration through the
// built binary: recipe documents saved, read and listed in
// "production-records/recipe-documents" of the data root, a resolve task
// accepted, and a legacy document of that folder counted and migrated into
// a recipe draft.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/serving_provider.hpp"

namespace recipe_routes_e2e_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::LibraryMachine;

// One folder of documents serves the whole test: look-1, saved first, is read, listed and
// resolved, and is counted again by the census further down.
TEST(RecipeRoutes, DocumentsThroughTheBinary) {
  LibraryMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // These requests carry no "kind", which the "recipeDraft." methods refuse to go without.
  const Value saved = provider.call(
      "s1", "recipe.save", R"(,"params":{"recipeDocument":{"recipeId":"look-1","title":"Summer Look"},"baseRevision":0})");
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"]["revision"], 1);
  EXPECT_TRUE(fs::is_regular_file(machine.data_root / "production-records" / "recipe-documents" / "look-1.json"));

  // The document is at revision 1 by now, so a save based on 0 must be refused. The current
  // revision stands directly in the error, where a caller can read it without another request.
  const Value conflict = provider.call(
      "s2", "recipe.save", R"(,"params":{"recipeDocument":{"recipeId":"look-1"},"baseRevision":0})");
  EXPECT_EQ(conflict["error"]["code"], "kiv.recipe.revision_conflict");
  EXPECT_EQ(conflict["error"]["currentRevision"], 1);

  const Value got = provider.call("g1", "recipe.get", R"(,"params":{"recipeId":"look-1"})");
  ASSERT_EQ(got["ok"], true) << got.dump();
  // The refused save had no title, so finding the first one here also shows that the conflict left
  // the stored document alone.
  EXPECT_EQ(got["value"]["recipeDocument"]["title"], "Summer Look");
  // The search text differs from the title in case only and must still match.
  const Value listed = provider.call("l1", "recipe.list", R"(,"params":{"text":"SUMMER"})");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["total"], 1);
  EXPECT_EQ(provider.call("g2", "recipe.get", R"(,"params":{})")["error"]["code"], "kiv.recipe.invalid_params");
  // A method that does not exist is answered with the provider's own code, not with one of the
  // recipe family.
  EXPECT_EQ(provider.call("u1", "recipe.remove", R"(,"params":{})")["error"]["code"], "kiv.provider.unknown_method");

  // Only the acceptance is checked: the answer names the operation and a task id, and the test
  // does not wait for the task to end.
  const Value resolve = provider.call("r1", "recipe.resolve", R"(,"params":{"recipeId":"look-1"})");
  ASSERT_EQ(resolve["ok"], true) << resolve.dump();
  EXPECT_EQ(resolve["value"]["operation"], "recipe.resolve");
  EXPECT_TRUE(resolve["value"]["task"].is_string());

  // A legacy document beside them: counted, then migrated into its draft.
  std::ofstream(machine.data_root / "production-records" / "recipe-documents" / "old-look.json")
      << R"({"recipe":{"formatVersion":"0.3","title":"Old look","assets":[)"
         R"({"id":"a","sourceRef":{"provider":"booth","productId":"100"}}]},)"
         R"("revision":2,"updatedAt":"2024-01-01T00:00:00.000Z"})";
  const Value census = provider.call("c1", "recipeDraft.legacyCensus",
                                     R"(,"kind":"query","params":{"schemaVersion":"0.1"})");
  ASSERT_EQ(census["ok"], true) << census.dump();
  // Two documents lie in the folder, look-1 and old-look, but only the legacy one has the form
  // that the census can parse.
  EXPECT_EQ(census["value"]["totalDocuments"], 2);
  EXPECT_EQ(census["value"]["parseableDocuments"], 1);
  const Value migrated = provider.call("m1", "recipeDraft.migrateLegacy",
                                       R"(,"kind":"command","params":{"schemaVersion":"0.1"})");
  ASSERT_EQ(migrated["ok"], true) << migrated.dump();
  EXPECT_EQ(migrated["value"]["migratedCount"], 1);
  // The items cover the document that was not migrated as well, so the legacy one is expected
  // second, after look-1.
  EXPECT_EQ(migrated["value"]["items"][1]["status"], "created");
  // The legacy document holds no id of its own: the draft's id is "recipe-draft-legacy-" followed
  // by the file's name without its extension, here old-look.
  const Value draft = provider.call(
      "d1", "recipeDraft.get",
      R"(,"kind":"query","params":{"schemaVersion":"0.1","draftId":"recipe-draft-legacy-old-look"})");
  ASSERT_EQ(draft["ok"], true) << draft.dump();
  EXPECT_EQ(draft["value"]["document"]["title"], "Old look");
  provider.finish();
}

// The export reads a project from disk, so the test lays out the two files it needs, the package
// manifest and the editor version, and lists the project in a settings file.
TEST(RecipeRoutes, ProjectDraftExportThroughTheBinary) {
  LibraryMachine machine;
  const fs::path project = machine.dir.path() / "Projects" / "Avatar";
  fs::create_directories(project / "Packages");
  fs::create_directories(project / "ProjectSettings");
  std::ofstream(project / "Packages" / "vpm-manifest.json")
      << R"({"dependencies":{"com.vrchat.avatars":{"version":"3.7.6"}},"locked":{"com.vrchat.avatars":{"version":"3.7.6"}}})";
  std::ofstream(project / "ProjectSettings" / "ProjectVersion.txt") << "m_EditorVersion: 2022.3.22f1\n";
  // The project's path is spliced into the JSON unescaped, so it must hold no quotes or
  // backslashes. The settings file and its variable have to be ready before the provider starts,
  // as the environment is handed over at its start.
  const fs::path settings = machine.dir.path() / "vcc-settings.json";
  std::ofstream(settings) << R"({"userProjects":[")" << project.string() << R"("]})";
  auto env = machine.environment();
  env.push_back("KIV_VCC_SETTINGS=" + settings.string());
  EnvironmentProvider provider(machine.tasks(), env);
  const Value exported = provider.call(
      "e1", "recipe.exportProjectDraft", R"(,"params":{"projectPath":")" + project.string() + R"("})");
  ASSERT_EQ(exported["ok"], true) << exported.dump();
  EXPECT_EQ(exported["value"]["result"]["schemaVersion"], "kiv.recipe-export/v0.1");
  // No file written here gives the project this name; it is the last part of the folder's path.
  EXPECT_EQ(exported["value"]["result"]["origin"]["projectName"], "Avatar");
  // Compared as text, which pins the order of the members as well as their values.
  EXPECT_EQ(kiv::json::write_compact(exported["value"]["result"]["dependencies"]),
            R"([{"packageId":"com.vrchat.avatars","versionConstraint":"3.7.6","lockedVersion":"3.7.6"}])");
  // The trailing slash still leads to the same folder, but the text no longer equals the listed
  // path. The project must then count as unknown, so a caller has to send the path exactly as the
  // settings hold it.
  const Value unknown = provider.call("e2", "recipe.exportProjectDraft",
                                      R"(,"params":{"projectPath":")" + project.string() + R"(/"})");
  EXPECT_EQ(unknown["error"]["code"], "kiv.project.project_not_found");
  provider.finish();
}

}  // namespace recipe_routes_e2e_test
