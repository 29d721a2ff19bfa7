// The production line routes through the built binary, over a data root
// with an empty library: list, get, capacity across a restart, a line that
// an earlier process left in the middle of Unity work, and the router's
// common checks on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "orchestrator/yox_production/production_run.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace yox_production_routes_test {

namespace fs = std::filesystem;
namespace db_fixture = kiv::zov_store::library_db_fixture;
namespace ko = kiv::orchestrator;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

struct ProductionMachine {
  kiv::test_support::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path production = dir.path() / "yox-production";

  ProductionMachine() {
    fs::create_directories(data_root);
    db_fixture::create_library_database(data_root / "library.sqlite3", db_fixture::Flavour::Typed);
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string(),
            "KIV_UNITY_EDITORS_ROOT=" + root + "/editors"};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }

  // Writes the line `run_id` as an earlier process left it: in the middle of
  // an assembly whose task the new process does not run.
  std::string write_interrupted_line(const std::string& run_id) const {
    ko::ProductionRun line;
    line.schema_version = "0.1";
    line.created_at = "2026-03-01T10:00:00.000Z";
    line.run_id = run_id;
    line.phase = "assembling";
    line.task_id = "task-left-over";
    line.editor = {"/opt/Unity/Editor/Unity", "2022.3.22f1"};
    line.project_root = (production / "projects" / run_id).string();
    line.steps = {{"assemble", "Assemble the Avatar", "running", "", "2026-03-01T10:01:00.000Z", std::nullopt}};
    fs::create_directories(line.project_root);
    fs::create_directories(production / "runs");
    const std::string text = ko::encode_run_document(line);
    std::ofstream(production / "runs" / (run_id + ".json"), std::ios::binary) << text;
    return text;
  }
};

std::string with(const std::string& kind, const std::string& params) {
  return R"(,"kind":")" + kind + R"(","params":)" + params;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(YoxProductionRoutes, ListGetAndCapacityThroughTheBinary) {
  ProductionMachine machine;
  {
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value listed = provider.call("l1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
    EXPECT_EQ(listed["value"], Value::parse(R"({"schemaVersion":"0.1","sources":[],"editors":[],"runs":[],
      "busy":false,"capacity":1,"running":[],"queued":[]})")) << listed.dump();
    const Value missing = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"r1"})"));
    EXPECT_EQ(missing["error"]["code"], "kiv.yox_production.run_not_found");
    const Value set = provider.call("c1", "yox.production.setCapacity", with("command", R"({"schemaVersion":"0.1","capacity":2})"));
    EXPECT_EQ(set["value"], Value::parse(R"({"schemaVersion":"0.1","capacity":2})"));
    const Value refused = provider.call("c2", "yox.production.setCapacity", with("command", R"({"schemaVersion":"0.1","capacity":2.0})"));
    EXPECT_EQ(refused["error"]["params"]["detail"], "Capacity must be 1, 2 or 3.");
    provider.finish();
  }
  EXPECT_EQ(Value::parse(read_text(machine.production / "settings.json"))["capacity"], 2);
  EnvironmentProvider restarted(machine.tasks(), machine.environment());
  const Value listed = restarted.call("l2", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(listed["value"]["capacity"], 2);
  restarted.finish();
}

TEST(YoxProductionRoutes, ALineLeftInUnityWorkIsShownInspectRequired) {
  ProductionMachine machine;
  const std::string stored = machine.write_interrupted_line("n3-left");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value got = provider.call("g1", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"n3-left"})"));
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["value"]["phase"], "inspect_required");
  EXPECT_EQ(got["value"]["steps"][0]["state"], "interrupted");
  EXPECT_TRUE(got["value"]["progress"].is_null());
  EXPECT_EQ(got["value"]["usualDurations"], Value::object());
  const Value listed = provider.call("l1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(listed["value"]["runs"], Value::parse(R"([{"runId":"n3-left","phase":"inspect_required","sourceNames":[]}])"));
  provider.finish();
  EXPECT_EQ(read_text(machine.production / "runs" / "n3-left.json"), stored);
}

TEST(YoxProductionRoutes, CommonChecksOnTheWire) {
  ProductionMachine machine;
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value kind = provider.call("k1", "yox.production.nothing", with("query", "{}"));
  EXPECT_EQ(kind["error"]["params"]["detail"], "Production method kind does not match its operation.");
  const Value unknown = provider.call("k2", "yox.production.nothing", with("command", "{}"));
  EXPECT_EQ(unknown["error"]["code"], "kiv.yox_production.method_invalid");
  EXPECT_EQ(unknown["error"]["correlationId"], "corr-k2");
  EXPECT_EQ(unknown["error"]["recoverable"], true);
  EXPECT_EQ(unknown["error"]["retryable"], false);
  const Value extra = provider.call("k3", "yox.production.get", with("query", R"({"schemaVersion":"0.1","runId":"r","x":1})"));
  EXPECT_EQ(extra["error"]["params"]["detail"], "Unknown keys or unsupported production version.");
  provider.finish();
}

TEST(YoxProductionRoutes, WithoutTheLibraryTheFamilyIsUnavailable) {
  kiv::test_support::TempDir dir;
  const std::string root = dir.path().string();
  fs::create_directories(dir.path() / "data");
  EnvironmentProvider provider(dir.path() / "tasks.db",
                               {"HOME=" + root, "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/data"});
  const Value answer = provider.call("u1", "yox.production.list", with("query", R"({"schemaVersion":"0.1"})"));
  EXPECT_EQ(answer["error"]["code"], "kiv.yox_production.unavailable");
  EXPECT_EQ(answer["error"]["category"], "unavailable");
  provider.finish();
}

}  // namespace yox_production_routes_test
