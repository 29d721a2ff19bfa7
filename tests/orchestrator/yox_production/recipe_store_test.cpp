// The saved-Recipe store: the list and its skip and sort rules, the title
// change and the delete under expected revisions, the bounded image read,
// and the production errors of store failures.
#include "orchestrator/yox_production/recipes/recipe_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe_share/recipe_origins.hpp"
#include "production_service_fixture.hpp"
#include "saved_recipe_fixtures.hpp"
#include "support/file_system_traits.hpp"

namespace recipe_store_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using production_service_fixture::detail_of;
using production_service_fixture::ServiceFixture;
using saved_recipe_fixtures::document_path;
using saved_recipe_fixtures::png_bytes;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::write_document;
using saved_recipe_fixtures::write_recipe;
namespace fs = std::filesystem;

// Puts Recipe documents on disk, runs the store's list, rename, delete and image reads over them,
// and then checks both the returned value and the files left behind. Rename and delete take the
// revision the caller last saw, and a mismatch comes back as a conflict that carries the stored
// revision. Each test works in its own folder, so the disk is the state its steps share and their
// order within a test matters. Many checks compare error codes without their common prefix, which
// this helper cuts off by length; it expects a code that starts with that prefix.
std::string short_code(const AppErrorV1& error) { return error.code.substr(kYoxProductionCodePrefix.size()); }

// Meant for conflict errors: params must be set and hold "currentRevision" as a double. A missing
// key or another type throws and fails the test. A double holds whole numbers up to 2^53-1
// exactly, so comparing with integers is sound.
double current_revision(const AppErrorV1& error) {
  return std::get<double>(error.params->at("currentRevision"));
}

TEST(SavedRecipeList, SkipRulesSummariesAndOrder) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path();
  // Nothing has been saved yet, and that gives an empty list and not an error.
  auto listed = list_saved_recipes(data);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());

  // "b-recipe" is written before "a-recipe" with the same update time, so the expected order of
  // the two cannot come from the order of writing.
  write_recipe(data, saved_recipe("b-recipe"), 3, "2026-01-02T00:00:00.000Z");
  write_recipe(data, saved_recipe("a-recipe"), 1, "2026-01-02T00:00:00.000Z");
  write_recipe(data, saved_recipe("newest"), 2, "2026-02-01T00:00:00.000Z");
  // Passed over: an underscore id, revision 0, a revision beyond 2^53-1, a
  // blank update time, an unreadable document, temporary and other files.
  write_recipe(data, saved_recipe("under_score"), 1);
  write_recipe(data, saved_recipe("rev-zero"), 0);
  // This is 2^53, one above the limit. The "extra" document further down has exactly 2^53-1 and is
  // listed.
  write_recipe(data, saved_recipe("rev-huge"), 9007199254740992ULL);
  write_recipe(data, saved_recipe("blank-time"), 1, "  ");
  write_text(document_path(data, "broken"), "{");
  write_text(data / kSavedRecipesFolder / ".a-recipe.tmp", "{}");
  write_text(data / kSavedRecipesFolder / "notes.JSON", "{}");
  // Listed: an envelope member the format does not define; without a
  // summary: another inner id, a Recipe that does not validate, an array.
  Value extra = {{"recipe", kiv::json::to_value(saved_recipe("extra"))},
                 {"revision", 9007199254740991ULL},
                 {"updatedAt", "2025-01-01T00:00:00.000Z"},
                 {"note", true}};
  write_text(document_path(data, "extra"), kiv::json::write_pretty(extra));
  write_recipe(data, saved_recipe("other-id"), 1, "2024-01-01T00:00:00.000Z");
  // The file name changes while the Recipe inside keeps "other-id". The entry is listed under the
  // file's id, "moved", but without a summary.
  fs::rename(document_path(data, "other-id"), document_path(data, "moved"));
  ProductionRecipe invalid = saved_recipe("invalid");
  invalid.title = "  ";
  write_recipe(data, invalid, 1, "2023-01-01T00:00:00.000Z");
  write_document(data, "plain", Value::array({1, 2}), 1, "2022-01-01T00:00:00.000Z");

  listed = list_saved_recipes(data);
  ASSERT_TRUE(listed);
  std::vector<std::string> order;
  for (const auto& entry : *listed) order.push_back(entry.recipe_id);
  // Newest update time comes first, and equal times are ordered by id, which puts "a-recipe"
  // before "b-recipe". The last four run from 2025 down to 2022.
  EXPECT_EQ(order, (std::vector<std::string>{"newest", "a-recipe", "b-recipe", "extra", "moved", "invalid", "plain"}));

  const SavedRecipeEntry& full = (*listed)[0];
  EXPECT_EQ(full.title, "Winter look");
  EXPECT_EQ(full.revision, 2u);
  EXPECT_EQ(full.avatar_name, "Mika.unitypackage");
  EXPECT_EQ(full.outfit_count, 1u);
  EXPECT_EQ(full.material_count, 3u);
  EXPECT_EQ(full.package_count, 2u);
  EXPECT_EQ(full.booth_product_ids, (std::vector<std::string>{"1234567"}));
  // Index 3 is "extra": the largest permitted revision is read back exactly, and the undefined
  // "note" member did not cost the entry its summary.
  EXPECT_EQ((*listed)[3].revision, 9007199254740991ULL);
  EXPECT_TRUE((*listed)[3].avatar_name);
  // These are "moved", "invalid" and "plain". Their summary members are absent, not empty or zero,
  // so a reader can tell an unreadable Recipe from one without products.
  for (std::size_t i : {4u, 5u, 6u}) {
    SCOPED_TRACE((*listed)[i].recipe_id);
    EXPECT_FALSE((*listed)[i].avatar_name);
    EXPECT_FALSE((*listed)[i].booth_product_ids);
  }
  EXPECT_EQ((*listed)[5].title, "invalid");  // a blank title lists as the id
  EXPECT_EQ((*listed)[6].title, "plain");
}

