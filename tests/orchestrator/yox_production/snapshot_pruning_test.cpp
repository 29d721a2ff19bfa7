// Pruning of unreferenced snapshots: which snapshots a line keeps, and the
// bounded prune log (one entry per diagnostic, the cap, a damaged log, a
// failed write, concurrent prunes).
#include "orchestrator/yox_production/steps/snapshot_pruning.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orchestrator/yox_recipe_materials/recipe_services.hpp"
#include "production_service_fixture.hpp"
#include "support/fake_work_project_host.hpp"
#include "support/temp_dir.hpp"

namespace snapshot_pruning_test {

namespace fs = std::filesystem;
using namespace kiv::orchestrator;
using kiv::json::Value;
using kiv::test::FakeWorkProjectHost;
using Names = std::vector<std::string>;

// Each fixture has its own service over a fake work project host, so its prune log starts empty
// and its host's call record counts just the prunes made through it. Lines taken from one fixture
// share that log.
struct PruneFixture {
  PruneFixture()
      : host(std::make_shared<FakeWorkProjectHost>()),
        fixture(ProductionServiceParts{
            {}, host, {}, {}, {},
            std::make_shared<RecipeModelServices>(
                [](const ProductionService&, std::string_view) -> kiv::Result<RecipeWithOrigin, RecipeStoreError> {
                  // The recipe callback answers with InvalidRecipeId whatever it is asked, so no
                  // recipe can be found through this service.
                  return kiv::Err(RecipeStoreError{RecipeStoreError::InvalidRecipeId{}});
                })}) {}

  // A line whose work project holds the snapshot folders `snapshots`.
  ProductionRun line_with_snapshots(const std::string& run_id, const Names& snapshots) const {
    ProductionRun line = fixture.line(run_id);
    FakeWorkProjectHost::make_project(line.project_root);
    // Each snapshot is just an empty folder named by its id. That is enough here because the tests
    // judge a prune by which folder names remain.
    for (const auto& id : snapshots) fs::create_directories(fs::path(line.project_root) / ".kiv" / "snapshots" / id);
    return line;
  }

