// Reading and writing a play setup selection and its three vocabularies.
#include "project-manager/scenario/play_setup.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace play_setup_test {

using namespace kiv::project_manager;
using kiv::json::from_value;
using kiv::json::Value;

// An accepted input gives the marker "<ok>", so a selection that should have been refused shows up
// as an ordinary string mismatch with the input beside it.
std::string read_error(const char* text) {
  auto r = from_value<PlaySetupSelection>(Value::parse(text));
  return r ? "<ok>" : r.error().message;
}

// The object form takes its keys in any sequence and may leave out the connection or set it to
// null. The array form goes by position: platform, device, connection. A connection is written
// either as a plain string or as an object with one key whose value is null, so
// {"wmr-steamvr":null} reads as WmrSteamvr. Device and connection are not matched against each
// other: other-headset with quest-link is accepted.
TEST(PlaySetupSelection, Accepts) {
  const PlaySetupSelection quest{PlayPlatformId::Vrchat, PlayDeviceId::Quest, std::nullopt};
  const std::pair<const char*, PlaySetupSelection> cases[] = {
      {R"({"platform":"vrchat","device":"quest"})", quest},
      {R"({"device":"quest","connection":null,"platform":"vrchat"})", quest},
      {R"(["vrchat","quest",null])", quest},
      {R"({"platform":"reborn","device":"wmr","connection":{"wmr-steamvr":null}})",
       {PlayPlatformId::Reborn, PlayDeviceId::Wmr, PlayConnectionId::WmrSteamvr}},
      {R"(["chilloutvr","steam-frame","steam-frame"])",
       {PlayPlatformId::Chilloutvr, PlayDeviceId::SteamFrame, PlayConnectionId::SteamFrame}},
      {R"({"platform":"vrchat","device":"other-headset","connection":{"quest-link":null}})",
       {PlayPlatformId::Vrchat, PlayDeviceId::OtherHeadset, PlayConnectionId::QuestLink}},
  };
  for (const auto& [text, want] : cases) {
    auto r = from_value<PlaySetupSelection>(Value::parse(text));
    // Stops before the dereference below when reading failed. The error is only evaluated on
    // failure, so a successful result is never asked for one.
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, want) << text;
  }
}

// Messages are compared whole, so adding, renaming or reordering a variant changes the expected
// text here. Names are case-sensitive, and the vocabularies stay apart: wmr-steamvr is a
// connection but no device, wmr the reverse. An object may omit the connection, but an array may
// not: two elements are refused, and so are four.
TEST(PlaySetupSelection, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"device":"pc"})", "missing field `platform`"},
      {R"({"platform":"vrchat"})", "missing field `device`"},
      {R"({"platform":"vrchat","device":"Quest"})",
       "unknown variant `Quest`, expected one of `pc`, `pico`, `quest`, `steam-frame`, "
       "`vive-standalone`, `vive-wired`, `index`, `psvr2`, `bigscreen`, `pimax`, `varjo`, "
       "`meganex`, `rift-s`, `wmr`, `other-headset`"},
      {R"({"platform":"vrchat","device":"wmr-steamvr"})",
       "unknown variant `wmr-steamvr`, expected one of `pc`, `pico`, `quest`, `steam-frame`, "
       "`vive-standalone`, `vive-wired`, `index`, `psvr2`, `bigscreen`, `pimax`, `varjo`, "
       "`meganex`, `rift-s`, `wmr`, `other-headset`"},
      {R"({"platform":"vrchat","device":"wmr","connection":"wmr"})",
       "unknown variant `wmr`, expected one of `pico-connect`, `standalone`, `quest-link`, "
       "`steam-link`, `virtual-desktop`, `alvr`, `steam-frame`, `vive-hub`, `steamvr-direct`, "
       "`psvr2-app`, `bigscreen-driver`, `pimax-play`, `varjo-base`, `meganex-configurator`, "
       "`rift-app`, `wmr-steamvr`, `steamvr-other`"},
      {R"({"platform":"rift","device":"pc"})",
       "unknown variant `rift`, expected one of `vrchat`, `chilloutvr`, `reborn`"},
      {R"({"platform":"vrchat","device":"quest","connection":{"quest-link":true}})",
       "invalid type: boolean `true`, expected unit"},
      {R"({"platform":"vrchat","device":"quest","connection":"quest-link","headset":1})",
       "unknown field `headset`, expected one of `platform`, `device`, `connection`"},
      {R"({"platform":null,"device":"pc"})", "invalid type: null, expected string or map"},
      {R"(["vrchat","quest"])", "invalid length 2, expected struct PlaySetupSelection with 3 elements"},
      {R"(["vrchat","quest",null,null])", "invalid length 4, expected fewer elements in array"},
      {R"(null)", "invalid type: null, expected struct PlaySetupSelection"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error(text), want) << text;
}

// The connection key is written even without a value, and the keys keep the sequence platform,
// device, connection. Accepts shows that the reader takes that null back as no connection.
TEST(PlaySetupSelection, WritesConnectionAsNullWhenAbsent) {
  EXPECT_EQ(kiv::json::to_compact(PlaySetupSelection{PlayPlatformId::Vrchat, PlayDeviceId::Pc, std::nullopt}),
            R"({"platform":"vrchat","device":"pc","connection":null})");
  EXPECT_EQ(kiv::json::to_compact(PlaySetupSelection{PlayPlatformId::Reborn, PlayDeviceId::RiftS,
                                                     PlayConnectionId::MeganexConfigurator}),
            R"({"platform":"reborn","device":"rift-s","connection":"meganex-configurator"})");
}

}  // namespace
