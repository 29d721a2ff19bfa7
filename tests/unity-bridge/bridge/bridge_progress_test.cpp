// Run progress: how log lines move the stage and the import count, and how
// polls tail a log that the Editor is still writing.
#include "unity-bridge/bridge/bridge_progress.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace bridge_progress_test {

namespace fs = std::filesystem;
using namespace kiv::unity_bridge;
using kiv::orchestrator::FakeClock;
using kiv::orchestrator::SystemTime;
using kiv::test_support::TempDir;

// One table row: a log line is applied to the stage and count on the before side, and the after
// side holds what both must become.
struct LineCase {
  std::string name;
  UnityStage before;
  std::uint32_t count_before;
  std::string line;
  UnityStage after;
  std::uint32_t count_after;
};

// Calls the classifier without a file or an observer. The rows pin three rules: a stage marker is
// judged before other text, the stage does not go back except that Importing and Compiling may
// alternate, and the order of the rules, not the position of their texts in the line, picks the
// winner.
TEST(UnityLogLine, Rules) {
  using S = UnityStage;
  // The count grows only for an import that is accepted and whose path is under Assets: 4 becomes
  // 5 for Assets/Ribbon/Ribbon.prefab but stays 4 for Packages/com.x/a.cs, though both move the
  // stage to Importing. 4294967295 is the largest 32-bit value, so one more import must leave it
  // there instead of wrapping to 0.
  const std::vector<LineCase> cases = {
      {"licensing", S::Starting, 0, "[Licensing::Module] Channel doesn't exist", S::License, 0},
      {"licence system", S::Starting, 0, "LICENSE SYSTEM [2024] Next license update check", S::License, 0},
      {"package manager", S::License, 0, "[Package Manager] Done resolving packages", S::Packages, 0},
      {"packages changed", S::Starting, 0, "Packages were changed.", S::Packages, 0},
      {"import under Assets counts", S::Packages, 4,
       "Start importing Assets/Ribbon/Ribbon.prefab using Guid(1a2b) Importer(-1,00000000000000000000000000000000)",
       S::Importing, 5},
      {"import under Packages does not count", S::Starting, 4, "Start importing Packages/com.x/a.cs using Guid(1)",
       S::Importing, 4},
      {"only the text up to the next import text is the path", S::Starting, 0,
       "Start importing Start importing Assets/a", S::Importing, 0},
      {"count saturates", S::Importing, 4294967295u, "Start importing Assets/a", S::Importing, 4294967295u},
      {"rebuilt library", S::Packages, 0, "Rebuilding Library because the asset database could not be found!",
       S::Importing, 0},
      {"compiling after importing", S::Importing, 3, "[ScriptCompilation] Requested script compilation",
       S::Compiling, 3},
      {"importing after compiling", S::Compiling, 3, "Start importing Assets/b.mat", S::Importing, 4},
      {"assembly reload", S::Importing, 0, "Begin MonoManager ReloadAssembly", S::Compiling, 0},
      {"reloading", S::Packages, 0, "Reloading assemblies after forced synchronous recompile.", S::Compiling, 0},
      {"production scene", S::Compiling, 0, "Loaded scene 'Assets/KIV/Production.unity'", S::Bridge, 0},
      {"production scene after previews", S::Previews, 0, "Loaded scene 'Assets/KIV/Production.unity'",
       S::Previews, 0},
      {"import while in the bridge stage is not counted", S::Bridge, 2, "Start importing Assets/x.png", S::Bridge,
       2},
      {"packages text after importing", S::Importing, 0, "[Package Manager] Registered 3 packages", S::Importing,
       0},
      {"quit", S::Bridge, 0, "Batchmode quit successfully invoked - shutting down!", S::Finishing, 0},
      {"exiting", S::Importing, 0, "Exiting batchmode successfully now!", S::Finishing, 0},
      {"return code", S::Starting, 0, "Application will terminate with return code 0", S::Finishing, 0},
      {"marker bridge", S::Compiling, 0, "[KIV] stage=bridge", S::Bridge, 0},
      {"marker with text around it", S::Bridge, 0, "12:00 [KIV] stage=   previews rendering 4 stills",
       S::Previews, 0},
      {"marker word ends at the next marker", S::Bridge, 0, "[KIV] stage=finishing[KIV] stage=bridge",
       S::Finishing, 0},
      {"marker word ends at Unicode white space", S::Bridge, 0, "[KIV] stage=previews\xE3\x80\x80next", S::Previews,
       0},
      {"marker word with invalid UTF-8", S::Bridge, 0, "[KIV] stage=previews\xFF", S::Bridge, 0},
      {"an unknown marker word stops the rules", S::Starting, 0, "[KIV] stage=face_tracking Start importing Assets/a",
       S::Starting, 0},
      {"a marker without a word stops the rules", S::Starting, 0, "[KIV] stage=  Exiting batchmode", S::Starting, 0},
      {"marker cannot go back", S::Finishing, 0, "[KIV] stage=bridge", S::Finishing, 0},
      {"the first rule wins over a later one in the line", S::Starting, 0,
       "[Package Manager] Start importing Assets/a", S::Importing, 1},
      {"an earlier rule wins even when its text comes later", S::Starting, 0,
       "Start importing Assets/a; Exiting batchmode", S::Finishing, 0},
      {"matching is case-sensitive", S::Starting, 0, "start importing Assets/a", S::Starting, 0},
      {"nothing known", S::Compiling, 7, "Refreshing native plugins compatible for Editor in 1.23 ms", S::Compiling,
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The classifier changes stage and count in place, so each row works on its own copies and
    // cannot affect the next.
    UnityStage stage = c.before;
    std::uint32_t count = c.count_before;
    classify_unity_log_line(count, stage, c.line);
    EXPECT_EQ(stage, c.after);
    EXPECT_EQ(count, c.count_after);
  }
}

// The observer keeps its read position, unfinished line, stage and count from one poll to the
// next, so the polls within a test build on each other and their order matters. Each test starts
// with a new folder, clock and observer.
class RunProgress : public ::testing::Test {
 protected:
  // Binary mode keeps line ends as given, so the byte positions the tests expect hold on each
  // platform. The stream is a temporary that closes at the end of the statement, which puts the
  // text in the file before the next poll.
  void append(std::string_view text) {
    fs::create_directories(log().parent_path());
    std::ofstream(log(), std::ios::binary | std::ios::app) << text;
  }
  // Removing the file first makes the new log start at length zero; appending alone could only
  // make it longer.
  void replace(std::string_view text) {
    fs::remove(log());
    append(text);
  }
  // Must name the same file that bridge_run_paths derives from the id "cmd-1", or the observer
  // would see no log.
  fs::path log() const { return dir_.path() / ".kiv/logs/cmd-1.log"; }

  TempDir dir_;
  // These milliseconds are 2026-01-02T03:00:00.000Z, the time the expected activity texts start
  // from.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(SystemTime(std::chrono::milliseconds(1767322800000)));
  // Declared last because its initializer uses dir_ and clock_. The 5 is the import total reported
  // next to the current count.
  BridgeRunObserver observer_ = bridge_run_paths(dir_.path(), "cmd-1", 5, clock_);
};

TEST_F(RunProgress, ImportAndCompileAlternateWithCounts) {
  // No log exists yet, so the poll reports the first stage, no counts, and the clock's time as the
  // last activity.
  EXPECT_EQ(observe_bridge_run_progress(observer_),
            (UnityProgress{UnityStage::Starting, std::nullopt, std::nullopt, "2026-01-02T03:00:00.000Z"}));
  // One poll applies all three lines in order and reports only where they end, so License and
  // Packages are passed without being seen.
  append("[Licensing::Client] Handshaking\n[Package Manager] Resolving\nStart importing Assets/A.prefab\n");
  auto p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Importing);
  EXPECT_EQ(p.current, 1u);
  EXPECT_EQ(p.total, 5u);

  append("[ScriptCompilation] Requested script compilation\r\n");
  p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Compiling);
  // Counts are shown only while importing, but the count itself is kept: the next import under
  // Assets continues from 1.
  EXPECT_FALSE(p.current || p.total);

  // A line cut off by the end of a read is completed by the next one, and
  // its carriage return is not part of the path.
  append("Start importing Assets/B.m");
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Compiling);
  append("at\r\nStart importing Packages/com.x/C.cs\r\n");
  p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Importing);
  // The joined line is Assets/B.mat and takes the count from 1 to 2; the import under Packages
  // adds nothing.
  EXPECT_EQ(p.current, 2u);

  append("[KIV] stage=bridge\n");
  p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Bridge);
  EXPECT_FALSE(p.current);
}

