/*
 * Tests the step that goes through the previews a bridge result names, both in its list of views
 * and on its prefab candidates. The step edits the JSON in place, returns the paths it dropped,
 * and refuses a result whose previews are malformed or belong to another command. A fake file
 * check replaces the file system, so whether a preview exists depends on its name alone.
 */
#include "provider-host/yox_production_adapter/bridge_previews.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orchestrator/yox_production/production_error.hpp"

namespace bridge_previews_test {

using kiv::json::Value;

// Files that "exist": paths ending in ".png"; "bad" in a path is malformed.
kiv::Result<void, kiv::orchestrator::AppErrorV1> fake_check(const std::filesystem::path&, std::string_view path) {
  // Tested before the suffix, so that bad.png counts as malformed although it ends in .png. The
  // two error codes lead to different outcomes: a missing preview is dropped, an invalid one
  // refuses the whole result.
  if (path.find("bad") != std::string_view::npos)
    return kiv::Err(kiv::orchestrator::new_yox_production_error("preview_invalid", "form"));
  if (path.ends_with(".png")) return {};
  return kiv::Err(kiv::orchestrator::new_yox_production_error("preview_missing", "gone"));
}

std::string detail_of(const kiv::orchestrator::AppErrorV1& error) {
  return std::get<std::string>(error.params->at("detail"));
}

// A null or empty candidate preview just loses its member, while a missing file also puts its path
// in the returned list, views before candidates. The candidate itself stays, and entries without a
// preview or that are not objects, such as 7, pass unchanged.
TEST(BridgePreviews, KeepsDropsAndCounts) {
  Value data = Value::parse(R"({
    "previews": [{"view":"front","path":".kiv/previews/c1/front.png"},
                 {"view":"side","path":".kiv/previews/c1/side.gone"}],
    "prefabs": [{"id":1,"preview":null},{"id":2,"preview":""},{"id":3,"preview":".kiv/previews/c1/p3.gone"},
                {"id":4,"preview":".kiv/previews/c1/p4.png"},{"id":5},7]})");
  auto left = kiv::provider_host::collect_bridge_previews(fake_check, data, "/p", "c1");
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<std::string>{".kiv/previews/c1/side.gone", ".kiv/previews/c1/p3.gone"}));
  EXPECT_EQ(data["previews"], Value::parse(R"([{"view":"front","path":".kiv/previews/c1/front.png"}])"));
  EXPECT_EQ(data["prefabs"], Value::parse(R"([{"id":1},{"id":2},{"id":3},
      {"id":4,"preview":".kiv/previews/c1/p4.png"},{"id":5},7])"));
}

TEST(BridgePreviews, AbsentOrNullBecomesEmpty) {
  for (const char* text : {R"({})", R"({"previews":null})"}) {
    Value data = Value::parse(text);
    ASSERT_TRUE(kiv::provider_host::collect_bridge_previews(fake_check, data, "/p", "c1"));
    EXPECT_EQ(data["previews"], Value::array()) << text;
  }
}

TEST(BridgePreviews, Refusals) {
  // A view counts even when its file is missing: a.gone takes the place of front, so b.png is
  // refused as a second front. The c10 case needs the folder name compared up to its closing
  // slash, since c10 also starts with c1.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"previews":{}})", "Previews are not a list."},
      {R"({"previews":[3]})", "A preview has no view or path."},
      {R"({"previews":[{"view":"front","path":1}]})", "A preview has no view or path."},
      {R"({"previews":[{"view":"front","path":".kiv/previews/c1/a.gone"},{"view":"front","path":".kiv/previews/c1/b.png"}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"front","path":".kiv/previews/c1/a.png","x":1}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"top","path":".kiv/previews/c1/a.png"}]})",
       "Previews name each of front, side and back at most once."},
      {R"({"previews":[{"view":"back","path":".kiv/previews/c2/a.png"}]})",
       "A preview belongs to another Bridge command: .kiv/previews/c2/a.png"},
      {R"({"previews":[{"view":"back","path":".kiv/previews/c1/bad.png"}]})",
       ".kiv/previews/c1/bad.png: kiv.yox_production.preview_invalid"},
      {R"({"prefabs":[{"preview":5}]})", "A candidate preview is not a path."},
      {R"({"prefabs":[{"preview":".kiv/previews/c10/x.png"}]})",
       "A preview belongs to another Bridge command: .kiv/previews/c10/x.png"},
  };
  for (const auto& [text, detail] : cases) {
    Value data = Value::parse(text);
    auto r = kiv::provider_host::collect_bridge_previews(fake_check, data, "/p", "c1");
    ASSERT_FALSE(r) << text;
    // The file check's own code, such as preview_invalid, goes into the detail text; the error
    // code is the same for each case.
    EXPECT_EQ(r.error().code, "kiv.yox_production.receipt_invalid") << text;
    EXPECT_EQ(detail_of(r.error()), detail) << text;
  }
}

}  // namespace bridge_previews_test
