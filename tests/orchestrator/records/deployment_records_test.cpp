// The deployment intent's reading rules and JSON form, and the compact and value
// member writers of the deployment vocabularies.
#include "orchestrator/records/deployment_records.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace {

using namespace kiv::orchestrator;
using kiv::json::from_value;
using kiv::json::Value;

kiv::Result<DeploymentIntent, kiv::json::ReadError> read(const char* text) {
  return from_value<DeploymentIntent>(Value::parse(text));
}

TEST(DeploymentIntent, ReadsDefaultsAndBothForms) {
  auto minimal = read(R"({"editorRoot":"D:\\Unity"})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(*minimal, (DeploymentIntent{{}, {}, {}, "D:\\Unity", true, std::nullopt}));

  auto full = read(R"({"useMirrors":false,"picoRegion":"other","editorRoot":"x",
                       "purposes":["pc_avatar","pc_avatar"],"tools":[{"vrcx":null}],
                       "reinstallTools":["vrcx"]})");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(*full, (DeploymentIntent{{DeploymentPurpose::PcAvatar, DeploymentPurpose::PcAvatar},
                                     {OfficialToolId::Vrcx},
                                     {OfficialToolId::Vrcx},
                                     "x",
                                     false,
                                     PicoRegion::Other}));

  // Positional form: trailing members take their defaults, "editorRoot" must come.
  auto positional = read(R"([[],[],[],"x"])");
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_TRUE(positional->use_mirrors);
  EXPECT_FALSE(positional->pico_region);
  auto five = read(R"([["desktop_play"],[],[],"x",false])");
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_FALSE(five->use_mirrors);
  EXPECT_FALSE(five->pico_region);
}

TEST(DeploymentIntent, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"editorRoot":"x","picoRegion":null})", "invalid type: null, expected string or map"},
      {R"({"editorRoot":null})", "invalid type: null, expected a string"},
      {R"({"editorRoot":"x","purposes":null})", "invalid type: null, expected a sequence"},
      {R"({"editorRoot":"x","useMirrors":null})", "invalid type: null, expected a boolean"},
      {R"({"purposes":["desktop_play"]})", "missing field `editorRoot`"},
      {R"({"editorRoot":"x","tools":["slimevr","SlimeVR"]})",
       "unknown variant `SlimeVR`, expected one of `slimevr`, `vrct`, `vrcx`, `vrcs`"},
      {R"({"editorRoot":"x","purposes":["desktop_play","steam"]})",
       "unknown variant `steam`, expected one of `desktop_play`, `pico_pcvr`, `pc_avatar`, "
       "`quest_avatar`"},
      {R"({"editorRoot":"x","mirrors":true})",
       "unknown field `mirrors`, expected one of `purposes`, `tools`, `reinstallTools`, "
       "`editorRoot`, `useMirrors`, `picoRegion`"},
      {R"(["desktop_play"])", "invalid type: string \"desktop_play\", expected a sequence"},
      {R"([[],[],[]])", "invalid length 3, expected struct DeploymentIntent with 6 elements"},
      {R"([[]])", "invalid length 3, expected struct DeploymentIntent with 6 elements"},
      {R"([[],[],[],"x",true,"other",1])", "invalid length 7, expected fewer elements in array"},
      {R"([[],[],[],"x",true,null])", "invalid type: null, expected string or map"},
      {R"("x")", "invalid type: string \"x\", expected struct DeploymentIntent"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
}

TEST(DeploymentIntent, JsonFormOmitsEmptyToolListsAndAbsentRegion) {
  DeploymentIntent purposes_only{{DeploymentPurpose::DesktopPlay}, {}, {}, "D:\\U", true, std::nullopt};
  EXPECT_EQ(kiv::json::to_compact(purposes_only),
            R"({"purposes":["desktop_play"],"editorRoot":"D:\\U","useMirrors":true})");
  DeploymentIntent tools_only{{}, {OfficialToolId::Vrct}, {OfficialToolId::Vrct}, "r", false,
                              PicoRegion::ChinaMainland};
  EXPECT_EQ(kiv::json::to_compact(tools_only),
            R"({"purposes":[],"tools":["vrct"],"reinstallTools":["vrct"],"editorRoot":"r",)"
            R"("useMirrors":false,"picoRegion":"china_mainland"})");
  auto back = from_value<DeploymentIntent>(kiv::json::to_value(tools_only));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, tools_only);
}