TEST(SavedRecipeRename, RevisionRulesAndConflicts) {
  ServiceFixture f;
  const fs::path data = f.service->data_folder();
  write_recipe(data, saved_recipe("at-limit"), 9007199254740991ULL);
  write_recipe(data, saved_recipe("seven"), 7);
  struct Case {
    std::string id;
    std::uint64_t expected;
    std::string code;
    std::string detail;
    // Minus one marks a case that is not a conflict. Zero cannot serve for that, because a
    // conflict on a missing Recipe reports revision 0.
    double current = -1;
  };
  // "at-limit" names the right revision and is still refused, since 9007199254740991 plus one
  // would leave the permitted range. "under_score" was never stored, yet it gives params_invalid
  // and not a conflict with 0, so the id is checked before the missing document is reported.
  const std::vector<Case> cases = {
      {"at-limit", 9007199254740991ULL, "params_invalid", "This Recipe cannot increment its revision safely."},
      {"seven", 0, "params_invalid", "Expected a Recipe identity and a positive safe revision."},
      {"seven", 9007199254740992ULL, "params_invalid", "Expected a Recipe identity and a positive safe revision."},
      {"under_score", 1, "params_invalid", "Expected a Recipe identity and a positive safe revision."},
      {std::string(101, 'a'), 1, "params_invalid", "Expected a Recipe identity and a positive safe revision."},
      {"missing", 1, "recipe_revision_conflict",
       "The saved Recipe changed. Read its current revision before trying again.", 0},
      {"seven", 6, "recipe_revision_conflict",
       "The saved Recipe changed. Read its current revision before trying again.", 7},
  };
  // The stored documents stay as they were through the loop, because each case is refused; the
  // last one relies on "seven" still having revision 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.expected));
    auto renamed = rename_stored_recipe(*f.service, c.id, c.expected, "New");
    ASSERT_FALSE(renamed);
    EXPECT_EQ(short_code(renamed.error()), c.code);
    EXPECT_EQ(detail_of(renamed.error()), c.detail);
    if (c.current >= 0) {
      EXPECT_EQ(renamed.error().category, ErrorCategory::Conflict);
      EXPECT_EQ(current_revision(renamed.error()), c.current);
    }
  }
  // The same refusals for a delete.
  auto deleted = delete_stored_recipe(*f.service, "seven", 6);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(current_revision(deleted.error()), 7);
  // As with a rename, a missing Recipe is a conflict with current revision 0, not a silent
  // success.
  deleted = delete_stored_recipe(*f.service, "missing", 3);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(current_revision(deleted.error()), 0);
}

