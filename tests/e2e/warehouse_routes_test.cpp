// The library import and warehouse families through the built binary over a
// library database in the data root: a folder import whose zip is expanded,
// its idempotency and limits, a migration group, and the warehouse listing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace warehouse_routes_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// Each test starts the provider as a process of its own, sends it JSON requests and checks the
// answers, the task events and the files left on disk. WarehouseMachine lays out the temporary
// data root with its library database and a separate folder for sources, so it has to exist before
// the provider that is given its environment. An import command is answered at once with a task
// id, and its outcome arrives later as events. Tests therefore wait for "task.completed" before
// they read reports, list entries or look into the data root.
struct WarehouseMachine {
  ts::TempDir dir;
  // Members are initialised in the order they are declared, so `dir` has to stay above the two
  // paths that are built from it.
  fs::path data_root = dir.path() / "data";
  fs::path sources = dir.path() / "sources";

  WarehouseMachine() {
    fs::create_directories(data_root);
    fs::create_directories(sources);
    fixture::create_library_database(data_root / "library.sqlite3", fixture::Flavour::Typed);
  }
  // HOME and the two application data folders point below the temporary folder as well.
  // KIV_DATA_ROOT is the variable that the unavailability test leaves out.
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + data_root.string()};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

// Builds the tail of a request, starting with a comma because it continues an object that is
// already open: an empty object and "c" give ,"kind":"command","commandId":"c","params":{}. The
// command id is inserted without escaping, so it must hold no quotes or backslashes.
std::string command(const Value& params, const std::string& command_id) {
  return R"(,"kind":"command","commandId":")" + command_id + R"(","params":)" + kiv::json::write_compact(params);
}