TEST_F(RunProgress, PreviewsFolderAndResultFileRaiseTheStage) {
  append("Start importing Assets/A.prefab\n");
  EXPECT_EQ(observe_bridge_run_progress(observer_).current, 1u);

  fs::create_directories(dir_.path() / ".kiv/bridge");
  // The result file raises the stage although the last log line is still an import, and leaving
  // Importing hides the counts.
  std::ofstream(dir_.path() / ".kiv/bridge/cmd-1.result.json") << "{}";
  auto p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Finishing);
  EXPECT_FALSE(p.current || p.total);

  // Both signs are looked up by command id, so the result file of cmd-1 does not move cmd-2 to
  // Finishing.
  BridgeRunObserver other = bridge_run_paths(dir_.path(), "cmd-2", std::nullopt, clock_);
  fs::create_directories(dir_.path() / ".kiv/previews/cmd-2");
  EXPECT_EQ(observe_bridge_run_progress(other).stage, UnityStage::Previews);
}

TEST_F(RunProgress, LastActivityMovesOnlyWithNewBytes) {
  append("Start importing Assets/A.prefab\n");
  clock_->advance(std::chrono::seconds(2));
  EXPECT_EQ(observe_bridge_run_progress(observer_).last_activity_at, "2026-01-02T03:00:02.000Z");
  clock_->advance(std::chrono::seconds(2));
  // The clock now stands at 03:00:04, but no bytes were added, so the time of the earlier poll
  // stays.
  EXPECT_EQ(observe_bridge_run_progress(observer_).last_activity_at, "2026-01-02T03:00:02.000Z");
}

