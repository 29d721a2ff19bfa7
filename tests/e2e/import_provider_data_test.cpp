// No import takes in the provider's own data, through the built binary: a
// folder that holds the data root (the warehouse root), one inside it, a
// folder that holds the task database or the library database (both kept
// outside the data root here, as the configuration allows) and a database
// file itself are refused by every import method with a reason that says
// which holds which, before anything is copied: no item folder, no row.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"

namespace import_provider_data_e2e_test {

namespace fs = std::filesystem;
namespace fixture = kiv::zov_store::library_db_fixture;
namespace ts = kiv::test_support;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::provider_path;

// The data root holds a package in a folder of its own; the task database
// lies in "state" and the library database in "lib", both beside it.
struct Machine {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path inside = data_root / "inside";
  fs::path library = dir.path() / "lib" / "library.sqlite3";
  fs::path tasks = dir.path() / "state" / "tasks.db";

  Machine() {
    fs::create_directories(library.parent_path());
    fs::create_directories(tasks.parent_path());
    fixture::create_library_database(library, fixture::Flavour::Typed);
    ts::write_text(inside / "Avatar.unitypackage", "avatar package");
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + provider_path(dir.path() / "roaming"),
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + provider_path(data_root),
            "KIV_LIBRARY_DB=" + provider_path(library), "LC_ALL=C.UTF-8"};
  }
  // Every file and folder below the data root but the provider's lock file.
  std::set<std::string> data_root_tree() const {
    std::set<std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(data_root)) {
      const std::string relative = fs::relative(entry.path(), data_root).generic_string();
      if (relative != ".kiv-provider.lock") tree.insert(relative);
    }
    return tree;
  }
  std::int64_t rows(const char* table) const {
    auto raw = fixture::raw_connection(library, SQLITE_OPEN_READONLY);
    auto select = raw.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    if (!select || !select->step()) return -1;
    return select->column_int64(0).value_or(-1);
  }
};

TEST(ImportProviderData, EveryImportMethodRefusesTheProvidersOwnDataWithTheTrueReason) {
  Machine machine;
  const std::string root = provider_path(machine.data_root);
  const std::string task_db = provider_path(machine.tasks);
  const std::string library_db = provider_path(machine.library);
  struct Source {
    const char* label;
    std::string path;
    std::string reason;
  };
  const std::vector<Source> sources = {
      {"the data root's parent", provider_path(machine.dir.path()),
       "source folder " + provider_path(machine.dir.path()) + " holds the warehouse root " + root},
      {"a folder inside the data root", provider_path(machine.inside),
       "source folder " + provider_path(machine.inside) + " is inside the warehouse root"},
      {"the task database's folder", provider_path(machine.tasks.parent_path()),
       "source folder " + provider_path(machine.tasks.parent_path()) + " holds the task database " + task_db},
      {"the library database's folder", provider_path(machine.library.parent_path()),
       "source folder " + provider_path(machine.library.parent_path()) + " holds the library database " +
           library_db},
      {"the library database itself", library_db,
       "source " + library_db + " is a file of the library database " + library_db},
  };
  struct Method {
    const char* name;
    const char* list_key;
    const char* schema;  // none: the warehouse family, which takes no command id
  };
  const std::vector<Method> methods = {{"warehouse.import", "sourceFolders", nullptr},
                                       {"library.importFolders", "sourceFolders", "0.1"},
                                       {"library.importPaths", "sourcePaths", "0.2"}};

  EnvironmentProvider provider(machine.tasks, machine.environment());
  const std::set<std::string> tree_before = machine.data_root_tree();
  int n = 0;
  for (const Method& method : methods) {
    for (const Source& source : sources) {
      SCOPED_TRACE(std::string(method.name) + ", " + source.label);
      const std::string id = "i" + std::to_string(++n);
      Value params{{method.list_key, {source.path}}};
      std::string extra = R"(,"params":)";
      if (method.schema != nullptr) {
        params["schemaVersion"] = method.schema;
        extra = R"(,"kind":"command","commandId":"c)" + id + R"(","params":)";
      }
      const Value accepted = provider.call(id, method.name, extra + kiv::json::write_compact(params));
      ASSERT_EQ(accepted["ok"], true) << accepted.dump();
      const auto events = provider.events_until("task.completed", accepted["value"]["taskId"].get<std::string>());
      ASSERT_FALSE(events.empty());
      const Value& completed = events.back();
      ASSERT_EQ(completed["state"], "failed") << completed.dump();
      EXPECT_EQ(completed["payload"]["code"], "kiv.warehouse.invalidSource") << completed.dump();
      EXPECT_EQ(completed["payload"]["params"]["folder"], source.path);
      EXPECT_EQ(completed["payload"]["params"]["reason"], source.reason) << completed.dump();
    }
  }

  // The migration route refuses a group root that overlaps the data root
  // before any task exists, saying which holds which.
  const Value file{{"path", "Avatar.unitypackage"}, {"bytes", 14}, {"modifiedMs", 0}};
  const std::vector<Source> roots = {
      {"the data root's parent", provider_path(machine.dir.path()),
       "\"groups[0].root\" " + provider_path(machine.dir.path()) + " holds the data root " + root},
      {"a folder inside the data root", provider_path(machine.inside),
       "\"groups[0].root\" " + provider_path(machine.inside) + " lies inside the data root " + root},
  };
  for (const Source& group_root : roots) {
    SCOPED_TRACE(std::string("library.importGroups, ") + group_root.label);
    const Value params{{"schemaVersion", "0.1"},
                       {"groups", {{{"name", "Own"}, {"root", group_root.path}, {"files", {file}}}}}};
    const std::string id = "g" + std::to_string(++n);
    const Value refused = provider.call(id, "library.importGroups",
                                        R"(,"kind":"command","commandId":")" + id + R"(","params":)" +
                                            kiv::json::write_compact(params));
    ASSERT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "kiv.migration.invalidParams");
    EXPECT_EQ(refused["error"]["params"]["reason"], group_root.reason) << refused.dump();
  }

  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["value"]["result"]["entries"], Value::array()) << listed.dump();
  provider.finish();
  EXPECT_EQ(machine.data_root_tree(), tree_before);
  for (const char* table : {"warehouse_items", "local_artifacts", "artifact_copies"}) {
    EXPECT_EQ(machine.rows(table), 0) << table;
  }
}

}  // namespace import_provider_data_e2e_test
