// The shared parameter readers of the production routes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider-host/yox_production_routes/route_params.hpp"
#include "routes_fixture.hpp"

namespace route_params_test {

using routes_fixture::Value;
namespace ko = kiv::orchestrator;
namespace kp = kiv::provider_host;

TEST(RouteParams, RequiredTextsAndIdentifiers) {
  // The three refused keys stand for three different faults: an empty text, a value of the wrong
  // type and a key that is not there. The reader gives them the same code and the same "Missing
  // <key>." detail.
  const Value params = Value::parse(R"({"runId":"r1","empty":"","number":3})");
  EXPECT_EQ(*kp::read_required_text_param(params, "runId"), "r1");
  for (const char* key : {"empty", "number", "absent"}) {
    auto refused = kp::read_required_text_param(params, key);
    ASSERT_FALSE(refused) << key;
    EXPECT_EQ(refused.error().code, "kiv.yox_production.params_invalid");
    EXPECT_EQ(routes_fixture::detail_of(refused.error()), std::string("Missing ") + key + ".");
  }
  EXPECT_TRUE(kp::has_only_identifier_chars(""));
  EXPECT_TRUE(kp::has_only_identifier_chars("rev_1-A"));
  EXPECT_FALSE(kp::has_only_identifier_chars("rev.1"));
  EXPECT_FALSE(kp::has_only_identifier_chars("r\xC3\xA9v"));
  // The first list holds two names parted by a space, so "a" is allowed while "ab" is not.
  EXPECT_TRUE(kp::has_only_allowed_keys(Value::parse(R"({"a":1,"c":2})"), "a b", "c"));
  EXPECT_FALSE(kp::has_only_allowed_keys(Value::parse(R"({"ab":1})"), "a b", "c"));
}

TEST(RouteParams, TextListsAndBlankTexts) {
  const std::string cjk600 = [] {
    std::string text;
    for (int i = 0; i < 600; ++i) text += "\xE6\x96\x87";  // one character, three bytes
    return text;
  }();
  // 600 three-byte characters (1800 bytes) still pass, and one more character is refused.
  EXPECT_FALSE(kp::any_text_empty_or_unbounded({"Fix Write Defaults", cjk600}));
  EXPECT_TRUE(kp::any_text_empty_or_unbounded({"ok", cjk600 + "x"}));
  EXPECT_TRUE(kp::any_text_empty_or_unbounded({"ok", ""}));
  // The explicit length 3 keeps the zero byte. Without it the string would end at "a" and the text
  // would be accepted.
  EXPECT_TRUE(kp::any_text_empty_or_unbounded({std::string("a\0b", 3)}));
  EXPECT_TRUE(kp::is_blank_text(""));
  // After the space and the tab come U+3000 and U+0085 in UTF-8, so blank covers more than ASCII
  // white space.
  EXPECT_TRUE(kp::is_blank_text(" \t\xE3\x80\x80\xC2\x85"));
  EXPECT_FALSE(kp::is_blank_text(" a "));
}

TEST(RouteParams, EnumerationsAndSelections) {
  EXPECT_EQ(*kp::read_texture_platform(Value("android")), ko::TexturePlatform::Android);
  // A platform may also arrive as an object whose one key is its name, with null as the value.
  EXPECT_EQ(*kp::read_texture_platform(Value::parse(R"({"pc":null})")), ko::TexturePlatform::Pc);
  EXPECT_FALSE(kp::read_texture_platform(Value("ios")));
  EXPECT_FALSE(kp::read_texture_platform(Value(1)));
  EXPECT_EQ(*kp::read_texture_rank(Value("very_poor")), ko::TextureRank::VeryPoor);
  EXPECT_FALSE(kp::read_texture_rank(Value("VeryPoor")));
  EXPECT_EQ(*kp::read_recipe_apply_choice(Value("new_avatar")), ko::RecipeApplyChoice::NewAvatar);
  auto selection = kp::read_assembly_selection(Value::parse(R"({"avatarPrefab":"Assets/A.prefab","outfits":[]})"));
  ASSERT_TRUE(selection) << selection.error();
  EXPECT_EQ(selection->avatar_prefab, "Assets/A.prefab");
  auto missing = kp::read_assembly_selection(Value::parse(R"({"outfits":[]})"));
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

TEST(RouteParams, PreviewImageResult) {
  EXPECT_EQ(kp::preview_image_result(""), Value::parse(R"({"mediaType":"image/png","data":""})"));
  // Bytes 47 FF FE encode to "R//+", which pins the standard base64 alphabet; the URL form would
  // give "R__-".
  EXPECT_EQ(kp::preview_image_result(std::string("\x89PNG\xff\xfe", 6))["data"], "iVBOR//+");
}

}  // namespace route_params_test