TEST_F(RunProgress, AShorterLogIsReadFromItsStart) {
  // This log is 521 bytes long (20 + 500 + 1), far more than the 32 bytes that replace it; a
  // length below the read position is what shows that the log began again.
  append("[Licensing::Client] " + std::string(500, 'x') + "\n");
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::License);
  replace("Start importing Assets/A.prefab\n");
  auto p = observe_bridge_run_progress(observer_);
  EXPECT_EQ(p.stage, UnityStage::Importing);
  EXPECT_EQ(p.current, 1u);
  // The position is the length of the new log alone, not 521 + 32.
  EXPECT_EQ(observer_.read_position, 32u);
}

TEST_F(RunProgress, APollReadsAtMostFourMebibytes) {
  const std::string line = "Refreshing native plugins compatible for Editor in 1.23 ms, found 0 plugins.\n";
  // The backlog passes the limit by at least 1000 bytes, so the exit line lies wholly outside the
  // first read and within the second.
  std::string backlog;
  while (backlog.size() < kProgressReadLimit + 1000) backlog += line;
  append(backlog + "Exiting batchmode\n");
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Starting);
  EXPECT_EQ(observer_.read_position, kProgressReadLimit);
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Finishing);
  // The exit line is 18 bytes with its line feed, so the second poll reached the end of the file.
  EXPECT_EQ(observer_.read_position, backlog.size() + 18);
}

TEST_F(RunProgress, AnUnfinishedLineKeepsAtMost64KiB) {
  // With 17 more characters the line is 11 bytes over the limit, so only "Exitin" of the exit text
  // is kept and no rule matches once the line ends.
  std::string cut(kProgressLineLimit - 6, 'x');
  cut += "Exiting batchmode";
  append(cut);
  observe_bridge_run_progress(observer_);
  EXPECT_EQ(observer_.line_buffer.size(), kProgressLineLimit);
  // The end of the text fell beyond the kept part.
  append("\n");
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Starting);
  // A line of exactly the limit, followed by a real exit line, shows that an overlong line does
  // not spoil the lines after it.
  std::string whole(kProgressLineLimit, 'x');
  whole += "\nExiting batchmode\n";
  append(whole);
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Finishing);
}

TEST_F(RunProgress, WhatCannotBeReadIsNothingNew) {
  // No log at all, then a folder where the log should be.
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Starting);
  fs::create_directories(log());
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Starting);
  // The failed reads left the position at 0, so the real log is later read from its first byte.
  EXPECT_EQ(observer_.read_position, 0u);
  fs::remove(log());
  // Invalid UTF-8 in one line must not keep the next line from being classified.
  append("\xFF\xFE garbage \xC3\n[Package Manager] ok\n");
  EXPECT_EQ(observe_bridge_run_progress(observer_).stage, UnityStage::Packages);
}

}  // namespace bridge_progress_test
