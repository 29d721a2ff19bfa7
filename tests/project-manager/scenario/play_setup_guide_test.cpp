// The play setup guide: which selections are play setups, and whole guide
// documents for the routes, a headset store setup, a Steam tool setup and a
// connection without a companion component.
#include "project-manager/scenario/play_setup_guide.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/codec_io.hpp"
#include "project-manager/installers/tool_catalogue.hpp"

namespace play_setup_guide_test {

using kiv::json::Value;
using kiv::orchestrator::PlayConnectionId;
using kiv::orchestrator::PlayDeviceId;
using kiv::orchestrator::PlayPlatformId;
using kiv::project_manager::PlaySetupSelection;
namespace pm = kiv::project_manager;

// Gives the guide as compact JSON, or the error code behind "error ", so that a failed build shows
// its code in the test output instead of ending in an access to a missing value.
std::string guide_text(const PlaySetupSelection& selection) {
  auto guide = pm::build_scenario_guide(selection);
  return guide ? kiv::json::write_compact(*guide) : "error " + guide.error();
}

// Parses and rewrites a hand-written document so that it has the same compact form as guide_text.
// Layout between tokens is lost; spaces inside strings are kept and must match exactly.
std::string canonical(const std::string& hand_written) { return kiv::json::write_compact(Value::parse(hand_written)); }

// Tries platform, device and connection together, because each value can be valid on its own and
// still not form a setup.
TEST(PlaySetupGuide, OnlyCatalogueSetupsAreGuided) {
  using P = PlayPlatformId;
  using D = PlayDeviceId;
  using C = PlayConnectionId;
  struct Case {
    PlaySetupSelection selection;
    bool valid;
  };
  // The rows show the rules. A PC takes no connection, and a headset needs one that it lists:
  // Index with PicoConnect fails. Standalone on a headset works for VRChat but not for ChilloutVR
  // or Reborn, and Reborn has no desktop setup, so it needs a headset even though Pc without a
  // connection is fine for VRChat.
  const std::vector<Case> cases = {
      {{P::Reborn, D::Pc, std::nullopt}, false},
      {{P::Reborn, D::Index, C::SteamvrDirect}, true},
      {{P::Chilloutvr, D::Quest, C::Standalone}, false},
      {{P::Vrchat, D::Quest, C::Standalone}, true},
      {{P::Vrchat, D::Pc, std::nullopt}, true},
      {{P::Vrchat, D::Pc, C::SteamLink}, false},
      {{P::Chilloutvr, D::Pc, C::Standalone}, false},
      {{P::Vrchat, D::Quest, std::nullopt}, false},
      {{P::Vrchat, D::Index, C::PicoConnect}, false},
      {{P::Reborn, D::ViveStandalone, C::ViveHub}, true},
      {{P::Reborn, D::ViveStandalone, C::Standalone}, false},
      {{P::Chilloutvr, D::SteamFrame, C::SteamFrame}, true},
  };
  for (const Case& c : cases) {
    // The selection is written out as JSON so that a failing row can be identified; the loop goes
    // on to the remaining rows.
    const std::string what = kiv::json::to_compact(c.selection);
    auto guide = pm::build_scenario_guide(c.selection);
    // A mismatch in either direction fails: a guide for a refused setup as well as an error for a
    // valid one.
    EXPECT_EQ(guide.has_value(), c.valid) << what;
    if (!guide) {
      // Each refused combination gives the same code, whichever part of it is at fault.
      EXPECT_EQ(guide.error(), "kiv.scenario.invalid_params") << what;
    }
  }
}

// Every valid setup: only "platform" and "launch" of streamed setups are
// automatic, exactly the steps whose actor is "kiv".
TEST(PlaySetupGuide, AutomaticStepsAreExactlyTheSystemsOwn) {
  // Counts the guides that were built. Refused combinations are skipped below, so without the
  // total at the end the test would pass even if no guide was built at all. The total works out as
  // 2 + 26 + 46 = 74.
  int guides = 0;
  for (const auto platform : kiv::orchestrator::play_platform_table()) {
    for (const auto& device : kiv::orchestrator::headset_table()) {
      // The list starts with "no connection", which is what the PC setups need. Headsets get that
      // entry too, and it is refused for them.
      std::vector<std::optional<PlayConnectionId>> connections = {std::nullopt};
      // Only connections the device itself lists are tried, so a headset paired with a foreign
      // connection is left to the table of cases above.
      for (const auto c : device.connections) connections.emplace_back(c);
      for (const auto& connection : connections) {
        auto guide = pm::build_scenario_guide({platform, device.id, connection});
        // A refusal is expected here, for instance for Reborn with a standalone connection, so it
        // is not a failure; the count catches a setup that is refused by mistake.
        if (!guide) continue;
        ++guides;
        for (const Value& step : (*guide)["steps"]) {
          // Ties the flag to the actor in both directions: a step marked automatic must belong to
          // "kiv", and a "kiv" step must be automatic.
          EXPECT_EQ(step["automatic"], step["actor"] == "kiv") << step;
          // The two ids are compared in full. Standalone guides use "store-install" and
          // "store-launch", which do not match, so none of their steps may be automatic.
          const bool own = step["id"] == "platform" || step["id"] == "launch";
          EXPECT_EQ(step["automatic"].get<bool>(), own) << step;
        }
      }
    }
  }
  // "pc" for two games; the 26 connections the headsets list for VRChat,
  // less the three "standalone" ones for each other game.
  EXPECT_EQ(guides, 2 + 26 + 2 * 23);
}

// The game's Steam tool row is found by the platform id, with the same app
// id as the platform catalogue; the tool engine depends on it.
TEST(PlaySetupGuide, PlatformsMatchTheirSteamToolRows) {
  for (const auto platform : kiv::orchestrator::play_platform_table()) {
    // The text form of the platform id is the lookup key, for example "reborn". Renaming an id on
    // one side only would make this lookup return null.
    const auto* row = pm::lookup_external_tool_entry(kiv::orchestrator::to_string(platform));
    // The assertion has to stop the test here, because the next line reads through the pointer.
    ASSERT_NE(row, nullptr) << kiv::orchestrator::to_string(platform);
    // Both tables hold the app id, so a change to one must be made in the other as well.
    EXPECT_EQ(row->app_id, pm::play_platform_entry(platform).steam_app_id);
  }
  // The store address is built from the app id and a name segment; this pins the full form for one
  // game.
  EXPECT_EQ(pm::play_platform_store_url(PlayPlatformId::Reborn), "https://store.steampowered.com/app/2089520/Reborn/");
}

TEST(PlaySetupGuide, EngineRecordsWriteOnlyTheirKindsMembers) {
  // An engine has one of three kinds, and each writes only its own member next to "kind". An
  // unused toolId or route is left out, unlike the unset connection of a selection, which is
  // written as null.
  EXPECT_EQ(kiv::json::to_compact(pm::PlayEngine::headset()), R"({"kind":"headset"})");
  EXPECT_EQ(kiv::json::to_compact(pm::PlayEngine::of_tool("reborn")), R"({"kind":"tool","toolId":"reborn"})");
  EXPECT_EQ(kiv::json::to_compact(pm::PlayEngine::of_route(kiv::orchestrator::NetworkRoute::PicoPcvr)),
            R"({"kind":"route","route":"pico_pcvr"})");
}

// The two opening steps of every streamed setup.
const std::string kSteamSteps = R"(
  {"id":"steam","actor":"open","title":"Install Steam on this computer",
   "explanation":"Install the official Steam client if it is not already present on Windows.",
   "expectedResult":"Steam is installed and can open on Windows.","automatic":false,
   "verification":"Check local software presence for component `steam`.",
   "onFailure":"Open the official Steam installer page from KIV and complete the Windows installation."},
  {"id":"steam-sign-in","actor":"player","title":"Sign in to Steam",
   "explanation":"Sign in with your own Steam account inside the official Steam window. KIV never receives your password.",
   "expectedResult":"Steam shows your signed-in library.","automatic":false,
   "verification":"Confirm the Steam client main library window is signed in and online.",
   "onFailure":"Complete Steam Guard verification or password recovery in the official Steam client."},)";

