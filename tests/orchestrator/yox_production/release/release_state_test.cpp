// The release view of a line and the store-wide upload eligibility: newest
// attempts first, a broken eligibility file shown as none, the turntable's
// "current" flag, and saves that fail into a warning or race each other.
#include "orchestrator/yox_production/release/release_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/yox_production/release/release_records.hpp"
#include "release_fixture.hpp"

namespace release_state_test {

using namespace release_fixture;
using kiv::json::Value;
using kiv::test_support::read_text;
using kiv::test_support::write_text;

// Gives the tests a short way to the view of the fixture's line, which is built anew from the
// stored files on each call.
class ReleaseState : public ReleaseTest {
 protected:
  // Uses `ADD_FAILURE` because the fatal assertions of GoogleTest work only in functions that
  // return `void`. On an error the test is marked as failed and goes on with a null value.
  Value view() {
    auto built = build_release_state_view(service(), kRunId);
    if (!built) {
      ADD_FAILURE() << built.error().code;
      return Value();
    }
    return *built;
  }
};

TEST_F(ReleaseState, LineWithoutReleasesShowsNothingReleased) {
  store_ready_line();
  const Value shown = view();
  EXPECT_EQ(shown, Value::parse(R"({"schemaVersion":"0.1","runId":"line-1","turntable":null,"uploads":[],
    "localTests":[],"uploadEligibility":null,"editorOpen":false})"));
  // Keys in their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "runId", "turntable", "uploads", "localTests",
                                            "uploadEligibility", "editorOpen"}));
  // Building the view only reads: a line that never released gets no releases folder from being
  // looked at.
  EXPECT_FALSE(std::filesystem::exists(releases_folder()));
}

TEST_F(ReleaseState, ShowsTheLastTenAttemptsNewestFirstAndTheTurntableCurrency) {
  ProductionRun line = store_ready_line();
  ReleaseRecord record{"0.1", kRunId, std::nullopt, {}, {}};
  // Twelve uploads exceed the ten shown. Newest first, the view runs from `upload-12` to
  // `upload-3`, and the two oldest are left out. The three local tests all fit.
  for (int i = 1; i <= 12; ++i) record.uploads.push_back(running_upload("upload-" + std::to_string(i)));
  for (int i = 1; i <= 3; ++i) record.local_tests.push_back(running_local_test("test-" + std::to_string(i)));
  // The turntable counts as current because it carries the line's own `unity_fingerprint`.
  record.turntable = Turntable{"cmd-1", 60, 512, "2026-03-01T12:00:00.000Z", line.unity_fingerprint};
  store_release(record);
  host->held_projects.insert(line.project_root);

  Value shown = view();
  ASSERT_EQ(shown["uploads"].size(), 10u);
  EXPECT_EQ(shown["uploads"][0]["uploadId"], "upload-12");
  EXPECT_EQ(shown["uploads"][9]["uploadId"], "upload-3");
  EXPECT_EQ(shown["uploads"][0].size(), 14u);
  // A value that is not set appears as null and its key stays, so an attempt always has the same
  // number of keys.
  EXPECT_EQ(shown["uploads"][0]["endedAt"], nullptr);
  ASSERT_EQ(shown["localTests"].size(), 3u);
  EXPECT_EQ(shown["localTests"][0]["testId"], "test-3");
  EXPECT_EQ(shown["localTests"][0].size(), 11u);
  // The command id and the fingerprint stay in the record; the view shows only the comparison's
  // result as `current`.
  EXPECT_EQ(shown["turntable"], Value::parse(R"({"frames":60,"size":512,"bakedAt":"2026-03-01T12:00:00.000Z",
    "current":true})"));
  EXPECT_EQ(shown["editorOpen"], true);

  // Another fingerprint makes the turntable outdated, but it is still shown.
  record.turntable->unity_fingerprint = "kiv-project-tree-v2:unity-0";
  store_release(record);
  EXPECT_EQ(view()["turntable"]["current"], false);
}

TEST_F(ReleaseState, ViewFailsWithTheErrorsOfTheLineAndItsRecord) {
  // Must run before the line is stored, since it needs a line that does not exist.
  auto missing = build_release_state_view(service(), kRunId);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.run_not_found");
  store_ready_line();
  // The line is fine now, so the error can only come from its release record, which names another
  // run.
  write_text(releases_folder() / "line-1.json", R"({"schemaVersion":"0.1","runId":"line-2"})");
  auto foreign = build_release_state_view(service(), kRunId);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().code, "kiv.yox_production.release_invalid");
}

