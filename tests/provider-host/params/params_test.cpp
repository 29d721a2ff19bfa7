// Reading rules of the network, scenario and deployment parameter records.
#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "provider-host/params/deployment_params.hpp"
#include "provider-host/params/network_params.hpp"
#include "provider-host/params/scenario_params.hpp"

namespace {

using namespace kiv::provider_host;
using kiv::json::from_value;
using kiv::json::Value;
using kiv::orchestrator::DeploymentPurpose;
using kiv::orchestrator::ScenarioConnection;
using kiv::project_manager::NetworkRoute;
using kiv::project_manager::RegionPreference;

// Gives the decode error's message, or `<ok>` when the text is accepted. The refusal tables
// compare it with the exact wording, so a text that is wrongly accepted shows up as a mismatch
// with `<ok>` instead of a read of an error that is not there.
template <class T>
std::string error_of(const char* text) {
  auto r = from_value<T>(Value::parse(text));
  return r ? "<ok>" : r.error().message;
}

TEST(NetworkParams, Params) {
  // A record is accepted in two forms: an object with named members, or an array with the members
  // by position. Both forms lead to the same struct, and the array form can hold an object inside,
  // as the second text here does.
  auto r = from_value<network::Params>(Value::parse(R"({"intent":{"route":"pico_pcvr","region":"auto"}})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->intent.route, NetworkRoute::PicoPcvr);
  auto positional = from_value<network::Params>(Value::parse(R"([{"route":"desktop_play","region":"other"}])"));
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(positional->intent.region, RegionPreference::Other);

  // The wording tells the two forms apart: `{}` lacks a named field, while `[]` has the wrong
  // length, and an array that is too long has a message of its own. An extra member is refused
  // even when the intent beside it is complete.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"intent":{"route":"pico_pcvr","region":"auto"},"schemaVersion":"0.1"})",
       "unknown field `schemaVersion`, expected `intent`"},
      {R"({"intent":{"route":"pico_pcvr"}})", "missing field `region`"},
      {R"({})", "missing field `intent`"},
      {R"([])", "invalid length 0, expected struct Params with 1 element"},
      {R"([["desktop_play","auto"],["desktop_play","auto"]])",
       "invalid length 2, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct Params"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(error_of<network::Params>(text), want) << text;
}

TEST(NetworkParams, Websites) {
  auto empty = from_value<network::Websites>(Value::parse(R"({"urls":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->urls.empty());
  // The strings are taken as they stand. `not a url` is accepted, so a decoded list says nothing
  // about whether its entries are usable addresses.
  auto positional = from_value<network::Websites>(Value::parse(R"([["not a url","https://a.test/"]])"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->urls, (std::vector<std::string>{"not a url", "https://a.test/"}));

  // One element of the wrong type refuses the whole list, and null is not read as an empty list.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"urls":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"urls":null})", "invalid type: null, expected a sequence"},
      {R"({"urls":[],"limit":3})", "unknown field `limit`, expected `urls`"},
      {R"([])", "invalid length 0, expected struct Websites with 1 element"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(error_of<network::Websites>(text), want) << text;
}

TEST(ScenarioParams, ScenarioSopParams) {
  using scenario::ScenarioSopParams;
  // In the object form a missing `connection` and a null one both give nullopt. The array form
  // needs the null written out: `["desktop_play",null]` is accepted, while the one-element array
  // among the refusals fails on its length. An enum value may be a plain string or an object with
  // one member whose value is null, as `{"wifi":null}`.
  const std::pair<const char*, ScenarioSopParams> accepted[] = {
      {R"({"scenario":"pico_pcvr"})", {DeploymentPurpose::PicoPcvr, std::nullopt}},
      {R"({"scenario":"pico_pcvr","connection":null})", {DeploymentPurpose::PicoPcvr, std::nullopt}},
      {R"({"connection":{"wifi":null},"scenario":"quest_avatar"})",
       {DeploymentPurpose::QuestAvatar, ScenarioConnection::Wifi}},
      {R"(["desktop_play",null])", {DeploymentPurpose::DesktopPlay, std::nullopt}},
      {R"(["pico_pcvr","usb"])", {DeploymentPurpose::PicoPcvr, ScenarioConnection::Usb}},
  };
  for (const auto& [text, want] : accepted) {
    auto r = from_value<ScenarioSopParams>(Value::parse(text));
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, want) << text;
  }
  // Null stands for "absent" in the optional `connection` but not in `scenario`, where it is a
  // type error.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"connection":"usb"})", "missing field `scenario`"},
      {R"({"scenario":null})", "invalid type: null, expected string or map"},
      {R"({"scenario":"pico_pcvr","connection":"bluetooth"})",
       "unknown variant `bluetooth`, expected `usb` or `wifi`"},
      {R"({"scenario":"pico_pcvr","headset":"pico"})",
       "unknown field `headset`, expected `scenario` or `connection`"},
      {R"(["pico_pcvr"])", "invalid length 1, expected struct ScenarioSopParams with 2 elements"},
  };
  for (const auto& [text, want] : refused) EXPECT_EQ(error_of<ScenarioSopParams>(text), want) << text;
}

TEST(DeploymentParams, PlanAndExecute) {
  // The raw string holds the JSON escape `D:\\U`, which decodes to a single backslash. The C++
  // literal it is compared with escapes the same path once more, so both sides are `D:\U`.
  auto plan = from_value<deployment::PlanParams>(Value::parse(R"({"intent":{"editorRoot":"D:\\U"}})"));
  ASSERT_TRUE(plan) << plan.error().message;
  EXPECT_EQ(plan->intent.editor_root, "D:\\U");
  auto exec = from_value<deployment::ExecuteParams>(
      Value::parse(R"([{"editorRoot":"D:\\U","purposes":["pc_avatar"]},"abc"])"));
  ASSERT_TRUE(exec) << exec.error().message;
  EXPECT_EQ(exec->confirmed_digest, "abc");

  EXPECT_EQ(error_of<deployment::PlanParams>(R"({"intent":{"editorRoot":"x"},"commandId":"c"})"),
            "unknown field `commandId`, expected `intent`");
  EXPECT_EQ(error_of<deployment::PlanParams>(R"({"intent":{}})"), "missing field `editorRoot`");
  EXPECT_EQ(error_of<deployment::ExecuteParams>(R"({"intent":{"editorRoot":"x"},"confirmedDigest":null})"),
            "invalid type: null, expected a string");
  EXPECT_EQ(error_of<deployment::ExecuteParams>(R"({"intent":{"editorRoot":"x"}})"),
            "missing field `confirmedDigest`");
  EXPECT_EQ(error_of<deployment::ExecuteParams>(R"([{"editorRoot":"x"}])"),
            "invalid length 1, expected struct ExecuteParams with 2 elements");
  // Both required members are missing here as well, yet the unknown field is what gets reported.
  EXPECT_EQ(error_of<deployment::ExecuteParams>(R"({"digest":"d"})"),
            "unknown field `digest`, expected `intent` or `confirmedDigest`");
  EXPECT_EQ(error_of<deployment::ExecuteParams>(R"({"intent":{"editorRoot":"x"},"confirmedDigest":"d","x":1})"),
            "unknown field `x`, expected `intent` or `confirmedDigest`");
  // The intent inside: a region as a one-member object, and key names compared exactly.
  auto region = from_value<deployment::PlanParams>(
      Value::parse(R"({"intent":{"editorRoot":"x","picoRegion":{"china_mainland":null}}})"));
  ASSERT_TRUE(region) << region.error().message;
  EXPECT_EQ(region->intent.pico_region, kiv::orchestrator::PicoRegion::ChinaMainland);
  EXPECT_EQ(error_of<deployment::PlanParams>(R"({"intent":{"editorRoot":"x","Purposes":[]}})"),
            "unknown field `Purposes`, expected one of `purposes`, `tools`, `reinstallTools`, `editorRoot`, "
            "`useMirrors`, `picoRegion`");
}

}  // namespace
