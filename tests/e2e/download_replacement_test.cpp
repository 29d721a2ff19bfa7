// A download that replaces a stored file, through the built provider, while
// another program holds that file open and writes to it at a chosen step,
// saves a file under the browser's staged name, or while the provider is
// killed there: the written bytes stay in a file the task and the file's
// reason name, or the replacement is refused and says why; a killed
// replacement is settled by the next start, its temporaries gone. The
// provider is held or killed at the step by the test's preloaded library
// (tests/helpers/kill_point_preload.cpp: KIV_PAUSE_POINT stops only the
// thread that makes that call, KIV_KILL_POINT ends the process).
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
#include "common/hash.hpp"
#include "e2e/doomed_provider.hpp"
#include "e2e/finished_download.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"
#include "zov-store/managed_library_files.hpp"
#include "zov-store/zov_store_opener.hpp"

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

// The names in the item's folder that begin with `prefix`: ".kiv-old-"
// (the backup), ".kiv-new-" (the new file's temporary), ".kiv-" (either).
std::vector<std::string> named_in(const fs::path& folder, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}
std::vector<std::string> backups_in(const fs::path& folder) { return named_in(folder, ".kiv-old-"); }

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
// the bytes written, is back in place; the file's reason says so.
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
  const std::vector<Value> events = provider.events_until("task.completed", kSecondBatch);
  const Value file = file_of(provider, kSecondBatch);
  EXPECT_EQ(file["phase"], "failed") << file.dump();
  EXPECT_EQ(file["errorCode"], "kiv.library.replacement_file_changed") << file.dump();
  const std::string reason =
      stored.string() +
      " no longer holds the content the library recorded for it, and was kept there as it is; the new "
      "download was not installed: keep or move your changes, then download it again to replace it";
  EXPECT_EQ(file.value("errorReason", ""), reason);
  // The adoption task's report of the file carries it too.
  bool reported = false;
  for (const Value& event : events) {
    const Value& payload = event["payload"];
    if (event["kind"] == "task.progressed" && payload.is_object() && payload.contains("libraryFile") &&
        payload["libraryFile"].value("errorReason", "") == reason) {
      reported = true;
    }
  }
  EXPECT_TRUE(reported);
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
  EXPECT_EQ(file.value("errorReason", ""), "the replaced file stays at " + backup.string() + ": it was written after it was hashed");
  EXPECT_EQ(ts::read_text(backup), "old bytes + edit");
  bool named = false;
  for (const Value& event : events) {
    if (event["kind"] != "task.progressed" || event["payload"].value("operation", "") != "library.replacedFileKept") {
      continue;
    }
    named = event["payload"]["path"] == backup.string();
    EXPECT_NE(event["payload"]["reason"].get<std::string>().find("written after it was hashed"),
              std::string::npos)
        << event.dump();
  }
  EXPECT_TRUE(named) << "no event names " << backup;
  provider.finish();
}

// The browser's file saved again under its staged name (the same bytes,
// a new file renamed over it) while the replacement runs: it stays, and the
// batch says so instead of answering "succeeded".
TEST(DownloadReplacement, AFileSavedUnderTheStagedNameStays) {
  const std::string why = pause_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  ReplacementMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.paused_at(kAtTheCheck));
  const fs::path stored = store_first(provider, machine);
  begin_and_observe(provider, kSecondBatch, "dl-2");
  ASSERT_TRUE(machine.wait_paused());
  const fs::path staged = machine.staging / "dl-2.part";
  ts::write_text(machine.staging / "dl-2.saving", "new bytes!");
  fs::rename(machine.staging / "dl-2.saving", staged);
  machine.resume();
  provider.events_until("task.completed", kSecondBatch);
  const Value status = provider.call("s", "library.downloadStatus",
                                     with("query", Value{{"schemaVersion", "0.1"}, {"batchId", kSecondBatch}}));
  EXPECT_EQ(status["value"]["state"], "succeeded_with_warnings") << status.dump();
  const Value& file = status["value"]["files"][0];
  EXPECT_EQ(file["phase"], "stored") << file.dump();
  EXPECT_EQ(file["errorCode"], "kiv.library.staging_cleanup_failed") << file.dump();
  EXPECT_EQ(file.value("errorReason", ""),
            "the downloaded file " + staged.string() + " was not removed: another file has taken its name");
  EXPECT_EQ(ts::read_text(stored), "new bytes!");
  EXPECT_EQ(ts::read_text(staged), "new bytes!");
  provider.finish();
}