TEST(SavedRecipeRename, ChangesOnlyTheTitleAndFollowsTheOrigin) {
  ServiceFixture f;
  const fs::path data = f.service->data_folder();
  const ProductionRecipe recipe = saved_recipe("kept");
  // The raw JSON is kept beside the typed Recipe, because members the type does not know would be
  // lost in a round trip through it.
  Value stored = kiv::json::to_value(recipe);
  // Written in a form the Recipe writer would not produce: kept as stored.
  stored["outfits"][0]["saved"] = true;
  // The two names are deliberately out of alphabetical order, so a rename that rewrote or sorted
  // the packages would fail the comparison below.
  stored["packages"] = {{"osmire.dev.modular-avatar", "1.10.0"}, {"com.vrchat.avatars", "3.7.0"}};
  write_document(data, "kept", stored, 4, "2020-01-01T00:00:00.000Z");
  RecipeOrigin origin;
  // The origin record starts out tied to the digest of the Recipe under its old title; the rename
  // has to move it along.
  origin.recipe_digest = compute_recipe_digest(recipe);
  origin.references_observed = true;
  ASSERT_TRUE(write_recipe_origin_record(data, "kept", origin));

  auto renamed = rename_stored_recipe(*f.service, "kept", 4, "Summer look");
  ASSERT_TRUE(renamed) << detail_of(renamed.error());
  EXPECT_EQ(renamed->revision, 5u);
  // A fixed time can match here because the rename takes it from the fixture's clock and not from
  // the current time.
  EXPECT_EQ(renamed->updated_at, "2023-11-14T22:13:20.123Z");
  Value expected = stored;
  expected["title"] = "Summer look";
  EXPECT_EQ(renamed->recipe, expected);  // member order kept too
  // Reading the document again shows that the change reached the disk and not just the returned
  // value.
  auto reread = read_stored_recipe_document(saved_recipe_store(data), "kept");
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ((*reread)->recipe, expected);

  ProductionRecipe retitled = recipe;
  retitled.title = "Summer look";
  auto origin_now = read_recipe_origin_json(read_text(recipe_origin_file_path(data, "kept")));
  ASSERT_TRUE(origin_now);
  // The digest must be that of the retitled Recipe, or the origin record would no longer belong to
  // the stored document. The pending digest must be gone once the rename is complete.
  EXPECT_EQ(origin_now->recipe_digest, compute_recipe_digest(retitled));
  EXPECT_FALSE(origin_now->pending_rename_digest);

  // The same title again is still a change.
  renamed = rename_stored_recipe(*f.service, "kept", 5, "Summer look");
  ASSERT_TRUE(renamed);
  // The revision goes from 5 to 6 though the title is equal, so a caller still holding revision 5
  // would now get a conflict.
  EXPECT_EQ(renamed->revision, 6u);

  // The validator owns the title rules.
  renamed = rename_stored_recipe(*f.service, "kept", 6, " ");
  // Revision 6 is current, so this refusal is about the blank title and not about the revision.
  ASSERT_FALSE(renamed);
  EXPECT_EQ(short_code(renamed.error()), "recipe_invalid");

  // A stored inner id that differs is refused; the array form is left alone.
  write_recipe(data, saved_recipe("inner"), 1);
  // The document is now found as "outer" while the Recipe inside still says "inner", and a rename
  // must not save over that difference.
  fs::rename(document_path(data, "inner"), document_path(data, "outer"));
  renamed = rename_stored_recipe(*f.service, "outer", 1, "X");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(detail_of(renamed.error()), "Recipe identity changed.");

  // The Recipe's values are stored by position without their names. An array has no "title" member
  // to replace, so the rename fails.
  Value positional = Value::array();
  const Value object_form = kiv::json::to_value(saved_recipe("array"));
  for (const auto& member : object_form.items()) positional.push_back(member.value());
  write_document(data, "array", positional, 2, "2020-01-01T00:00:00.000Z");
  const std::string before = read_text(document_path(data, "array"));
  renamed = rename_stored_recipe(*f.service, "array", 2, "X");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(short_code(renamed.error()), "store_failed");
  // Comparing the file's full text shows that the failed rename did not rewrite it, not even in
  // another layout.
  EXPECT_EQ(read_text(document_path(data, "array")), before);
}