// Kept apart from the Steam steps because it names the game: the ChilloutVR test writes its own
// version. It ends with a comma, as a connection or launch step has to follow.
const std::string kVrchatPlatformStep = R"(
  {"id":"platform","actor":"kiv","title":"Install VRChat in Steam",
   "explanation":"Ensure VRChat is installed in your Steam library before starting play.",
   "expectedResult":"VRChat is installed and ready in Steam.","automatic":true,
   "verification":"Check local software presence for component `vrchat`.",
   "onFailure":"Open VRChat in Steam and finish downloading any pending update."},)";

// The tail shared by the launch steps. It starts in the middle of an object, so the text before it
// must end with a comma, and it closes that object without a comma because launch is the last
// step.
const std::string kLaunchChecks = R"(
   "verification":"Observe the running play session or external tool process state in KIV.",
   "onFailure":"Recheck the preceding connection and Steam steps before requesting launch again."})";

// Must stay below kLaunchChecks: constants of one file are initialized in the order they are
// defined, and this one copies the text of the other while it is being built.
const std::string kVrchatVrLaunch = R"(
  {"id":"launch","actor":"kiv","title":"Launch VRChat in VR",
   "explanation":"Start VRChat once the headset is active in SteamVR.",
   "expectedResult":"VRChat opens inside the connected headset.","automatic":true,)" + kLaunchChecks;