// Begins the batch `batch` of downloadable 11 and reports its download
// `download_id` done in a provider that dies at `point` (KIV_KILL_POINT)
// while the adoption delivers it.
void kill_during_adoption(const ReplacementMachine& machine, const std::string& point, const std::string& batch,
                          const std::string& download_id) {
  const Value begin{{"schemaVersion", "0.1"}, {"batchId", batch}, {"productId", "booth:7"}, {"downloadableIds", {11}}};
  const Value observe{{"schemaVersion", "0.1"}, {"batchId", batch},        {"downloadableId", 11},
                      {"outcome", "settled"},   {"downloadId", download_id}};
  kiv::test::DoomedProvider doomed(machine.tasks(), kiv::test::provider_environment(machine.environment()), point);
  doomed.send("b", "library.beginDownload", with("command", begin));
  ASSERT_EQ(doomed.response("b")["ok"], true);
  // The answer may not come before the provider dies.
  doomed.send("o", "library.observeDownload", with("command", observe));
  ASSERT_TRUE(doomed.killed()) << "the provider did not reach its kill point";
}

// Whether the library records for downloadable 11 the content `stored`
// holds.
bool matches_its_row(const fs::path& data_root, const fs::path& stored) {
  auto store = kiv::zov_store::open_library_store(data_root / "library.sqlite3");
  if (!store) return false;
  auto row = kiv::zov_store::read_managed_library_file(**store, 11);
  return row && *row && (*row)->artifact_sha256 == kiv::common::sha256_digest_text(ts::read_text(stored));
}

