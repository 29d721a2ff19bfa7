// The written forms of the play, game-window and tool snapshots: member
// order, absent optionals as null, negative coordinates.
#include "orchestrator/records/session_snapshots.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"

namespace session_snapshots_test {

using namespace kiv::orchestrator;
using kiv::json::to_compact;

TEST(SessionSnapshots, PlaySnapshotWithoutIssueOrSoftware) {
  PlaySnapshot snapshot;
  snapshot.captured_at = "2025-01-02T03:04:05.678Z";
  snapshot.route = NetworkRoute::PicoPcvr;
  snapshot.state = "idle";
  EXPECT_EQ(to_compact(snapshot),
            R"({"schemaVersion":"kiv.play-session/v0.2","capturedAt":"2025-01-02T03:04:05.678Z","route":"pico_pcvr",)"
            R"("state":"idle","canStop":false,"issue":null,"software":[]})");
  snapshot.issue = "close_timeout";
  snapshot.software = {{"steamvr", "unusable", true, false}};
  EXPECT_EQ(to_compact(snapshot),
            R"({"schemaVersion":"kiv.play-session/v0.2","capturedAt":"2025-01-02T03:04:05.678Z","route":"pico_pcvr",)"
            R"("state":"idle","canStop":false,"issue":"close_timeout","software":[{"component":"steamvr",)"
            R"("presence":"unusable","running":true,"owned":false}]})");
}

TEST(SessionSnapshots, GameWindowObservations) {
  GameWindowObservationV01 absent;
  absent.captured_at = "T";
  EXPECT_EQ(to_compact(absent),
            R"({"schemaVersion":"kiv.game-window-observe/v0.1","capturedAt":"T","state":"absent","window":null})");
  GameWindowObservationV01 ready{std::string(kGameWindowObservationSchema), "T", GameWindowState::Ready,
                                 GameWindowFacts{"4321:1245184", {-1920, -12, 1920, 1080}, true, false}};
  EXPECT_EQ(to_compact(ready),
            R"({"schemaVersion":"kiv.game-window-observe/v0.1","capturedAt":"T","state":"ready","window":)"
            R"({"sessionId":"4321:1245184","rectPhysical":{"x":-1920,"y":-12,"width":1920,"height":1080},)"
            R"("minimized":true,"foreground":false}})");
}

TEST(SessionSnapshots, ToolSnapshotsKeepAbsentMembersAsNull) {
  ToolSnapshot tool;
  tool.tool_id = "vrcx";
  tool.captured_at = "T";
  tool.presence = "installed";
  tool.steam_ready = true;
  tool.activity = "idle";
  EXPECT_EQ(to_compact(tool),
            R"({"schemaVersion":"kiv.external-tool/v0.4","toolId":"vrcx","capturedAt":"T","presence":"installed",)"
            R"("steamReady":true,"buildId":null,"running":false,"canStop":false,"activity":"idle","issue":null})");
  InstallerToolSnapshot installer;
  installer.tool_id = "slimevr";
  installer.captured_at = "T";
  installer.presence = "missing";
  installer.activity = "idle";
  installer.version = "0.13.2";
  EXPECT_EQ(to_compact(installer),
            R"({"schemaVersion":"kiv.installer-tool/v0.1","toolId":"slimevr","capturedAt":"T","presence":"missing",)"
            R"("location":null,"version":"0.13.2","running":false,"canStop":false,"activity":"idle","issue":null})");
}

}  // namespace session_snapshots_test
