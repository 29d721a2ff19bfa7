// Saved Recipes of a line: loading one with its checks, saving a finished
// line as a new Recipe (refusals in order, nothing stored before the
// origin record, the existing Recipe kept), the marketplace product ids of
// its materials, the origin record across a rename whose write fails, and
// the work-project-gone test.
#include "orchestrator/yox_production/recipes/line_recipe_save.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "saved_recipe_fixtures.hpp"
#include "step_frame_fixture.hpp"

namespace line_recipe_save_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using production_service_fixture::detail_of;
using saved_recipe_fixtures::png_bytes;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::write_document;
using saved_recipe_fixtures::write_recipe;
namespace fs = std::filesystem;

// Drives saving, loading and renaming Recipes against a real data folder, with a fake host that
// answers from queues. A test first shapes the stored line, then queues the host's answers, makes
// the call, and checks both the returned error and the files left on disk. The files matter as
// much as the error, because a save writes the origin record before the Recipe document, so a stop
// halfway has a defined result. Error codes are compared without their common prefix, which is cut
// by length and not checked, so the helper expects a code that carries it.
std::string short_code(const AppErrorV1& error) { return error.code.substr(kYoxProductionCodePrefix.size()); }

class LineRecipeSaveTest : public step_frame_fixture::StepFrameTest {
 protected:
  // gtest builds a new fixture object for each test, so each body starts from a line with these
  // package versions and source names. Editing here works because the base class has already
  // stored the line in its own constructor; a SetUp override would run only later.
  LineRecipeSaveTest() {
    edit_line([](ProductionRun& line) {
      line.result["facts"]["packageVersions"] =
          Value::parse(R"({"com.vrchat.avatars":"3.7.0","osmire.dev.modular-avatar":"1.10.0"})");
      for (PreparedSource& source : line.sources) source.name += ".unitypackage";
    });
  }

  fs::path data() const { return service().data_folder(); }
  // Looks only for the file, not at its content, so a half-valid document would count as stored
  // too.
  bool recipe_stored(const std::string& id) const { return fs::exists(data() / kSavedRecipesFolder / (id + ".json")); }
  bool origin_stored(const std::string& id) const { return fs::exists(recipe_origin_file_path(data(), id)); }
  // Writes the text as given, so that a test can also store a choices file the reader must refuse.
  void save_choices(const std::string& json) const { write_text(data() / "recipe-source-choices.json", json); }
};

// Follows one save from the line to its three results: the Recipe document, the origin record and
// the still image. Afterwards it repeats the save under the same id.
TEST_F(LineRecipeSaveTest, SavesAReadyLineWithProductIdsOriginAndStill) {
  // The side view comes first in the list, but only the front view gets a still on disk below. The
  // image expected at the end is therefore the front one, whatever its place in the list.
  edit_line([](ProductionRun& line) {
    line.phase = "ready";
    line.result["facts"]["previews"] = Value::parse(R"([{"view":"side","path":".kiv/previews/a/side.png"},
                                                        {"view":"front","path":".kiv/previews/a/front.png"}])");
  });
  write_text(build_still_image_path(data(), kRun, ".kiv/previews/a/front.png"), png_bytes(64));
  // material-1 (Mika), material-2 (coat), material-3 (hat), in digest order.
  host->material_products.push(std::map<std::string, std::vector<std::string>>{
      {"material-1", {"42", "42"}}, {"material-2", {"8", "7"}}, {"material-3", {"9"}}});
  // The key is a source's bare 64-digit hash. It belongs to the third material, for which the host
  // offers "9", so the expected "555" shows that the user's choice goes before the host's answer.
  save_choices("{\"" + std::string(64, 'd') + "\":\"555\"}");

  // The title has blanks at both ends, and the stored one must be without them.
  auto saved = review_recipe_save(service(), kRun, "recipe-new", "  Winter look ");
  ASSERT_TRUE(saved) << detail_of(saved.error());
  EXPECT_EQ(saved->revision, 1u);
  auto recipe = deserialize_production_recipe(saved->recipe);
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->recipe_id, "recipe-new");
  EXPECT_EQ(recipe->title, "Winter look");
  ASSERT_EQ(recipe->materials.size(), 3u);
  // The candidates are counted as distinct products: "42" twice is one product and is taken, while
  // "8" and "7" are two and leave the id empty instead of picking the first.
  EXPECT_EQ(recipe->materials[0].booth_product_id, std::optional<std::string>("42"));
  EXPECT_EQ(recipe->materials[1].booth_product_id, std::nullopt);
  EXPECT_EQ(recipe->materials[2].booth_product_id, std::optional<std::string>("555"));

  // Reading back through the loader shows that the returned Recipe is what was written, and that a
  // saved Recipe passes the loader's own checks.
  auto loaded = load_saved_recipe(data(), "recipe-new");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->document.recipe, saved->recipe);
  auto origin = read_recipe_origin_json(read_text(recipe_origin_file_path(data(), "recipe-new")));
  ASSERT_TRUE(origin);
  // The digest must be that of the Recipe as finally stored, with its trimmed title and filled
  // product ids. One taken from an earlier state would not match when the origin is looked up
  // later.
  EXPECT_EQ(origin->recipe_digest, compute_recipe_digest(*recipe));
  EXPECT_EQ(read_text(recipe_still_path(data(), "recipe-new")), png_bytes(64));

  // The same id again: refused, the first document kept as it was.
  const std::string first = read_text(data() / kSavedRecipesFolder / "recipe-new.json");
  // A save never replaces an existing Recipe; the byte comparison below would also notice a
  // rewrite that only changed the revision or time.
  auto again = review_recipe_save(service(), kRun, "recipe-new", "Other");
  ASSERT_FALSE(again);
  EXPECT_EQ(short_code(again.error()), "recipe_exists");
  EXPECT_EQ(detail_of(again.error()), "Save a revised Recipe under a new identity.");
  EXPECT_EQ(read_text(data() / kSavedRecipesFolder / "recipe-new.json"), first);
}