// Killed at each step of a replacement (the new file flushed, the replaced
// file set aside, held at its check with a write made to it, the new file
// installed before the library was told, held before the backup's removal,
// in the middle of that removal),
// then started twice: the first start settles what was left, the second
// finds nothing more to do. No temporary stays, the stored file matches its
// row unless the user wrote to it, and what the user wrote is kept.
TEST(DownloadReplacement, AKilledReplacementIsSettledAtTheNextStart) {
  const std::string why = pause_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* point;
    bool pause;          // held there (KIV_PAUSE_POINT), then killed; else killed there (KIV_KILL_POINT)
    const char* write;   // appended to the stored file while held, by a program that opened it before
    const char* content; // of the stored file after the next start
    bool matches_row;
    const char* says;    // in the next start's standard error
  };
  const char* put_back = "put back a file that an interrupted download replacement had set aside: ";
  const char* removed = "removed the leftover of interrupted work ";
  const Case cases[] = {
      {"fsync:.kiv-new-:1", false, "", "old bytes", true, removed},
      {"renamed:.kiv-old-:1", false, "", "old bytes", true, put_back},
      {kAtTheCheck, true, " + edit", "old bytes + edit", false, put_back},
      {"renamed:.kiv-new-:1", false, "", "old bytes", true, put_back},
      {kBeforeTheRemoval, true, "", "new bytes!", true, removed},
      // The second removal set aside under a private name (the staged
      // file's is the first): the backup's.
      {"renamed:.kiv-aside-:2", false, "", "new bytes!", true, removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ReplacementMachine machine;
    fs::path stored;
    {
      EnvironmentProvider first(machine.tasks(), machine.environment());
      stored = store_first(first, machine);
      first.finish();
    }
    const fs::path item = stored.parent_path();
    if (c.pause) {
      EnvironmentProvider provider(machine.tasks(), machine.paused_at(c.point));
      Writer writer(stored);
      begin_and_observe(provider, kSecondBatch, "dl-2");
      ASSERT_TRUE(machine.wait_paused());
      if (*c.write) writer.write(c.write);
      provider.kill();
    } else {
      kill_during_adoption(machine, c.point, kSecondBatch, "dl-2");
      if (HasFatalFailure()) return;
    }
    ASSERT_FALSE(named_in(item, ".kiv-").empty()) << "the kill left nothing to settle";

    EnvironmentProvider next(machine.tasks(), machine.environment());
    // The start-up sweep runs beside the frame loop.
    for (int i = 0; i < 500 && !named_in(item, ".kiv-").empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(named_in(item, ".kiv-").empty());
    next.finish();
    EXPECT_NE(next.stderr_text().find(c.says), std::string::npos) << next.stderr_text();
    EXPECT_EQ(ts::read_text(stored), c.content);
    EXPECT_EQ(matches_its_row(machine.data_root, stored), c.matches_row);

    EnvironmentProvider again(machine.tasks(), machine.environment());
    const Value status = again.call("s", "library.downloadStatus",
                                    with("query", Value{{"schemaVersion", "0.1"}, {"batchId", kSecondBatch}}));
    EXPECT_EQ(status["value"]["recoveryDisposition"], "inspect_required") << status.dump();
    again.finish();
    EXPECT_EQ(again.stderr_text().find("interrupted"), std::string::npos) << again.stderr_text();
    EXPECT_TRUE(named_in(item, ".kiv-").empty());
    EXPECT_EQ(ts::read_text(stored), c.content);
  }
}

// Killed while the first download was stored as a new item (the new file
// flushed, or installed before the library was told): the next start
// removes what that delivery made, its item folder included, and keeps the
// browser's file.
TEST(DownloadReplacement, AKilledNewItemLeavesNoFolderBehind) {
  if (const std::string why = kiv::test::kill_points_unavailable(); !why.empty()) GTEST_SKIP() << why;
  for (const char* point : {"fsync:.kiv-new-:1", "renamed:.kiv-new-:1"}) {
    SCOPED_TRACE(point);
    ReplacementMachine machine;
    auto items = [&] {
      std::vector<std::string> found;
      for (const auto& entry : fs::directory_iterator(machine.data_root)) {
        if (entry.path().filename().string().starts_with("whi-")) found.push_back(entry.path().string());
      }
      return found;
    };
    kill_during_adoption(machine, point, kFirstBatch, "dl-1");
    if (HasFatalFailure()) return;
    ASSERT_EQ(items().size(), 1u);
    EnvironmentProvider next(machine.tasks(), machine.environment());
    for (int i = 0; i < 500 && !items().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(items().empty());
    next.finish();
    EXPECT_NE(next.stderr_text().find("removed the leftover of interrupted work " + machine.data_root.string() + "/whi-"),
              std::string::npos)
        << next.stderr_text();
    EXPECT_EQ(ts::read_text(machine.staging / "dl-1.part"), "old bytes");
  }
}

// Killed while the browser's staged file is removed, once the library
// records the stored copy: the staged file lies set aside under a private
// name in "downloads-staging", and the next start puts it back under its
// name and says so.
TEST(DownloadReplacement, AStagedFileSetAsideByAKilledRemovalGoesBack) {
  if (const std::string why = kiv::test::kill_points_unavailable(); !why.empty()) GTEST_SKIP() << why;
  ReplacementMachine machine;
  kill_during_adoption(machine, "renamed:.kiv-aside-:1", kFirstBatch, "dl-1");
  if (HasFatalFailure()) return;
  const std::vector<std::string> aside = named_in(machine.staging, ".kiv-aside-");
  ASSERT_EQ(aside.size(), 1u) << "the kill left nothing set aside";
  ASSERT_FALSE(fs::exists(machine.staging / "dl-1.part"));
  EnvironmentProvider next(machine.tasks(), machine.environment());
  for (int i = 0; i < 500 && !named_in(machine.staging, ".kiv-aside-").empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(named_in(machine.staging, ".kiv-aside-").empty());
  next.finish();
  EXPECT_EQ(ts::read_text(machine.staging / "dl-1.part"), "old bytes");
  EXPECT_NE(next.stderr_text().find("put back a file that an interrupted download delivery had set aside: " +
                                    (machine.staging / aside[0]).string() + " -> " +
                                    (machine.staging / "dl-1.part").string()),
            std::string::npos)
      << next.stderr_text();
}

}  // namespace download_replacement_e2e_test