TEST(WarehouseRoutes, WithoutADataRootTheFamiliesAreUnavailable) {
  ts::TempDir dir;
  EnvironmentProvider provider(dir.path() / "tasks.db", {"HOME=" + dir.path().string(), "PATH=/usr/bin:/bin"});
  const Value warehouse = provider.call("w", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(warehouse["error"]["code"], "kiv.warehouse.unavailable");
  // These params lack the schemaVersion and sourceFolders of a real import, yet the expected code
  // is the unavailable one, not a complaint about params.
  const Value library = provider.call("l", "library.importFolders", command(Value::object(), "c"));
  EXPECT_EQ(library["error"]["code"], "kiv.library.unavailable");
  provider.finish();
}

TEST(WarehouseRoutes, ImportAFolderWithAZipThroughTheBinary) {
  WarehouseMachine machine;
  const fs::path folder = machine.sources / "Booth";
  ts::RawZipEntry dir_entry;
  // The directory entry carries no content, and the report further down counts one file, so only
  // the package is counted.
  dir_entry.name = "a/";
  ts::RawZipEntry package;
  package.name = "a/Av.unitypackage";
  package.content = "unity package bytes";
  package.deflate = true;
  // Nothing else creates the Booth folder; the import relies on this write having made it.
  ts::write_text(folder / "pack.zip", ts::write_raw_zip({dir_entry, package}));

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  // The answer is compared as compact text, so the order of the keys counts as well as their
  // values.
  const Value empty = provider.call("e", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(kiv::json::write_compact(empty["value"]),
            R"({"schemaVersion":"0.6","operation":"warehouse.listEntries","result":{"entries":[]}})")
      << empty.dump();

  // In a JSON brace list, a list of name and value pairs becomes an object and any other list an
  // array, so the single folder here is an array of one.
  const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {folder.string()}}};
  const Value accepted = provider.call("i1", "library.importFolders", command(params, "cmd-import"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  // The id is generated by the provider, so it is read first and then put into the expected text.
  // The correlation id follows the request id: "i1" gives "corr-i1".
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  EXPECT_EQ(kiv::json::write_compact(accepted["value"]),
            R"({"schemaVersion":"0.1","operation":"library.importFolders","taskId":")" + task_id +
                R"(","correlationId":"corr-i1"})");
  const auto events = provider.events_until("task.completed", task_id);
  ASSERT_FALSE(events.empty());
  const Value& completed = events.back();
  ASSERT_EQ(completed["state"], "succeeded") << completed.dump();
  // One source folder was sent, so its report is the first.
  const Value& report = completed["payload"]["reports"][0];
  ASSERT_EQ(report["imported"].size(), 1u) << completed.dump();
  EXPECT_EQ(report["imported"][0]["relativePath"], "pack.zip");
  ASSERT_EQ(report["expansions"].size(), 1u);
  EXPECT_EQ(report["expansions"][0]["state"], "expanded");
  EXPECT_EQ(report["expansions"][0]["files"], 1);
  // The unpacked file lies at entry folder, "expanded", archive copy id, then its path inside the
  // zip. The folder name and the copy id come from the report because the provider chooses them.
  const fs::path expanded = machine.data_root / report["entry"]["folderName"].get<std::string>() / "expanded";
  EXPECT_EQ(ts::read_text(expanded / report["expansions"][0]["archiveCopyId"].get<std::string>() / "a" /
                          "Av.unitypackage"),
            "unity package bytes");
  // Expansion folders with the temporary prefix must be gone once the task has completed.
  for (const auto& entry : fs::directory_iterator(expanded)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kiv-expand-")) << entry.path();
  }

  // The request id is new but the command id and params are the same, so the first task is
  // answered again and no second import starts.
  const Value again = provider.call("i2", "library.importFolders", command(params, "cmd-import"));
  EXPECT_EQ(again["value"]["taskId"], task_id);
  // The same command id with other sources is a conflict, not a failure.
  const Value other{{"schemaVersion", "0.1"}, {"sourceFolders", {folder.string(), (machine.sources / "x").string()}}};
  const Value conflict = provider.call("i2b", "library.importFolders", command(other, "cmd-import"));
  EXPECT_EQ(conflict["error"]["code"], "kiv.task.idempotency_conflict") << conflict.dump();
  EXPECT_EQ(conflict["error"]["category"], "conflict");
  // A drive path names no absolute place on Linux: refused before anything runs.
  const Value drive = provider.call(
      "i2c", "library.importFolders", command({{"schemaVersion", "0.1"}, {"sourceFolders", {"C:\\x"}}}, "cmd-drive"));
  EXPECT_EQ(drive["error"]["code"], "kiv.warehouse.invalid_params") << drive.dump();
  Value many = Value::array();
  // The 201 paths, numbered 0 to 200, all differ, so the refusal cannot be put down to duplicates.
  for (int i = 0; i < 201; ++i) many.push_back((machine.sources / std::to_string(i)).string());
  const Value refused =
      provider.call("i3", "library.importFolders", command({{"schemaVersion", "0.1"}, {"sourceFolders", many}}, "c3"));
  EXPECT_EQ(refused["error"]["code"], "kiv.warehouse.invalid_params");

  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  // One entry shows that the repeated command, the conflict and the two refusals added nothing.
  ASSERT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["displayName"], "Booth");
  EXPECT_EQ(listed["value"]["result"]["entries"][0]["effectiveArtifactMode"], "use_original_unitypackage");
  provider.finish();
}

TEST(WarehouseRoutes, MigrationGroupThroughTheBinary) {
  WarehouseMachine machine;
  const fs::path group = machine.sources / "Own";
  ts::write_text(group / "sub" / "Av.unitypackage", "avatar");
  struct stat info {};
  ASSERT_EQ(::lstat((group / "sub" / "Av.unitypackage").c_str(), &info), 0);
  // Whole milliseconds, with the rest cut off: 1700000000 s and 123456789 ns give 1700000000123.
  // The cast comes before the multiplication so that it is done in 64 bits.
  const std::int64_t ms = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
  // The declared size is the length of "avatar", 6 bytes, and the time is the one just read from
  // disk, so the file must not be written again after the lstat.
  const Value file{{"path", "sub/Av.unitypackage"}, {"bytes", 6}, {"modifiedMs", ms}};
  const Value params{{"schemaVersion", "0.1"},
                     {"groups", {{{"name", "Own"}, {"root", group.string()}, {"files", {file}}}}}};

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value accepted = provider.call("g1", "library.importGroups", command(params, "cmd-g"));
  ASSERT_EQ(accepted["ok"], true) << accepted.dump();
  EXPECT_EQ(accepted["value"]["operation"], "library.importGroups");
  const std::string task_id = accepted["value"]["taskId"].get<std::string>();
  const auto events = provider.events_until("task.completed", task_id);
  ASSERT_EQ(events.back()["state"], "succeeded") << events.back().dump();
  EXPECT_EQ(events.back()["payload"]["groupsImported"], 1);

  // Only the root differs from the accepted request. The new command id keeps this from being
  // judged as a reuse of "cmd-g", and the refusal comes in the answer itself. This family spells
  // its code invalidParams, unlike kiv.warehouse.invalid_params.
  Value inside = params;
  inside["groups"][0]["root"] = machine.data_root.string();
  EXPECT_EQ(provider.call("g2", "library.importGroups", command(inside, "cmd-h"))["error"]["code"],
            "kiv.migration.invalidParams");
  provider.finish();
}

