// Recipe share text: the writer and reader, their size limits, and the
// statement checks in their order.
#include "orchestrator/yox_recipe_share/share_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../yox_production/saved_recipe_fixtures.hpp"
#include "common/base64.hpp"
#include "orchestrator/yox_recipe/recipe_digest.hpp"
#include "orchestrator/yox_recipe/recipe_fixtures.hpp"

namespace share_text_test {

using namespace kiv::orchestrator;
using recipe_fixtures::detail_text;
using saved_recipe_fixtures::saved_recipe_v04;
using saved_recipe_fixtures::shared_recipe;

// The first text is for content that cannot be read as a share. The second covers versions, the
// set of statements and their ids, and the third the form of a single statement.
constexpr std::string_view kBadFormat = "The Recipe contains unsupported content or has an invalid format.";
constexpr std::string_view kMissing = "Every referenced material needs one BOOTH source statement.";
constexpr std::string_view kUnsupported = "Unsupported source statement.";

// The canonical body of a share padded with spaces before its closing
// brace to exactly `size` bytes.
std::string padded_body(std::size_t size) {
  std::string body = canonical_shared_recipe_json(shared_recipe());
  // The spaces go in before the last character, where JSON allows them, so the content stays the
  // same and just the length grows. size must not be below the length of the body, or the unsigned
  // subtraction wraps round to a huge count.
  body.insert(body.size() - 1, size - body.size(), ' ');
  return body;
}

// Goes from the writer to the reader and back to an equal document, then tries the other inputs
// the reader takes, up to the exact size limit.
TEST(RecipeShareText, WritesAndReadsBack) {
  const SharedRecipe shared = shared_recipe();
  auto text = encode_recipe_share_text(shared);
  ASSERT_TRUE(text) << detail_text(text.error());
  EXPECT_TRUE(text->starts_with("kivr0.5."));
  // Unpadded base64url has no "=", and the text has no white space, so it can be pasted as one
  // word.
  EXPECT_EQ(text->find_first_of(" \n="), std::string::npos);
  // White space around the text is dropped before the prefix is looked at, as happens when text is
  // copied with its line breaks.
  auto read = read_recipe_share_text("\n  " + *text + " \r\n");
  ASSERT_TRUE(read) << detail_text(read.error());
  EXPECT_EQ(*read, shared);
  // The reader keeps the sender's recipe id as it is. Giving the Recipe a new id is left to the
  // import.
  EXPECT_EQ(read->recipe.recipe_id, "sender-id");

  // The prefix's version is not compared; a bare JSON document is read too.
  const std::string body = canonical_shared_recipe_json(shared);
  // The prefix says 0.4 while the document says 0.5, and the document decides.
  auto other_prefix = read_recipe_share_text("kivr0.4." + kiv::common::encode_base64url_unpadded(body));
  ASSERT_TRUE(other_prefix);
  EXPECT_EQ(other_prefix->format_version, "0.5");
  EXPECT_TRUE(read_recipe_share_text(body));
  EXPECT_TRUE(read_recipe_share_text(padded_body(kMaxShareBodyBytes)));
  // 262144 bytes encode to 349526 characters, and the prefix makes it 349534. The raw text must
  // therefore be allowed to be longer than the body it carries.
  EXPECT_TRUE(read_recipe_share_text("kivr0.5." + kiv::common::encode_base64url_unpadded(padded_body(262144))));
}

// Each text has one defect, and the table fixes which code and message it leads to: too large,
// damaged encoding, or unsupported content.
TEST(RecipeShareText, ReaderRefusals) {
  const std::string body = canonical_shared_recipe_json(shared_recipe());
  // Trimmed, this would be a small and valid document. Its refusal shows that the raw length is
  // checked before white space is removed.
  std::string nearly_spaces(349558, ' ');
  nearly_spaces.replace(0, body.size(), body);
  struct Case {
    std::string name;
    std::string text;
    std::string code;
    std::string_view detail;
  };
  // Size is checked twice, on the raw text and on the decoded body, where 262145 bytes is one too
  // many. Padding and the characters "+" and "/" count as damage, since the encoding is the
  // unpadded URL-safe one.
  const std::vector<Case> cases = {
      {"raw text over the limit, even white space", nearly_spaces, "recipe_share_too_large",
       "Recipe exceeds the sharing size limit."},
      {"empty body", "kivr0.6.", "recipe_share_invalid", kBadFormat},
      {"damaged body", "kivr0.6.YR", "recipe_share_invalid", "The Recipe text is damaged or unsupported."},
      {"padding", "kivr0.6.e30=", "recipe_share_invalid", "The Recipe text is damaged or unsupported."},
      {"standard alphabet", "kivr0.6.a+/b", "recipe_share_invalid", "The Recipe text is damaged or unsupported."},
      {"upper-case prefix", "KIVR0.6." + kiv::common::encode_base64url_unpadded(body), "recipe_share_invalid",
       kBadFormat},
      {"unknown version", "kivr0.7." + kiv::common::encode_base64url_unpadded(body), "recipe_share_invalid",
       kBadFormat},
      {"decoded body one byte over", "kivr0.5." + kiv::common::encode_base64url_unpadded(padded_body(262145)),
       "recipe_share_too_large", "Recipe exceeds the sharing size limit."},
      {"bare body one byte over", padded_body(262145), "recipe_share_too_large",
       "Recipe exceeds the sharing size limit."},
      {"trailing characters", body + " x", "recipe_share_invalid", kBadFormat},
      {"unknown key", body.substr(0, body.size() - 1) + R"(,"extra":1})", "recipe_share_invalid", kBadFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_recipe_share_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, "kiv.yox_production." + c.code);
    EXPECT_EQ(detail_text(read.error()), c.detail);
  }
}

// A canonical id has 1 to 20 digits and does not start with zero, so a product has a single
// spelling and ids can be compared as text.
TEST(RecipeShareText, CanonicalDecimalIds) {
  const std::vector<std::pair<std::string, bool>> ids = {
      {"", false}, {"0", false}, {"01", false}, {"7", true}, {std::string(20, '9'), true},
      {std::string(21, '9'), false}, {"12a", false}, {"-1", false},
  };
  for (const auto& [id, canonical] : ids) EXPECT_EQ(is_canonical_decimal_id(id), canonical) << id;
}

// Changes one valid share in many ways and checks which message wins. The order matters because
// several faults can be present at once and just the first is reported.
TEST(RecipeShareText, StatementChecksInOrder) {
  struct Case {
    std::string name;
    std::function<void(SharedRecipe&)> change;
    std::string_view detail;  // empty: passes
  };
  const auto booth = [](std::string id, std::optional<std::string> shop = std::nullopt) {
    return RecipeSourceStatement{BoothRecipeSource{std::move(id), std::move(shop)}};
  };
  // shared_recipe() is in format 0.5 throughout, so raising the share's version to 0.6 makes it
  // differ from the Recipe inside. Version faults give the same message as missing statements.
  const std::vector<Case> cases = {
      {"valid", [](SharedRecipe&) {}, ""},
      {"share version unknown", [](SharedRecipe& s) { s.format_version = "0.7"; }, kMissing},
      {"versions differ", [](SharedRecipe& s) { s.format_version = "0.6"; }, kMissing},
      {"extra statement", [&](SharedRecipe& s) { s.sources["material-9"] = booth("1"); }, kMissing},
      {"statement under another id",
       [&](SharedRecipe& s) {
         // One statement is removed and another added, so their number still equals that of the
         // materials. Comparing counts would not notice this; the ids have to be matched.
         s.sources.erase("material-2");
         s.sources["material-9"] = booth("42");
       },
       kMissing},
      {"leading zero", [&](SharedRecipe& s) { s.sources["material-2"] = booth("042"); }, kMissing},
      {"21 digits", [&](SharedRecipe& s) { s.sources["material-2"] = booth(std::string(21, '1')); }, kMissing},
      {"20 digits", [&](SharedRecipe& s) { s.sources["material-2"] = booth(std::string(20, '1')); }, ""},
      // The first pass runs over every material before any form is judged.
      {"plain form before a bad id",
       [&](SharedRecipe& s) {
         // By itself the plain form gives the "unsupported" message, as the next case shows. With
         // a bad id on a later material the first pass fails before that is reached.
         s.sources["material-1"] = RecipeSourceStatement{std::string("1234567")};
         s.sources["material-3"] = booth("0");
       },
       kMissing},
      {"plain form in 0.5", [](SharedRecipe& s) { s.sources["material-2"] = RecipeSourceStatement{std::string("42")}; },
       kUnsupported},
      {"shop of 240 characters", [&](SharedRecipe& s) { s.sources["material-2"] = booth("42", std::string(240, 'a')); },
       ""},
      {"shop of 240 two-byte characters",
       [&](SharedRecipe& s) {
         std::string shop;
         // Each step adds one character of two bytes in UTF-8, 480 bytes in total. It passes
         // because the limit of 240 counts characters.
         for (int i = 0; i < 240; ++i) shop += "\xC3\xA9";
         s.sources["material-2"] = booth("42", shop);
       },
       ""},
      {"shop of 241 characters",
       [&](SharedRecipe& s) { s.sources["material-2"] = booth("42", std::string(241, 'a')); }, kUnsupported},
      {"blank shop", [&](SharedRecipe& s) { s.sources["material-2"] = booth("42", "   "); }, kUnsupported},
      {"tab in shop", [&](SharedRecipe& s) { s.sources["material-2"] = booth("42", "a\tb"); }, kUnsupported},
      {"ids disagree", [&](SharedRecipe& s) { s.sources["material-1"] = booth("7654321"); },
       "Material and source BOOTH IDs disagree."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own share, so a change does not carry over to the next one.
    SharedRecipe shared = shared_recipe();
    c.change(shared);
    auto checked = check_recipe_source_statements(shared);
    if (c.detail.empty()) {
      EXPECT_TRUE(checked) << detail_text(checked.error());
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().code, "kiv.yox_production.recipe_share_invalid");
      EXPECT_EQ(detail_text(checked.error()), c.detail);
    }
  }

  // A "0.4" share takes plain ids only; the Recipe's own validation comes first.
  SharedRecipe old;
  old.format_version = "0.4";
  old.recipe = saved_recipe_v04();
  for (const RecipeMaterial& m : old.recipe.materials) old.sources[m.id] = RecipeSourceStatement{std::string("5")};
  EXPECT_TRUE(check_recipe_source_statements(old));
  // The BOOTH form is the right one in 0.5 but is refused in 0.4, even with a valid id.
  old.sources.begin()->second = booth("5");
  EXPECT_EQ(detail_text(check_recipe_source_statements(old).error()), kUnsupported);
  // The statement from the step before is still wrong, so two faults are present. The code is now
  // recipe_invalid, which shows that the Recipe is validated before its statements.
  old.recipe.title = "";
  EXPECT_EQ(check_recipe_source_statements(old).error().code, "kiv.yox_production.recipe_invalid");
  // The writer runs the same checks.
  EXPECT_EQ(detail_text(encode_recipe_share_text(old).error()), detail_text(check_recipe_source_statements(old).error()));
}

}  // namespace share_text_test