TEST_F(LineRecipeSaveTest, RefusalsInOrderStoreNothing) {
  // One refusal: edit changes the line, script queues host answers, and an empty detail means that
  // only the code is compared.
  struct Case {
    std::string name;
    std::function<void(ProductionRun&)> edit;
    std::function<void(kiv::test::FakeWorkProjectHost&)> script;
    std::string code;
    std::string detail;
  };
  // Queues one fingerprint that differs from the one the fake host otherwise gives. A case refused
  // before the project is read leaves it in the queue, so the loop at the end of each case empties
  // the queue; otherwise the next case would see a changed project.
  const auto changed_project = [](kiv::test::FakeWorkProjectHost& h) {
    h.fingerprints.push(std::string("kiv-project-tree-v2:changed"));
  };
  const std::string opaque =
      "This line contains an opaque creator patch. Recipe saving, assembly, material replacement and version replay "
      "cannot reproduce it. Use the retained full restore point or prepare a separate line from original materials "
      "and reapply the patch.";
  const std::string reinspect = "Reinspect current project changes before saving a Recipe.";
  const std::vector<Case> cases = {
      {"opaque patch before the phase",
       [](ProductionRun& l) {
         // This case has several reasons to refuse at once: the phase, the patch flag and a
         // changed project. The expected code is that of the patch, because reinspecting, which
         // the other refusals ask for, would not make the line reproducible.
         l.phase = "failed";
         l.result["facts"]["faceTracking"]["manualReplayRequired"] = true;
       },
       changed_project, "face_tracking_manual_replay", opaque},
      {"phase before the project", [](ProductionRun& l) { l.phase = "assembling"; }, changed_project,
       "inspect_required", reinspect},
      {"changed project", [](ProductionRun&) {}, changed_project, "inspect_required", reinspect},
      {"open project", [](ProductionRun&) {}, nullptr, "project_open", ""},  // held below
      {"scene not verified", [](ProductionRun& l) { l.result["facts"].erase("observedSelection"); }, nullptr,
       "recipe_scene_unverified", "Reinspect a successfully assembled Avatar before saving a Recipe."},
      {"product lookup fails", [](ProductionRun&) {},
       [](kiv::test::FakeWorkProjectHost& h) {
         // A failed lookup must stop the save with the host's own code and text, not go on with
         // empty product ids.
         h.material_products.push_error(kiv::test::FakeWorkProjectHost::error("library_failed", "locked"));
       },
       "library_failed", "locked"},
  };
  // Each case edits a copy of this line, so that one case's changes do not reach the next.
  const ProductionRun original = stored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRun line = original;
    c.edit(line);
    store(line);
    // Without this the project held for the "open project" case would still be open in the cases
    // after it.
    host->held_projects.clear();
    // The held folder is the line's own root, known only here and not in the table. That row has
    // no script, and the test for an empty script below matters because calling an empty
    // std::function throws.
    if (c.code == "project_open") {
      host->held_projects.insert(line.project_root);
    } else if (c.script) {
      c.script(*host);
    }
    auto refused = review_recipe_save(service(), kRun, "recipe-x", "Look");
    ASSERT_FALSE(refused);
    EXPECT_EQ(short_code(refused.error()), c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(refused.error()), c.detail);
    }
    // Both files are checked, since an origin record alone would show that the save had started
    // writing before it refused.
    EXPECT_FALSE(recipe_stored("recipe-x"));
    EXPECT_FALSE(origin_stored("recipe-x"));
    while (!host->fingerprints.empty()) (void)host->fingerprints.next([] { return std::string(); });
  }

  auto unknown = review_recipe_save(service(), "n3-none", "recipe-x", "Look");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(short_code(unknown.error()), "run_not_found");
}

