// An import of three sources through every import route of the built
// provider: its task's events are its whole history, one per revision from
// 1 to the revision the task store holds, and only the progress the import
// reports; killed inside the second source, the next start settles the copy
// that source's item was given, as it did when the item was named in the
// task's journal.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/doomed_provider.hpp"
#include "e2e/import_machine.hpp"
#include "e2e/serving_provider.hpp"
#include "e2e/warehouse_rows.hpp"
#include "support/temp_dir.hpp"

namespace import_stream_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::DoomedProvider;
using kiv::test::EnvironmentProvider;
using kiv::test::files_without_rows;

// The import machine's data root with three source folders of one package
// each (the second a few MiB, so that its copy takes several writes).
struct ImportMachine : kiv::test::ImportMachine {
  fs::path sources = dir.path() / "sources";
  std::vector<std::string> names = {"One", "Two", "Three"};

  ImportMachine() {
    for (const std::string& name : names) ts::write_text(sources / name / (name + ".unitypackage"), content(name));
  }
  static std::string content(const std::string& name) {
    if (name != "Two") return "the package " + name;
    std::string bytes(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return bytes;
  }
  fs::path source(const std::string& name) const { return sources / name; }
};

// One import route: its method and the request of the three sources.
struct Route {
  const char* method;
  std::function<std::string(const ImportMachine&)> extra;
};

Value folders(const ImportMachine& machine) {
  Value list = Value::array();
  for (const std::string& name : machine.names) list.push_back(machine.source(name).string());
  return list;
}

const std::vector<Route> kRoutes = {
    {"library.importFolders",
     [](const ImportMachine& m) {
       return R"(,"kind":"command","commandId":"cmd-folders","params":)" +
              kiv::json::write_compact(Value{{"schemaVersion", "0.1"}, {"sourceFolders", folders(m)}});
     }},
    {"library.importPaths",
     [](const ImportMachine& m) {
       return R"(,"kind":"command","commandId":"cmd-paths","params":)" +
              kiv::json::write_compact(Value{{"schemaVersion", "0.2"}, {"sourcePaths", folders(m)}});
     }},
    {"warehouse.import",
     [](const ImportMachine& m) {
       return R"(,"kind":"command","params":)" + kiv::json::write_compact(Value{{"sourceFolders", folders(m)}});
     }},
};

TEST(ImportStream, EveryRouteSendsItsWholeHistoryOneRevisionAtATime) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.method);
    ImportMachine machine;
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value receipt = provider.call("i", route.method, route.extra(machine));
    ASSERT_EQ(receipt["ok"], true) << receipt.dump();
    const std::string task = receipt["value"]["taskId"];
    std::vector<std::uint64_t> revisions;
    std::vector<std::string> steps;
    for (const Value& event : provider.events_until("task.completed", task)) {
      if (event["taskId"] != task) continue;
      revisions.push_back(event["revision"].get<std::uint64_t>());
      if (event["kind"] == "task.progressed" && event["payload"].contains("kind")) {
        steps.push_back(event["payload"]["kind"]);
      }
    }
    const Value stored = provider.answer("g", "task.get", R"(,"params":{"taskId":")" + task + "\"}");
    EXPECT_EQ(stored["state"], "succeeded") << stored.dump();
    ASSERT_FALSE(revisions.empty());
    EXPECT_EQ(revisions.back(), stored["revision"].get<std::uint64_t>());
    for (std::size_t i = 0; i < revisions.size(); ++i) EXPECT_EQ(revisions[i], i + 1) << "event " << i;
    EXPECT_EQ(steps, std::vector<std::string>(3, "warehouse.import.folderImported"));
    provider.finish();
  }
}

// Killed right after the second source's copy took its name, before the
// library recorded it: the start removes that copy (its source still holds
// it) and says so; the first item stays whole and every file left is one
// the library records.
TEST(ImportStream, AKillInsideTheSecondSourceIsSettledAtTheNextStart) {
  KIV_REQUIRE_KILL_POINTS();
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.method);
    ImportMachine machine;
    std::string task;
    {
      DoomedProvider doomed(machine.tasks(), machine.environment(), "renamed:.kiv-import-:2");
      doomed.send("i", route.method, route.extra(machine));
      const Value receipt = doomed.response("i");
      ASSERT_EQ(receipt["ok"], true) << receipt.dump();
      task = receipt["value"]["taskId"].get<std::string>();
      ASSERT_TRUE(doomed.killed());
    }
    const std::vector<fs::path> cut = files_without_rows(machine.data_root);
    ASSERT_EQ(cut.size(), 1u) << "the kill left no copy without a row";
    EXPECT_EQ(cut[0].filename(), "Two.unitypackage");

    EnvironmentProvider next(machine.tasks(), machine.environment());
    const Value closed = next.answer("t", "task.get", R"(,"params":{"taskId":")" + task + "\"}");
    EXPECT_EQ(closed["state"], "failed") << closed.dump();
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = !fs::exists(cut[0]);
      if (!gone) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(gone) << cut[0];
    next.finish();
    EXPECT_TRUE(files_without_rows(machine.data_root).empty());
    EXPECT_EQ(ts::read_text(machine.source("Two") / "Two.unitypackage"), ImportMachine::content("Two"));
    const std::string said = next.stderr_text();
    EXPECT_NE(said.find("removed the leftover of interrupted work " + cut[0].string()), std::string::npos) << said;
  }
}

}  // namespace import_stream_test