// Builds the expected "connection-headset" step. Only the name of the connection varies, and it
// occurs three times: in the title, the explanation and the advice on failure. Everything else is
// the same for each streamed setup tested here, and the trailing comma leaves room for the launch
// step.
std::string headset_step(const std::string& name) {
  return R"(
  {"id":"connection-headset","actor":"player","title":"Connect the headset through )" + name + R"(",
   "explanation":"Put on the headset, connect by cable or local network as required by )" + name +
         R"(, and enter the SteamVR environment.",
   "expectedResult":"SteamVR reports the headset as connected and displays the PC VR view inside the headset.",
   "automatic":false,
   "verification":"Confirm the headset icon is active in SteamVR and the VR compositor is visible in the headset.",
   "onFailure":"Reconnect the cable or local Wi-Fi session in )" + name +
         R"(, then restart SteamVR before launching the game."},)";
}

// Expected for setups whose engine is a route, as in the desktop and PICO Connect guides. The tool
// and headset guides expect the catalogue variant below.
const std::string kRouteVerification = R"("lastVerification":{"date":"2026-11-07",
   "environment":"Windows 11 play-route flow and official upstream documentation","softwareVersions":[]})";
// The raw string needs the delimiter x because the text contains a closing parenthesis directly
// before a quote, which would end a plain raw string in the middle of the sentence.
const std::string kCatalogVerification = R"x("lastVerification":{"date":"2026-11-07",
   "environment":"Official upstream documentation catalog review (no unverified hardware session claim)",
   "softwareVersions":[]})x";
// A complete object without a comma. It can stand alone in "sources" or be followed by the source
// of the connection.
const std::string kVrchatSource = R"({"label":"VRChat on Steam","url":"https://store.steampowered.com/app/438100/VRChat/"})";