// The line holds a fingerprint in an older form. The save replaces it with the current form and
// stores the line before it finds that the id is taken, so a refused save can still change the
// line.
TEST_F(LineRecipeSaveTest, OlderFingerprintIsUpgradedEvenWhenTheSaveIsRefused) {
  edit_line([](ProductionRun& line) { line.project_fingerprint = "sha256:" + std::string(64, '0'); });
  write_recipe(data(), saved_recipe("taken"), 3);
  auto refused = review_recipe_save(service(), kRun, "taken", "Look");
  ASSERT_FALSE(refused);
  EXPECT_EQ(short_code(refused.error()), "recipe_exists");
  EXPECT_EQ(stored().project_fingerprint, "kiv-project-tree-v2:fake");
  EXPECT_FALSE(origin_stored("taken"));
}

// With the document blocked, the origin record is already there. This fixes the order of the
// writes: an interrupted save may leave an origin without a Recipe, but not a Recipe without its
// origin.
TEST_F(LineRecipeSaveTest, AFailedDocumentWriteLeavesTheOriginRecord) {
  // A folder where the store writes its temporary file blocks the write.
  fs::create_directories(data() / kSavedRecipesFolder / ".recipe-y.tmp");
  auto failed = review_recipe_save(service(), kRun, "recipe-y", "Look");
  ASSERT_FALSE(failed);
  EXPECT_EQ(short_code(failed.error()), "store_failed");
  EXPECT_TRUE(origin_stored("recipe-y"));
  EXPECT_FALSE(recipe_stored("recipe-y"));
}