// What a front end hears of an import is the task's own events and the
// import's progress kinds alone, one revision after another: the note with
// which the import names each new item for the next start stays in the
// task's journal.
TEST(WarehouseRoutes, AnImportTellsTheFrontEndOnlyItsOwnEventKinds) {
  WarehouseMachine machine;
  ts::write_text(machine.sources / "One" / "a.unitypackage", "a");
  ts::write_text(machine.sources / "Two" / "b.unitypackage", "b");
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const struct {
    const char* method;
    Value params;
    std::vector<std::string> progress;  // the progress kinds, in order
  } cases[] = {
      {"warehouse.import",
       Value{{"sourceFolders", {(machine.sources / "One").string(), (machine.sources / "Two").string()}}},
       {"warehouse.import.folderImported", "warehouse.import.folderImported"}},
      {"library.importFolders",
       Value{{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "One").string()}}},
       {"library.importFolders", "warehouse.import.folderImported"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Request and command ids differ per case ("i1", "cmd-i1", then "i2", "cmd-i2"), so the second
    // import is not taken for a repeat of the first.
    const std::string id = "i" + std::to_string(++n);
    const Value accepted = provider.call(id, c.method, command(c.params, "cmd-" + id));
    ASSERT_EQ(accepted["ok"], true) << accepted.dump();
    const std::string task_id = accepted["value"]["taskId"].get<std::string>();
    // The call serves only as a wait; the events themselves are read through take_events() below,
    // which must still include "task.accepted".
    provider.events_until("task.completed", task_id);
    std::vector<std::string> kinds;
    std::vector<std::string> progress;
    std::int64_t revision = 0;
    for (const Value& event : provider.take_events()) {
      if (event["taskId"] != task_id) continue;
      kinds.push_back(event["kind"].get<std::string>());
      // Revisions must rise strictly from above 0, but gaps are allowed.
      EXPECT_GT(event["revision"].get<std::int64_t>(), revision) << event.dump();
      revision = event["revision"].get<std::int64_t>();
      if (event["kind"] != "task.progressed") continue;
      const Value& payload = event["payload"];
      // Copy progress names its operation (counted once however often the
      // copy reports); every other progress its kind.
      const std::string kind =
          payload.contains("kind") ? payload["kind"].get<std::string>() : payload["operation"].get<std::string>();
      // Three copy reports followed by one imported folder give two names, while two
      // folderImported events in a row both stay, because they carry a kind.
      if (payload.contains("kind") || progress.empty() || progress.back() != kind) progress.push_back(kind);
    }
    EXPECT_EQ(kinds.front(), "task.accepted") << c.method;
    EXPECT_EQ(kinds.back(), "task.completed") << c.method;
    for (const std::string& kind : kinds) {
      EXPECT_TRUE(kind == "task.accepted" || kind == "task.stateChanged" || kind == "task.progressed" ||
                  kind == "task.completed")
          << c.method << ": " << kind;
    }
    EXPECT_EQ(progress, c.progress) << c.method;
  }
  provider.finish();
}

}  // namespace warehouse_routes_e2e_test