TEST(SavedRecipeDelete, LineReferencesAndTheStill) {
  ServiceFixture f;
  const fs::path data = f.service->data_folder();
  write_recipe(data, saved_recipe("used"), 2);
  const fs::path still = recipe_still_path(data, "used");
  write_text(still, png_bytes(16));

  // A saved line that names the Recipe blocks its deletion. The text file next to it is no line
  // record: it is still there when the delete finally succeeds.
  ProductionRun line = f.line("n3-0001");
  line.recipe_id = "used";
  ASSERT_TRUE(save_production_run(*f.service, line));
  write_text(f.service->runs_folder() / "notes.txt", "not a line");
  auto deleted = delete_stored_recipe(*f.service, "used", 2);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(short_code(deleted.error()), "recipe_in_use");
  // A refused delete must leave both the document and its still in place.
  EXPECT_TRUE(fs::exists(still));
  EXPECT_TRUE(fs::exists(document_path(data, "used")));

  line.recipe_id = "another";
  ASSERT_TRUE(save_production_run(*f.service, line));
  // The readable line no longer refers to "used", but this record cannot be read and might. The
  // delete is refused instead of assuming there is no reference.
  write_text(f.service->runs_folder() / "bad_line.json", "{}");
  deleted = delete_stored_recipe(*f.service, "used", 2);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(short_code(deleted.error()), "recipe_references_unreadable");
  EXPECT_EQ(detail_of(deleted.error()), "A line record cannot be checked for Recipe references.");

  fs::remove(f.service->runs_folder() / "bad_line.json");
  // With the unreadable record gone and the line naming another Recipe, the same call at the same
  // revision succeeds, so the earlier refusals did not change the stored revision.
  ASSERT_TRUE(delete_stored_recipe(*f.service, "used", 2));
  EXPECT_FALSE(fs::exists(still));
  EXPECT_FALSE(fs::exists(document_path(data, "used")));
  // An empty folder also rules out a still that was moved aside under another name and left there.
  EXPECT_TRUE(fs::is_empty(data / kRecipeStillsFolder));

  // Without a still and without a "runs" folder.
  ServiceFixture bare;
  write_recipe(bare.service->data_folder(), saved_recipe("alone"), 1);
  auto alone = delete_stored_recipe(*bare.service, "alone", 1);
  EXPECT_TRUE(alone) << (alone ? "" : short_code(alone.error()) + ": " + detail_of(alone.error()));
}

