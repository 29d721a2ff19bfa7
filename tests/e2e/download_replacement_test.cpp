// A download that replaces a stored file, through the built provider, while
// another program holds that file open and writes to it at a chosen step,
// or while the provider is killed there: the written bytes stay in a file
// the task names, or the replacement is refused; a killed replacement is
// settled by the next start. The provider is held at the step by the test's
// preloaded library (tests/helpers/kill_point_preload.cpp: KIV_PAUSE_POINT),
// which stops only the thread that makes that call.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "e2e/finished_download.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

namespace download_replacement_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

using kiv::test::pause_unavailable;

constexpr const char* kFileName = "Avatar.unitypackage";
constexpr const char* kFirstBatch = "library-download-e2e:1";
constexpr const char* kSecondBatch = "library-download-e2e:2";

// A data root whose library knows downloadable 11 of product booth:7 and two
// finished browser downloads of it: "dl-1" (the file first stored) and
// "dl-2" (the newer file that replaces it).
struct ReplacementMachine {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path staging = dir.path() / "downloads-staging";
  kiv::test::PausePoint pause{dir.path() / "pause"};

  ReplacementMachine() {
    fs::create_directories(data_root);
    ts::write_text(staging / "dl-1.part", "old bytes");
    ts::write_text(staging / "dl-2.part", "new bytes!");
    const fs::path library = data_root / "library.sqlite3";
    kiv::test::plant_finished_download(library, kFileName, (staging / "dl-1.part").string(), 9, kFileName);
    kiv::test::add_finished_download(library, "dl-2", (staging / "dl-2.part").string(), 10, kFileName);
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()};
  }
  // The environment with the provider held at `point` ("<step>:<text>:<n>").
  std::vector<std::string> paused_at(const std::string& point) const {
    return pause.environment(environment(), point);
  }
  bool wait_paused() const { return pause.wait_paused(); }
  void resume() const { pause.resume(); }
};

std::string with(const std::string& kind, const Value& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + kiv::json::write_compact(params);
}

// Begins the batch `batch` of downloadable 11 and reports its download
// `download_id` done, which starts its adoption.
void begin_and_observe(EnvironmentProvider& provider, const std::string& batch, const std::string& download_id) {
  const Value begin{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
  const Value begun = provider.call("b-" + batch, "library.beginDownload", with("command", begin));
  ASSERT_EQ(begun["ok"], true) << begun.dump();
  const Value observe{{"schemaVersion", "0.1"}, {"batchId", batch},        {"downloadableId", 11},
                      {"outcome", "settled"},   {"downloadId", download_id}};
  const Value settled = provider.call("o-" + batch, "library.observeDownload", with("command", observe));
  ASSERT_EQ(settled["ok"], true) << settled.dump();
}

// The batch's one file as "library.downloadStatus" reports it.
Value file_of(EnvironmentProvider& provider, const std::string& batch) {
  const Value status = provider.call("s-" + batch, "library.downloadStatus",
                                     with("query", Value{{"schemaVersion", "0.1"}, {"batchId", batch}}));
  EXPECT_EQ(status["ok"], true) << status.dump();
  return status["value"]["files"][0];
}

// Stores the first download as a new item; answers the stored file's path.
fs::path store_first(EnvironmentProvider& provider, const ReplacementMachine& machine) {
  begin_and_observe(provider, kFirstBatch, "dl-1");
  provider.events_until("task.completed", kFirstBatch);
  const Value file = file_of(provider, kFirstBatch);
  EXPECT_EQ(file["phase"], "stored") << file.dump();
  return machine.data_root / file.value("entryId", std::string("?")) / kFileName;
}

// The backup names in the item's folder.
std::vector<std::string> backups_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kiv-old-")) found.push_back(name);
  }
  return found;
}

// A program that opened the stored file for appending before the
// replacement began and writes to it whenever the test says.
struct Writer {
  kiv::common::File file;
  explicit Writer(const fs::path& path) {
    auto opened = kiv::common::File::open(path, {.access = kiv::common::FileAccess::Write, .append = true});
    EXPECT_TRUE(opened);
    if (opened) file = std::move(opened).value();
  }
  void write(const std::string& bytes) { EXPECT_TRUE(file.write_all(bytes)); }
};