// The eligibility is an extra in the view: whatever is wrong with its file, the view must still be
// built and show null in that place.
TEST_F(ReleaseState, BrokenEligibilityFilesShowAsNoObservation) {
  store_ready_line();
  const std::string good = R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-03-01T10:00:00.000Z"})";
  // Padding inside the object keeps the text valid while setting its size.
  auto sized = [&](std::size_t size) { return good.substr(0, 1) + std::string(size - good.size(), ' ') + good.substr(1); };
  struct Case {
    const char* name;
    std::string text;
    bool shown;
  };
  // The size limit includes 4096 itself. The timestamp must be in UTC with `Z`; an offset is
  // refused even though it names a real time.
  const std::vector<Case> cases = {
      {"plain", good, true},
      {"4096 bytes", sized(4096), true},
      {"4097 bytes", sized(4097), false},
      {"schema 0.2", R"({"schemaVersion":"0.2","canPublish":true,"observedAt":"2026-03-01T10:00:00.000Z"})", false},
      {"bad timestamp", R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"yesterday"})", false},
      {"offset timestamp", R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-03-01T10:00:00+01:00"})",
       false},
      {"unknown key", R"({"schemaVersion":"0.1","canPublish":true,"observedAt":"2026-03-01T10:00:00.000Z","x":1})",
       false},
      {"not JSON", "{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(eligibility_file(), c.text);
    const Value shown = view()["uploadEligibility"];
    if (c.shown) {
      // The view leaves out the file's `schemaVersion`.
      EXPECT_EQ(shown, Value::parse(R"({"canPublish":true,"observedAt":"2026-03-01T10:00:00.000Z"})"));
    } else {
      EXPECT_EQ(shown, nullptr);
    }
  }
  // The file has to go first, because a folder cannot be created under a name that is taken. A
  // folder there counts as no observation too.
  std::filesystem::remove(eligibility_file());
  std::filesystem::create_directory(eligibility_file());
  EXPECT_EQ(view()["uploadEligibility"], nullptr);
}

TEST_F(ReleaseState, SavingAnObservation) {
  std::vector<std::string> warnings = {"e1"};
  // No value means that nothing was observed, so no file is written and an earlier observation
  // would not be replaced by a guess.
  save_upload_eligibility(service(), std::nullopt, task(), warnings);
  EXPECT_FALSE(std::filesystem::exists(eligibility_file()));
  EXPECT_EQ(warnings, std::vector<std::string>{"e1"});

  save_upload_eligibility(service(), false, task(), warnings);
  EXPECT_EQ(read_text(eligibility_file()),
            R"({"schemaVersion":"0.1","canPublish":false,"observedAt":"2023-11-14T22:13:20.123Z"})");
  EXPECT_EQ(warnings, std::vector<std::string>{"e1"});
  // The eligibility file must be alone in the data folder, which shows that no temporary copy
  // stays behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(service().data_folder())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"upload-eligibility.json"});
  EXPECT_EQ(finish_task(), TaskState::Succeeded);
}

// A save that fails has no error to return; it shows in the warnings and in the task's end state.
// The list holds at most 32 entries: of 40, `e0` to `e30` stay and the new warning takes index 31,
// so a full list cannot push it out.
TEST_F(ReleaseState, FailedSaveCutsTheWarningsTo31AndAppendsItsOwn) {
  // The data folder cannot be written: a plain file stands in its place.
  write_text(service().data_folder(), "not a folder");
  std::vector<std::string> warnings;
  for (int i = 0; i < 40; ++i) warnings.push_back("e" + std::to_string(i));
  save_upload_eligibility(service(), true, task(), warnings);
  ASSERT_EQ(warnings.size(), 32u);
  EXPECT_EQ(warnings[30], "e30");
  EXPECT_EQ(warnings[31], "The latest upload eligibility could not be saved. Any earlier observation remains dated.");
  EXPECT_EQ(finish_task(), TaskState::SucceededWithWarnings);
}

TEST_F(ReleaseState, ConcurrentSavesNeverLeaveAGarbledFile) {
  // The context is fetched once and shared by reference, so all four threads save under the same
  // task.
  TaskContext& context = task();
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    savers.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        std::vector<std::string> warnings;
        // The parity makes neighbouring threads write opposite values in the same round. `true`
        // and `false` differ in length, so a mixed write would not parse.
        save_upload_eligibility(service(), (t + i) % 2 == 0, context, warnings);
        EXPECT_TRUE(warnings.empty());
      }
    });
  }
  for (auto& saver : savers) saver.join();
  // Reads only after all threads have joined. Which value won is left open; it only matters that
  // the file is one whole, valid observation.
  auto stored = read_upload_eligibility(read_text(eligibility_file()));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->schema_version, "0.1");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(service().data_folder())) ++entries;
  // After 120 saves the folder still holds a single entry, so the racing saves left no temporary
  // copies.
  EXPECT_EQ(entries, 1u);
}

}  // namespace release_state_test