  static Names snapshots_left(const ProductionRun& line) {
    Names names;
    // The iterator throws when the snapshots folder is missing, so the line must come from
    // line_with_snapshots with at least one id. Its order is unspecified, hence the sort before
    // names are compared.
    for (const auto& entry : fs::directory_iterator(fs::path(line.project_root) / ".kiv" / "snapshots")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path log_path() const { return snapshot_prune_log_path(*fixture.service); }
  Value log() const { return Value::parse(kiv::test_support::read_text(log_path())); }

  // Must stay declared before fixture: members are initialised in declaration order, and the parts
  // given to fixture copy this pointer.
  std::shared_ptr<FakeWorkProjectHost> host;
  production_service_fixture::ServiceFixture fixture;
};

Value entry(const std::string& at, const std::string& run_id, const std::string& diagnostic) {
  return Value{{"at", at}, {"runId", run_id}, {"diagnostic", diagnostic}};
}

// Each row is checked twice: the list that snapshot_keep_list returns, and the folders left after
// a prune on the same line.
TEST(SnapshotPruning, KeepListCases) {
  PruneFixture f;
  struct Case {
    const char* name;
    std::optional<std::string> snapshot_id;
    // Counts only when there is evidence of a patch: manualReplayRequired as the boolean true in
    // the facts, or the marker file in the project. The text "true" in the third row is not
    // enough.
    std::optional<std::string> pre_patch;
    const char* facts;     // the line's result facts
    bool marker_file;      // "ProjectSettings/KIV.FaceTracking.json" present
    // Compared in order: the restore point comes before the pre-patch snapshot, as in {"snap-b",
    // "snap-a"}.
    Names keep;
  };
  const std::vector<Case> cases = {
      {"nothing referenced", std::nullopt, std::nullopt, "{}", false, {}},
      {"restore point only", "snap-b", std::nullopt, "{}", false, {"snap-b"}},
      {"pre-patch without a patch", "snap-b", "snap-a", R"({"faceTracking":{"manualReplayRequired":"true"}})", false,
       {"snap-b"}},
      {"pre-patch without a patch, nothing else", std::nullopt, "snap-a", "{}", false, {}},
      {"patch in the facts", "snap-b", "snap-a", R"({"faceTracking":{"manualReplayRequired":true}})", false,
       {"snap-b", "snap-a"}},
      {"patch file in the project", std::nullopt, "snap-a", "{}", true, {"snap-a"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives each row its own run id. No row refers to snap-c, so it must go whenever
    // the prune removes anything.
    ProductionRun line = f.line_with_snapshots("line-" + std::to_string(n++), {"snap-a", "snap-b", "snap-c"});
    line.snapshot_id = c.snapshot_id;
    line.ft_pre_patch_snapshot = c.pre_patch;
    line.result = Value{{"facts", Value::parse(c.facts)}};
    if (c.marker_file) {
      FakeWorkProjectHost::write_file(fs::path(line.project_root) / "ProjectSettings" / "KIV.FaceTracking.json", "{}");
    }
    EXPECT_EQ(snapshot_keep_list(*f.fixture.service, line), c.keep);
    prune_unreferenced_snapshots(*f.fixture.service, line);
    // An empty keep list means nothing is pruned, not that everything is: a line without
    // references still has its three folders afterwards.
    Names left = c.keep.empty() ? Names{"snap-a", "snap-b", "snap-c"} : c.keep;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(PruneFixture::snapshots_left(line), left);
  }
  // Only the lines that kept something asked the adapter at all.
  const auto calls = f.host->calls();
  // The fixture is shared by the six rows, so the calls add up. Rows one and four have an empty
  // keep list, which leaves 6 - 2 = 4 calls.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "prune_work_project_snapshots_except"), 4);
}

TEST(SnapshotPruning, OneEntryPerDiagnosticAndNoLogWithoutOne) {
  PruneFixture f;
  ProductionRun quiet = f.line_with_snapshots("quiet", {"snap-1"});
  quiet.snapshot_id = "snap-1";
  prune_unreferenced_snapshots(*f.fixture.service, quiet);
  // The only folder is the one being kept, so there is no diagnostic and the log file is not even
  // created.
  EXPECT_FALSE(fs::exists(f.log_path()));

  ProductionRun line = f.line_with_snapshots("line-1", {"snap-1", "old-1", "old-2", "old-3"});
  line.snapshot_id = "snap-1";
  prune_unreferenced_snapshots(*f.fixture.service, line);
  const Value log = f.log();
  ASSERT_TRUE(log.is_array());
  // Four folders less the kept snap-1 give three diagnostics, each with an entry of its own that
  // carries the same time and run id.
  ASSERT_EQ(log.size(), 3U);
  Names diagnostics;
  for (const Value& e : log) {
    EXPECT_EQ(e["at"], "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(e["runId"], "line-1");
    diagnostics.push_back(e["diagnostic"].get<std::string>());
  }
  // Sorted because the test does not fix the order in which the old folders are removed.
  std::sort(diagnostics.begin(), diagnostics.end());
  EXPECT_EQ(diagnostics, (Names{"removed old-1", "removed old-2", "removed old-3"}));
  // The pretty layout, without a line feed after the closing bracket.
  const std::string text = kiv::test_support::read_text(f.log_path());
  EXPECT_EQ(text, kiv::json::write_pretty(log));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"at\": ")) << text;
  EXPECT_EQ(text.back(), ']');
  // The pending file used for writing the log must be gone once the write has succeeded.
  EXPECT_FALSE(fs::exists(f.fixture.service->data_folder() / "snapshot-prune.pending"));
}

TEST(SnapshotPruning, TheLogKeepsTheNewestFiftyAndHealsWhenDamaged) {
  struct Case {
    const char* name;
    std::string old_log;  // empty: no file
    // Zero for a log that is not a JSON array: nothing is taken over from it, and the new entries
    // start a fresh one.
    int old_entries;      // entries kept from the old log, before the cap
    int diagnostics;
  };
  Value fifty = Value::array();
  // Entry 5 is a plain string, which shows that old elements are carried over as they are, without
  // a check of their shape.
  for (int i = 0; i < 50; ++i) fifty.push_back(i == 5 ? Value("odd but kept") : Value(entry("t", "old", std::to_string(i))));
  Value ten = Value::array();
  for (int i = 0; i < 10; ++i) ten.push_back(entry("t", "old", std::to_string(i)));
  const std::vector<Case> cases = {
      {"50 then 2", fifty.dump(), 50, 2},
      {"10 then 60", ten.dump(), 10, 60},
      {"an object", R"({"entries":[]})", 0, 2},
      {"invalid text", "[{\"at\":", 0, 2},
      {"no log", "", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the log of one case out of the next.
    PruneFixture f;
    if (!c.old_log.empty()) kiv::test_support::write_text(f.log_path(), c.old_log);
    Names snapshots = {"keep"};
    // Every folder besides "keep" yields one diagnostic, so c.diagnostics sets the number of new
    // entries exactly.
    for (int i = 0; i < c.diagnostics; ++i) snapshots.push_back("s" + std::to_string(i));
    ProductionRun line = f.line_with_snapshots("new", snapshots);
    line.snapshot_id = "keep";
    prune_unreferenced_snapshots(*f.fixture.service, line);

    const Value log = f.log();
    const int total = std::min(50, c.old_entries + c.diagnostics);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(total));
    // New entries take their places first and old ones fill the rest. For 50 then 2, 48 old ones
    // stay; for 10 then 60, 50 - 60 is negative and becomes 0.
    const int old_left = total - c.diagnostics < 0 ? 0 : total - c.diagnostics;
    // Parsed only when old entries are expected, since the invalid text would make parse throw.
    const Value old = c.old_entries > 0 ? Value::parse(c.old_log) : Value::array();
    for (int i = 0; i < total; ++i) {
      if (i < old_left) {
        // With 50 then 2, index 0 must equal old[50 - 48 + 0] = old[2], so the odd entry moves
        // from place 5 to place 3.
        EXPECT_EQ(log[i], old[c.old_entries - old_left + i]) << i;  // the oldest went first
      } else {
        EXPECT_EQ(log[i]["runId"], "new") << i;
      }
    }
  }
}

TEST(SnapshotPruning, AFailedLogWriteIsSilentAndKeepsTheRemoval) {
  PruneFixture f;
  // A folder where the log's pending file goes: its write fails.
  fs::create_directories(f.fixture.service->data_folder() / "snapshot-prune.pending");
  // A valid, empty log stands there beforehand, so finding the same text afterwards proves that
  // the failed write did not touch it.
  kiv::test_support::write_text(f.log_path(), "[]");
  ProductionRun line = f.line_with_snapshots("line-1", {"keep", "old"});
  line.snapshot_id = "keep";
  prune_unreferenced_snapshots(*f.fixture.service, line);
  EXPECT_EQ(PruneFixture::snapshots_left(line), Names{"keep"});
  EXPECT_EQ(kiv::test_support::read_text(f.log_path()), "[]");
}

TEST(SnapshotPruning, ConcurrentPrunesLoseNoEntry) {
  PruneFixture f;
  std::vector<ProductionRun> lines;
  for (int t = 0; t < 3; ++t) {
    Names snapshots = {"keep"};
    for (int i = 0; i < 5; ++i) snapshots.push_back("s" + std::to_string(i));
    // The vector is filled before any thread starts. A later push_back could move the lines while
    // the threads hold references to them.
    lines.push_back(f.line_with_snapshots("line-" + std::to_string(t), snapshots));
    lines.back().snapshot_id = "keep";
  }
  // The three prunes work on separate projects but append to one log. Reading, adding and writing
  // back must therefore happen as one unit, or one prune would overwrite another's entries.
  std::vector<std::thread> threads;
  for (const ProductionRun& line : lines) {
    threads.emplace_back([&f, &line] { prune_unreferenced_snapshots(*f.fixture.service, line); });
  }
  // Joined before the log is read, so that it is complete, and before lines and f go out of scope.
  for (auto& thread : threads) thread.join();
  const Value log = f.log();
  // Three lines with five removals each give 15, well below the cap of 50, so a missing entry
  // cannot be put down to the cap.
  ASSERT_EQ(log.size(), 15U);
  for (int t = 0; t < 3; ++t) {
    const std::string run_id = "line-" + std::to_string(t);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const Value& e) { return e["runId"] == run_id; }), 5);
  }
}

}  // namespace snapshot_pruning_test
