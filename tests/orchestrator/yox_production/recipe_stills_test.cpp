// Recipe stills: the served image of a saved Recipe and the copy of a
// line's front preview.
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "production_service_fixture.hpp"
#include "saved_recipe_fixtures.hpp"

namespace recipe_stills_test {

using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using production_service_fixture::detail_of;
using saved_recipe_fixtures::png_bytes;
using saved_recipe_fixtures::saved_recipe;
using saved_recipe_fixtures::write_recipe;
namespace fs = std::filesystem;

// Writes Recipe documents and image files into a temporary folder and checks what the still
// functions return or leave there. Reading has three outcomes: an error, a success without an
// image, and a success with bytes; an image whose Recipe is missing gives the error. Copying is
// judged by the target file alone, because the tests get no result from it.
TEST(RecipeStills, ServedOnlyForALoadableRecipe) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path();
  write_text(recipe_still_path(data, "gone"), png_bytes(10));
  auto image = read_saved_recipe_with_image(data, "gone");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, "kiv.yox_production.recipe_missing");
  EXPECT_EQ(detail_of(image.error()), "The saved Recipe is no longer available.");

  write_recipe(data, saved_recipe("r1"), 1);
  image = read_saved_recipe_with_image(data, "r1");
  ASSERT_TRUE(image);
  // The outer result succeeded and the inner one is empty: a Recipe without a still is not an
  // error.
  EXPECT_FALSE(*image);
  // 655360 bytes, which is 640 times 1024, is the largest size served. One byte more, below, is
  // refused and not cut short.
  write_text(recipe_still_path(data, "r1"), png_bytes(655360));
  image = read_saved_recipe_with_image(data, "r1");
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->size(), 655360u);
  write_text(recipe_still_path(data, "r1"), png_bytes(655361));
  image = read_saved_recipe_with_image(data, "r1");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().code, "kiv.yox_production.recipe_image_invalid");
}

TEST(RecipeStills, CopiedFromTheFirstFrontPreviewOnly) {
  kiv::test_support::TempDir dir;
  const fs::path data = dir.path();
  ProductionRun line;
  line.run_id = "n3-0001";
  const std::string good = ".kiv/previews/shots/front.png";
  write_text(build_still_image_path(data, "n3-0001", good), png_bytes(20));
  // Slashes in the preview path become underscores and the leading dot stays, so the nested path
  // is stored as one file name inside the line's folder.
  EXPECT_EQ(build_still_image_path(data, "n3-0001", good), data / "stills" / "n3-0001" / ".kiv_previews_shots_front.png");

  // No previews: no still, and the caller's save goes on.
  line.result = {{"facts", {{"avatarName", "Mika"}}}};
  store_recipe_still_from_front_preview(data, line, "r1");
  EXPECT_FALSE(fs::exists(recipe_still_path(data, "r1")));

  // The first "front" entry is outside the previews folder: nothing, even
  // though a later one is valid.
  line.result = {{"facts",
                  {{"previews", Value::array({{{"view", "side"}, {"path", good}},
                                              {{"view", "front"}, {"path", "Assets/front.png"}},
                                              {{"view", "front"}, {"path", good}}})}}}};
  store_recipe_still_from_front_preview(data, line, "r1");
  EXPECT_FALSE(fs::exists(recipe_still_path(data, "r1")));

  // Removing index 1 makes the valid entry the first "front" one. The "side" entry before it has
  // the same path but does not count.
  line.result["facts"]["previews"].erase(1);
  // An existing still is put in place first to show that the copy replaces it.
  write_text(recipe_still_path(data, "r1"), "old");
  store_recipe_still_from_front_preview(data, line, "r1");
  EXPECT_EQ(read_text(recipe_still_path(data, "r1")), png_bytes(20));
  // The intermediate file must not remain after a successful copy.
  EXPECT_FALSE(fs::exists(data / "recipe-stills" / "r1.pending"));
  // An id that cannot name a file gets nothing.
  store_recipe_still_from_front_preview(data, line, "../r2");
  // This is where "../r2" would land if it were joined to the stills folder unchecked.
  EXPECT_FALSE(fs::exists(data / "r2.png"));
}

}  // namespace recipe_stills_test