TEST(DeploymentVocabularies, CompactMembersWriteNamesByIndexWithoutBlanks) {
  std::string out;
  kiv::json::ObjectTextWriter w{out};
  w.begin();
  const OfficialToolId tools[] = {OfficialToolId::Slimevr, OfficialToolId::Vrcs};
  write_compact_enum_list_member(w, "tools", std::span<const OfficialToolId>(tools));
  write_compact_enum_list_member(w, "purposes", std::span<const DeploymentPurpose>());
  write_compact_enum_member(w, "action", DeploymentAction::Retain);
  write_compact_enum_member(w, "reason", DeploymentReason::DetectionFailed);
  write_compact_enum_member(w, "kind", InstallerKind::UnityCliBootstrap);
  write_compact_enum_member(w, "region", DownloadRegion::Unknown);
  const EditorDownloadSource sources[] = {EditorDownloadSource::Official, EditorDownloadSource::Nounitycn};
  write_compact_enum_list_member(w, "sources", std::span<const EditorDownloadSource>(sources));
  const EditorEdition editions[] = {EditorEdition::China, EditorEdition::Global};
  write_compact_enum_list_member(w, "editorEditions", std::span<const EditorEdition>(editions));
  w.end();
  EXPECT_EQ(out,
            R"({"tools":["slimevr","vrcs"],"purposes":[],"action":"retain","reason":"detection_failed",)"
            R"("kind":"unity_cli_bootstrap","region":"unknown","sources":["official","nounitycn"],)"
            R"("editorEditions":["china","global"]})");
  EXPECT_EQ(to_string(DeploymentAction::InstallOfficialTool), "install_official_tool");
  EXPECT_EQ(to_string(DeploymentAction::AddAndroidModules), "add_android_modules");
}

TEST(DeploymentVocabularies, ValueMembersReplaceInPlace) {
  Value object = Value::parse(R"({"source":"official","at":1})");
  put_enum_member(object, "source", EditorDownloadSource::Nounitycn);
  put_enum_member(object, "picoRegion", PicoRegion::ChinaMainland);
  EXPECT_EQ(object.dump(), R"({"source":"nounitycn","at":1,"picoRegion":"china_mainland"})");
}


TEST(DeploymentPlan, PresenceRulesAndRoundTrip) {
  DeploymentPlan plan;
  plan.intent = DeploymentIntent{{DeploymentPurpose::PcAvatar}, {}, {}, "D:\\U", true, std::nullopt};
  plan.digest = "d";
  DeploymentStep missing;
  missing.component = "steam";
  missing.action = DeploymentAction::InstallSteam;
  missing.reason = DeploymentReason::Missing;
  plan.steps.push_back(missing);
  // No installer and no download policy: both written as null in place.
  EXPECT_EQ(kiv::json::to_compact(plan),
            R"({"schemaVersion":"kiv.environment-deployment/v0.1","intent":{"purposes":["pc_avatar"],)"
            R"("editorRoot":"D:\\U","useMirrors":true},"steps":[{"component":"steam","action":"install_steam",)"
            R"("reason":"missing","location":null,"version":null,"officialUrl":null}],"digest":"d",)"
            R"("prerequisitesReady":false,"installer":null,"downloadPolicy":null})");

  plan.installer = DeploymentInstaller{InstallerKind::UnityCliBootstrap, "C:\\cli\\unity.exe", "1.0.0-beta.11",
                                       std::string(64, 'a'), "D:\\U"};
  plan.download_policy = build_editor_download_policy(DownloadRegion::ChinaMainland, true);
  plan.steps[0].location = "C:\\Steam";
  const std::string text = kiv::json::to_compact(plan);
  EXPECT_NE(text.find(R"("installer":{"kind":"unity_cli_bootstrap","location":"C:\\cli\\unity.exe",)"
                      R"("version":"1.0.0-beta.11","fileSha256":")"),
            std::string::npos);
  EXPECT_NE(text.find(R"("downloadPolicy":{"region":"china_mainland","mirrorsEnabled":true,)"
                      R"("sources":["official","nounitycn"],"editorEditions":["global","china"],)"
                      R"("hubFallbackUrl":"unityhub://2022.3.22f1/887be4894c44"}})"),
            std::string::npos);
  auto back = from_value<DeploymentPlan>(kiv::json::to_value(plan));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, plan);

  const auto official_only = build_editor_download_policy(DownloadRegion::Unknown, false);
  EXPECT_EQ(official_only.sources, std::vector<EditorDownloadSource>{EditorDownloadSource::Official});
  EXPECT_FALSE(official_only.mirrors_enabled);
}

}  // namespace