// The first open of the backup name is the check of the file set aside
// there; the second, once the library records the new file, the check
// before that backup is removed.
constexpr const char* kAtTheCheck = "open:.kiv-old-:1";
constexpr const char* kBeforeTheRemoval = "open:.kiv-old-:2";

// Written before the check: the replacement is refused and the file, with
// the bytes written, is back in place.
TEST(DownloadReplacement, AWriteBeforeTheCheckRefusesTheReplacement) {
  const std::string why = pause_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ReplacementMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.paused_at(kAtTheCheck));
  const fs::path stored = store_first(provider, machine);
  Writer writer(stored);
  begin_and_observe(provider, kSecondBatch, "dl-2");
  ASSERT_TRUE(machine.wait_paused());
  writer.write(" + edit");
  machine.resume();
  provider.events_until("task.completed", kSecondBatch);
  const Value file = file_of(provider, kSecondBatch);
  EXPECT_EQ(file["phase"], "failed") << file.dump();
  EXPECT_EQ(file["errorCode"], "kiv.library.replacement_file_changed") << file.dump();
  EXPECT_EQ(ts::read_text(stored), "old bytes + edit");
  EXPECT_TRUE(backups_in(stored.parent_path()).empty());
  provider.finish();
}

// Written after the check, while the writer still holds the file set
// aside: the new file is stored, and the replaced one, with the bytes
// written, stays under its backup name, which the task names.
TEST(DownloadReplacement, AWriteAfterTheCheckIsKeptWhereTheTaskSays) {
  const std::string why = pause_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ReplacementMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.paused_at(kBeforeTheRemoval));
  const fs::path stored = store_first(provider, machine);
  Writer writer(stored);
  begin_and_observe(provider, kSecondBatch, "dl-2");
  ASSERT_TRUE(machine.wait_paused());
  writer.write(" + edit");
  machine.resume();
  const std::vector<Value> events = provider.events_until("task.completed", kSecondBatch);
  const Value file = file_of(provider, kSecondBatch);
  EXPECT_EQ(file["phase"], "stored") << file.dump();
  EXPECT_EQ(file["errorCode"], "kiv.library.staging_cleanup_failed") << file.dump();
  EXPECT_EQ(ts::read_text(stored), "new bytes!");
  const std::vector<std::string> backups = backups_in(stored.parent_path());
  ASSERT_EQ(backups.size(), 1u);
  const fs::path backup = stored.parent_path() / backups[0];
  EXPECT_EQ(ts::read_text(backup), "old bytes + edit");
  bool named = false;
  for (const Value& event : events) {
    if (event["kind"] != "task.progressed" || event["payload"].value("operation", "") != "library.replacedFileKept") {
      continue;
    }
    named = event["payload"]["path"] == backup.string();
    EXPECT_NE(event["payload"]["reason"].get<std::string>().find("written to after it was set aside"),
              std::string::npos)
        << event.dump();
  }
  EXPECT_TRUE(named) << "no event names " << backup;
  provider.finish();
}

// Killed at either check: the next start finds the replaced file set aside
// and puts it back, or finds the replacement recorded and removes the
// backup that holds just the replaced content.
TEST(DownloadReplacement, AKilledReplacementIsSettledAtTheNextStart) {
  const std::string why = pause_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* point;
    const char* content;  // of the stored file after the next start
    const char* says;     // in the next start's standard error
  };
  const Case cases[] = {
      {kAtTheCheck, "old bytes", "put back a file that an interrupted download replacement had set aside: "},
      {kBeforeTheRemoval, "new bytes!", "removed the leftover of interrupted work "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ReplacementMachine machine;
    fs::path stored;
    {
      EnvironmentProvider provider(machine.tasks(), machine.paused_at(c.point));
      stored = store_first(provider, machine);
      begin_and_observe(provider, kSecondBatch, "dl-2");
      ASSERT_TRUE(machine.wait_paused());
      provider.kill();
    }
    ASSERT_EQ(backups_in(stored.parent_path()).size(), 1u);
    EnvironmentProvider next(machine.tasks(), machine.environment());
    // The start-up sweep runs beside the frame loop.
    for (int i = 0; i < 500 && !backups_in(stored.parent_path()).empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(backups_in(stored.parent_path()).empty());
    EXPECT_EQ(ts::read_text(stored), c.content);
    next.finish();
    EXPECT_NE(next.stderr_text().find(c.says), std::string::npos) << next.stderr_text();
  }
}

}  // namespace download_replacement_e2e_test