TEST(PlaySetupGuide, DesktopVrchat) {
  // Without a connection there are no connection steps, the connection is null both in the
  // selection and in sopVersions, and the game's store page is the only source. The engine is the
  // route "desktop_play", whose requirements are the same two components that the older purpose
  // guide gives.
  EXPECT_EQ(guide_text({PlayPlatformId::Vrchat, PlayDeviceId::Pc, std::nullopt}), canonical(R"({
    "schemaVersion":"kiv.scenario-environment/v0.2",
    "selection":{"platform":"vrchat","device":"pc","connection":null},
    "engine":{"kind":"route","route":"desktop_play"},
    "requirements":["steam","vrchat"],
    "steps":[)" + kSteamSteps + kVrchatPlatformStep + R"(
      {"id":"launch","actor":"kiv","title":"Launch VRChat in desktop mode",
       "explanation":"Start VRChat on your computer screen without a headset.",
       "expectedResult":"The VRChat desktop window opens.","automatic":true,)" + kLaunchChecks + R"(],
    "performed":"sop_only","nextAction":"check_environment",
    "sopVersions":{"platform":"0.2.0","device":"0.2.0","connection":null},
    )" + kRouteVerification + R"(,
    "sources":[)" + kVrchatSource + "]}"));
}

TEST(PlaySetupGuide, VrchatThroughPicoConnect) {
  // A VRChat setup that matches one of the known routes, so the engine is "pico_pcvr" and not a
  // tool. PICO Connect can be detected as pico_runtime: the component joins the requirements, is
  // named in the verification of "connection-pc", and that step has the actor "open". Compare the
  // Steam Link guide at the end, where no such component exists.
  EXPECT_EQ(guide_text({PlayPlatformId::Vrchat, PlayDeviceId::Pico, PlayConnectionId::PicoConnect}), canonical(R"({
    "schemaVersion":"kiv.scenario-environment/v0.2",
    "selection":{"platform":"vrchat","device":"pico","connection":"pico-connect"},
    "engine":{"kind":"route","route":"pico_pcvr"},
    "requirements":["pico_runtime","steam","steamvr","vrchat"],
    "steps":[)" + kSteamSteps + kVrchatPlatformStep + R"(
      {"id":"connection-pc","actor":"open","title":"Prepare PICO Connect on the computer",
       "explanation":"Install and open PICO Connect (and SteamVR) on this PC following https://www.picoxr.com/.",
       "expectedResult":"PICO Connect and SteamVR are ready on the PC.","automatic":false,
       "verification":"Check local software presence for `pico_runtime` and `steamvr`.",
       "onFailure":"Open https://www.picoxr.com/ to install or repair PICO Connect and verify SteamVR is installed in Steam."},)" +
                                                                                                headset_step("PICO Connect") +
                                                                                                kVrchatVrLaunch + R"(],
    "performed":"sop_only","nextAction":"check_environment",
    "sopVersions":{"platform":"0.2.0","device":"0.2.0","connection":"0.2.0"},
    )" + kRouteVerification + R"(,
    "sources":[)" + kVrchatSource + R"(,{"label":"PICO Connect","url":"https://www.picoxr.com/"}]})"));
}

TEST(PlaySetupGuide, VrchatStandaloneOnQuest) {
  // Nothing runs on a PC here, which changes the whole shape of the guide. The engine is
  // "headset", the requirements are empty and the Steam, platform and connection steps give way to
  // two store steps done by the player. With no software to detect, nextAction is "follow_sop"
  // instead of "check_environment". The connection still has a version in sopVersions, because
  // standalone counts as a connection.
  EXPECT_EQ(guide_text({PlayPlatformId::Vrchat, PlayDeviceId::Quest, PlayConnectionId::Standalone}), canonical(R"({
    "schemaVersion":"kiv.scenario-environment/v0.2",
    "selection":{"platform":"vrchat","device":"quest","connection":"standalone"},
    "engine":{"kind":"headset"},
    "requirements":[],
    "steps":[
      {"id":"store-install","actor":"player","title":"Install VRChat on the headset",
       "explanation":"Open Meta Horizon Store inside the headset and install VRChat. No PC streaming software is needed.",
       "expectedResult":"VRChat appears in the headset's installed library.","automatic":false,
       "verification":"Check the headset library in Meta Horizon Store to confirm VRChat finished downloading.",
       "onFailure":"Check headset Wi-Fi connectivity and available storage in Meta Horizon Store, then retry the download."},
      {"id":"store-launch","actor":"player","title":"Open VRChat in the headset",
       "explanation":"Launch VRChat directly on the headset and sign in through the official in-headset flow.",
       "expectedResult":"VRChat opens in standalone mode and enters the home world.","automatic":false,
       "verification":"Confirm audio, controller tracking and sign-in inside the headset.",
       "onFailure":"Restart the application on the headset and review official account linking guidance if sign-in fails."}],
    "performed":"sop_only","nextAction":"follow_sop",
    "sopVersions":{"platform":"0.2.0","device":"0.2.0","connection":"0.2.0"},
    )" + kCatalogVerification + R"(,
    "sources":[)" + kVrchatSource + R"(,
      {"label":"VRChat standalone getting started","url":"https://wiki.vrchat.com/wiki/Getting_Started"}]})"));
}

TEST(PlaySetupGuide, ChilloutvrOnIndexAsASteamTool) {
  // The page is expected in three places: the explanation, the advice on failure and the source
  // entry. One constant keeps them equal.
  const std::string steamvr_page = "https://store.steampowered.com/app/250820/";
  // A game other than VRChat has no route, so the engine is the Steam tool with the platform's own
  // id. That id also takes its place among the requirements, where byte order puts "chilloutvr"
  // before "steam". SteamVR serves both as the companion of this connection and as the base for PC
  // VR, but is required only once.
  EXPECT_EQ(guide_text({PlayPlatformId::Chilloutvr, PlayDeviceId::Index, PlayConnectionId::SteamvrDirect}), canonical(R"({
    "schemaVersion":"kiv.scenario-environment/v0.2",
    "selection":{"platform":"chilloutvr","device":"index","connection":"steamvr-direct"},
    "engine":{"kind":"tool","toolId":"chilloutvr"},
    "requirements":["chilloutvr","steam","steamvr"],
    "steps":[)" + kSteamSteps + R"(
      {"id":"platform","actor":"kiv","title":"Install ChilloutVR in Steam",
       "explanation":"Ensure ChilloutVR is installed in your Steam library before starting play.",
       "expectedResult":"ChilloutVR is installed and ready in Steam.","automatic":true,
       "verification":"Check local software presence for component `chilloutvr`.",
       "onFailure":"Open ChilloutVR in Steam and finish downloading any pending update."},
      {"id":"connection-pc","actor":"open","title":"Prepare SteamVR on the computer",
       "explanation":"Install and open SteamVR (and SteamVR) on this PC following )" + steamvr_page + R"(.",
       "expectedResult":"SteamVR and SteamVR are ready on the PC.","automatic":false,
       "verification":"Check local software presence for `steamvr` and `steamvr`.",
       "onFailure":"Open )" + steamvr_page + R"( to install or repair SteamVR and verify SteamVR is installed in Steam."},)" +
                                                                                                headset_step("SteamVR") + R"(
      {"id":"launch","actor":"kiv","title":"Launch ChilloutVR in VR",
       "explanation":"Start ChilloutVR once the headset is active in SteamVR.",
       "expectedResult":"ChilloutVR opens inside the connected headset.","automatic":true,)" + kLaunchChecks + R"(],
    "performed":"sop_only","nextAction":"check_environment",
    "sopVersions":{"platform":"0.2.0","device":"0.2.0","connection":"0.2.0"},
    )" + kCatalogVerification + R"(,
    "sources":[{"label":"ChilloutVR on Steam","url":"https://store.steampowered.com/app/661130/ChilloutVR/"},
      {"label":"SteamVR","url":")" + steamvr_page + R"("}]})"));
}

// Steam Link has no component that can be detected, and the guide has to say so without inventing
// one.
TEST(PlaySetupGuide, VrchatOnQuestThroughSteamLinkHasNoCompanionComponent) {
  const std::string page = "https://help.steampowered.com/en/faqs/view/0E2C-406B-9135-38A4";
  // The platform is VRChat, yet the engine is the tool "vrchat", because this pairing of headset
  // and connection is not one of the routes. The requirements hold only steam, steamvr and vrchat.
  // The "connection-pc" step therefore checks `steamvr` alone and asks the player to confirm the
  // companion app, and its actor is "player" where the PICO Connect guide has "open".
  EXPECT_EQ(guide_text({PlayPlatformId::Vrchat, PlayDeviceId::Quest, PlayConnectionId::SteamLink}), canonical(R"({
    "schemaVersion":"kiv.scenario-environment/v0.2",
    "selection":{"platform":"vrchat","device":"quest","connection":"steam-link"},
    "engine":{"kind":"tool","toolId":"vrchat"},
    "requirements":["steam","steamvr","vrchat"],
    "steps":[)" + kSteamSteps + kVrchatPlatformStep + R"(
      {"id":"connection-pc","actor":"player","title":"Prepare Steam Link on the computer",
       "explanation":"Install and open Steam Link (and SteamVR) on this PC following )" + page + R"(.",
       "expectedResult":"Steam Link and SteamVR are ready on the PC.","automatic":false,
       "verification":"Check local software presence for `steamvr` and confirm the companion app is ready.",
       "onFailure":"Open )" + page + R"( to install or repair Steam Link and verify SteamVR is installed in Steam."},)" +
                                                                                                headset_step("Steam Link") +
                                                                                                kVrchatVrLaunch + R"(],
    "performed":"sop_only","nextAction":"check_environment",
    "sopVersions":{"platform":"0.2.0","device":"0.2.0","connection":"0.2.0"},
    )" + kCatalogVerification + R"(,
    "sources":[)" + kVrchatSource + R"(,{"label":"Steam Link","url":")" + page + R"("}]})"));
}

}  // namespace play_setup_guide_test