// The order of choice is the saved choice, then a single distinct candidate, then nothing. An id
// the Recipe had before is not a fallback: "1234" is cleared both by two candidates and by none.
TEST_F(LineRecipeSaveTest, ProductIdTable) {
  struct Case {
    std::string name;
    std::vector<std::string> candidates;
    std::optional<std::string> saved_choice;
    std::optional<std::string> before;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"one candidate", {"42"}, std::nullopt, std::nullopt, "42"},
      {"the same product twice", {"42", "42"}, std::nullopt, std::nullopt, "42"},
      {"two products", {"8", "7"}, std::nullopt, std::nullopt, std::nullopt},
      {"two products clear an older id", {"8", "7"}, std::nullopt, "1234", std::nullopt},
      {"no candidate", {}, std::nullopt, "1234", std::nullopt},
      {"a saved choice wins over one candidate", {"9"}, "555", std::nullopt, "555"},
      {"a saved choice without candidates", {}, "555", std::nullopt, "555"},
  };
  ProductionRun line = stored();
  // The first hash carries its prefix twice, while the choices file names it by the bare 64
  // digits. The cases with a saved choice expect the two to meet.
  line.sources = {{"s1", SourceRole::Avatar, "Mika", "Mika", "sha256:sha256:" + std::string(64, 'a'), {}},
                  {"s2", SourceRole::Outfit, "Coat", "Coat", std::string(64, 'b'), {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductionRecipe recipe = saved_recipe("recipe-ids");
    recipe.materials[0].booth_product_id = c.before;
    host->material_products.push(std::map<std::string, std::vector<std::string>>{{"material-1", c.candidates}});
    // A case without a choice writes an empty object, which overwrites the file left by the case
    // before it.
    save_choices(c.saved_choice ? "{\"" + std::string(64, 'a') + "\":\"" + *c.saved_choice + "\"}" : "{}");
    ASSERT_TRUE(fill_recipe_material_product_ids(service(), line, recipe));
    EXPECT_EQ(recipe.materials[0].booth_product_id, c.expected);
    // Materials without candidates or choices lose their ids.
    EXPECT_EQ(recipe.materials[2].booth_product_id, std::nullopt);
  }

  ProductionRecipe recipe = saved_recipe("recipe-ids");
  // A key that is not a hash makes the whole file invalid; the entry is not skipped, because a
  // dropped choice would silently change the product ids.
  save_choices("{\"ABC\":\"1\"}");
  auto invalid = fill_recipe_material_product_ids(service(), line, recipe);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(short_code(invalid.error()), "recipe_source_choices_invalid");
}

// The cases fail at successive stages: no document, an id of the wrong form, JSON that is not a
// Recipe, a Recipe that breaks a rule, and a valid Recipe whose own id differs from the id asked
// for.
TEST_F(LineRecipeSaveTest, LoadChecks) {
  struct Case {
    std::string id;
    std::optional<Value> stored;  // the document's "recipe" value
    std::string code;
    std::string detail;
  };
  ProductionRecipe untitled = saved_recipe("untitled");
  // An empty title can still be decoded, so this gives recipe_invalid and not the store_failed of
  // an undecodable document.
  untitled.title = "";
  const std::vector<Case> cases = {
      {"missing", std::nullopt, "recipe_missing", "The saved Recipe is no longer available."},
      {"bad id!", std::nullopt, "store_failed", "invalid recipe id"},
      {"not-a-recipe", Value::parse(R"({"recipeId":"not-a-recipe"})"), "store_failed", ""},
      {"untitled", kiv::json::to_value(untitled), "recipe_invalid", ""},
      {"renamed", kiv::json::to_value(saved_recipe("other")), "recipe_invalid", "Recipe identity changed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Writes the value without the checks of a normal save, which is how the broken documents get
    // into the store.
    if (c.stored) write_document(data(), c.id, *c.stored, 1, "2026-01-01T00:00:00.000Z");
    auto loaded = load_saved_recipe(data(), c.id);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(short_code(loaded.error()), c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(detail_of(loaded.error()), c.detail);
    }
  }
  write_recipe(data(), saved_recipe("good"), 7, "2026-02-02T00:00:00.000Z");
  auto good = load_saved_recipe(data(), "good");
  ASSERT_TRUE(good);
  // Revision and time belong to the document around the Recipe, and the loader must hand them on
  // unchanged.
  EXPECT_EQ(good->document.revision, 7u);
  EXPECT_EQ(good->document.updated_at, "2026-02-02T00:00:00.000Z");
  EXPECT_EQ(good->recipe, saved_recipe("good"));
}

TEST_F(LineRecipeSaveTest, ARenameWhoseWriteFailsKeepsThePendingDigest) {
  // An earlier rename stored title "B" but never folded its origin record.
  ProductionRecipe a = saved_recipe("kept");
  a.title = "A";
  ProductionRecipe b = a;
  b.title = "B";
  ProductionRecipe c = a;
  c.title = "C";
  write_recipe(data(), b, 2);
  // The starting state: the record is bound to "A", with "B" pending, while the stored document
  // already has title "B".
  RecipeOrigin origin;
  origin.recipe_digest = compute_recipe_digest(a);
  origin.pending_rename_digest = compute_recipe_digest(b);
  origin.references_observed = true;
  ASSERT_TRUE(write_recipe_origin_record(data(), "kept", origin));

  fs::create_directories(data() / kSavedRecipesFolder / ".kept.tmp");
  // Before writing, the rename folds the pending digest in, as the stored title is "B": the record
  // goes from A with B pending to B with C pending. Keeping A and only replacing the pending
  // digest would leave a record that matches neither side once the write of "C" fails.
  auto failed = rename_stored_recipe(service(), "kept", 2, "C");
  ASSERT_FALSE(failed);
  EXPECT_EQ(short_code(failed.error()), "store_failed");
  auto pending = read_recipe_origin_json(read_text(recipe_origin_file_path(data(), "kept")));
  ASSERT_TRUE(pending);
  // Either outcome of the document write is now covered: B if it failed, C if it succeeded.
  EXPECT_EQ(pending->recipe_digest, compute_recipe_digest(b));
  EXPECT_EQ(pending->pending_rename_digest, std::optional<std::string>(compute_recipe_digest(c)));
  // The Recipe under its stored title still finds its origin.
  EXPECT_TRUE(load_recipe_origin_for_share(data(), b));

  // Without an origin record a rename writes none.
  fs::remove(data() / kSavedRecipesFolder / ".kept.tmp");
  write_recipe(data(), saved_recipe("plain"), 1);
  ASSERT_TRUE(rename_stored_recipe(service(), "plain", 1, "New"));
  EXPECT_FALSE(origin_stored("plain"));
}

TEST_F(LineRecipeSaveTest, ProjectGone) {
  ProductionRun line = stored();
  EXPECT_FALSE(is_line_project_gone(line));
  // Only the folder goes; the same record then gives the other answer, so the test looks at the
  // disk and not at a stored state.
  fs::remove_all(line.project_root);
  EXPECT_TRUE(is_line_project_gone(line));
}

}  // namespace line_recipe_save_test