TEST(SavedRecipeDelete, AFailedDocumentDeleteKeepsTheStill) {
  kiv::test_support::TempDir dir;
  const fs::path still = dir.path() / "r.png";
  write_text(still, png_bytes(9));
  // The callback plays the document delete. The still is moved aside before it runs, and an error
  // from it must both reach the caller and bring the image back.
  auto failed = remove_recipe_still_with_document(still, [&]() -> kiv::Result<void, AppErrorV1> {
    EXPECT_FALSE(fs::exists(still));  // moved aside while the document goes
    return kiv::Err(new_yox_production_error("store_failed", "disk"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(detail_of(failed.error()), "disk");
  // The original bytes are back under the original name, and the check below shows that the
  // ".deleting" name is free again.
  EXPECT_EQ(read_text(still), png_bytes(9));
  EXPECT_FALSE(fs::exists(dir.path() / "r.deleting"));
}

TEST(RecipeImage, BoundedPngReads) {
  kiv::test_support::TempDir dir;
  const fs::path p = dir.path() / "i.png";
  auto missing = read_bounded_recipe_image_png(p);
  // A file that does not exist is a success without an image, unlike a file that exists but is
  // refused.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);

  struct Case {
    std::string name;
    std::string bytes;
    bool accepted;
  };
  // The limit of 655360 bytes is inclusive. Eight bytes are enough, since the PNG signature is
  // that long, so acceptance does not prove a complete picture; seven cannot hold it. The JPEG
  // text needs its explicit length of 12, because without it the string would end at the first
  // zero byte, after four bytes.
  const std::vector<Case> cases = {
      {"exact limit", png_bytes(655360), true},
      {"signature only", png_bytes(8), true},
      {"one byte over", png_bytes(655361), false},
      {"seven bytes", png_bytes(7), false},
      {"jpeg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file, so the reads must see the current content.
    write_text(p, c.bytes);
    auto read = read_bounded_recipe_image_png(p);
    if (c.accepted) {
      ASSERT_TRUE(read);
      ASSERT_TRUE(*read);
      EXPECT_EQ(**read, c.bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(short_code(read.error()), "recipe_image_invalid");
      EXPECT_EQ(detail_of(read.error()), "The Recipe image is not a bounded PNG file.");
    }
  }
  write_text(p, png_bytes(100));
  const fs::path link = dir.path() / "link.png";
  // Where links cannot be created the test ends here as skipped, and the folder check below is
  // skipped with it. The size and signature cases have already run by then.
  if (!kiv::test_support::make_symlink(p, link)) GTEST_SKIP() << kiv::test_support::kNoSymlinks;
  fs::create_directory(dir.path() / "folder.png");
  // The link points to a valid 100-byte image, so it is refused for being a link and not for its
  // content. A folder is refused despite its ".png" name.
  for (const fs::path& refused : {link, dir.path() / "folder.png"}) {
    auto read = read_bounded_recipe_image_png(refused);
    ASSERT_FALSE(read);
    EXPECT_EQ(short_code(read.error()), "recipe_image_invalid");
  }
}

TEST(RecipeStoreErrors, ProductionErrorsAndTexts) {
  // A conflict is the one of these three store errors that keeps its number, as "currentRevision",
  // so a caller can learn the stored revision without parsing text.
  const AppErrorV1 conflict = map_recipe_store_error_to_production_error(StoredRecipeStoreError::revision_conflict(7));
  EXPECT_EQ(conflict.code, "kiv.yox_production.recipe_revision_conflict");
  EXPECT_EQ(conflict.category, ErrorCategory::Conflict);
  EXPECT_EQ(current_revision(conflict), 7);
  const AppErrorV1 invalid = map_recipe_store_error_to_production_error(StoredRecipeStoreError::invalid_id());
  EXPECT_EQ(invalid.code, "kiv.yox_production.params_invalid");
  EXPECT_EQ(detail_of(invalid), "Invalid Recipe identity.");
  const AppErrorV1 failed = map_recipe_store_error_to_production_error(StoredRecipeStoreError::store_failed("gone"));
  EXPECT_EQ(failed.code, "kiv.yox_production.store_failed");
  // The store's own message is kept after a fixed lead-in, so "gone" still shows what failed.
  EXPECT_EQ(detail_of(failed), "recipe store io: gone");
  EXPECT_EQ(failed.category, ErrorCategory::Validation);

  // This conversion turns even a conflict into plain text, with the revision written inside the
  // message. Code that needs the number has to use the mapping above.
  EXPECT_EQ(detail_of(recipe_store_failed_from_store_error(StoredRecipeStoreError::revision_conflict(3))),
            "revision conflict: stored revision is 3");
  EXPECT_EQ(recipe_store_failed_from_json_error("bad").code, "kiv.yox_production.recipe_store_failed");
  // The same store error has two wordings: this short one and "Invalid Recipe identity." in the
  // production error. They are checked separately, so changing one does not change the other.
  EXPECT_EQ(format_recipe_store_error(StoredRecipeStoreError::invalid_id()), "invalid recipe id");
}

}  // namespace recipe_store_test
