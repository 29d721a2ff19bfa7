// No import takes in the provider's own data, through the built binary: a
// folder that holds the data root (the warehouse root), one inside it, a
// folder that holds the task database or the library database (both kept
// outside the data root here, as the configuration allows) and a database
// file itself are refused by every import method with a reason that says
// which holds which, before anything is copied: no item folder, no row.
// Under another name too: a hard link to a live database file (as backup
// tools with hard-linked snapshots make them), a folder holding one however
// deep, and a bind mount of the data root's parent are refused the same
// way, and no file of a live database is opened on the way (an open and
// close outside SQLite would drop the provider's own locks on it).
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/mounting_launcher.hpp"
#include "e2e/serving_provider.hpp"
#include "support/provider_command.hpp"
#include "support/subprocess.hpp"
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

// An import request of `method` ("warehouse.import", "library.importFolders"
// or "library.importPaths") for the one source `source`, and its task's end.
Value import_task(EnvironmentProvider& provider, const std::string& id, const std::string& method,
                  const std::string& source) {
  Value params{{method == "library.importPaths" ? "sourcePaths" : "sourceFolders", {source}}};
  std::string extra = R"(,"params":)";
  if (method != "warehouse.import") {
    params["schemaVersion"] = method == "library.importPaths" ? "0.2" : "0.1";
    extra = R"(,"kind":"command","commandId":"c)" + id + R"(","params":)";
  }
  const Value accepted = provider.call(id, method, extra + kiv::json::write_compact(params));
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  if (accepted["ok"] != true) return Value();
  return provider.ended_task(accepted["value"]["taskId"].get<std::string>());
}

// The refusal's reason of an ended import task, after checking it is the
// import's refusal of an invalid source; empty when it is not.
std::string refusal_reason(const Value& ended) {
  const Value* task = ended.is_object() && ended.contains("value") ? &ended["value"] : nullptr;
  if (task == nullptr || !task->contains("error") || (*task)["state"] != "failed") {
    ADD_FAILURE() << "not a failed task: " << ended.dump();
    return {};
  }
  const Value& error = (*task)["error"];
  EXPECT_EQ(error["code"], "kiv.warehouse.invalidSource") << ended.dump();
  return error.contains("params") ? error["params"].value("reason", std::string()) : std::string();
}

// Counts the opens of the files it watches, by any process and under any
// name (inotify watches a file itself), from its creation on.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& files) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << "no inotify: " << std::strerror(errno);
    for (const fs::path& file : files) {
      EXPECT_GE(::inotify_add_watch(fd_, file.c_str(), IN_OPEN), 0) << file << ": " << std::strerror(errno);
    }
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  int opens() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return opens_;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_OPEN) != 0) ++opens_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
  int opens_ = 0;
};

// A hard link to the live library or task database, alone in a folder or
// three folders down beside other files, is refused by every import method
// as the database file it is, before anything is copied and without the
// file ever being opened; the provider then serves on, and the same folder
// without the link imports.
TEST(ImportProviderData, AHardLinkToALiveDatabaseIsRefusedUnopened) {
  Machine machine;
  const fs::path backup = machine.dir.path() / "backup";
  const fs::path snapshot = backup / "snapshot";
  const fs::path deep = backup / "deep";
  ts::write_text(deep / "Avatar.unitypackage", "avatar package");
  ts::write_text(deep / "a" / "b" / "notes.txt", "notes");
  fs::create_directories(snapshot);
  fs::create_directories(deep / "a" / "b" / "c");
  const std::string library_db = provider_path(machine.library);
  const std::string task_db = provider_path(machine.tasks);

  EnvironmentProvider provider(machine.tasks, machine.environment());
  // Once the provider has its databases open.
  const Value listed = provider.call("l0", "warehouse.listEntries", R"(,"params":{})");
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  std::error_code ec;
  fs::create_hard_link(machine.library, snapshot / "library.sqlite3", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_hard_link(machine.library, deep / "a" / "b" / "c" / "lib.bak", ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::create_hard_link(machine.tasks, backup / "tasks.bak", ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::set<std::string> tree_before = machine.data_root_tree();
  OpenWatch watch({machine.library, machine.tasks});

  const std::string snapshot_link = provider_path(snapshot / "library.sqlite3");
  struct Case {
    const char* method;
    std::string source;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"library.importPaths", snapshot_link,
       "source " + snapshot_link + " is a file of the library database " + library_db},
      {"library.importPaths", provider_path(backup / "tasks.bak"),
       "source " + provider_path(backup / "tasks.bak") + " is a file of the task database " + task_db},
      {"library.importFolders", provider_path(snapshot),
       "source folder " + provider_path(snapshot) + " holds the library database " + library_db},
      {"library.importFolders", provider_path(deep),
       "source folder " + provider_path(deep) + " holds the library database " + library_db},
      {"library.importPaths", provider_path(deep),
       "source folder " + provider_path(deep) + " holds the library database " + library_db},
      {"warehouse.import", provider_path(deep),
       "source folder " + provider_path(deep) + " holds the library database " + library_db},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.source);
    EXPECT_EQ(refusal_reason(import_task(provider, "h" + std::to_string(++n), c.method, c.source)), c.reason);
  }
  // The Windows build reads a file's id through a handle that may neither
  // read nor lock (harmless there: Windows locks belong to their handle),
  // and Wine opens the file to make that handle: only the Linux provider
  // must leave the databases unopened.
  if (!kiv::test::provider_under_wine()) { EXPECT_EQ(watch.opens(), 0); }

  const Value entries = provider.call("l1", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(entries["value"]["result"]["entries"], Value::array()) << entries.dump();
  EXPECT_EQ(machine.data_root_tree(), tree_before);
  fs::remove(deep / "a" / "b" / "c" / "lib.bak");
  const Value imported = import_task(provider, "ok", "library.importFolders", provider_path(deep));
  EXPECT_EQ(imported["value"]["state"], "succeeded") << imported.dump();
  provider.finish();
  EXPECT_EQ(machine.rows("warehouse_items"), 1);
  EXPECT_EQ(machine.rows("artifact_copies"), 2);
}

using kiv::test::MountingLauncher;

// The folder that holds the data root and both databases, bind-mounted
// elsewhere: whose paths name none of them. Every import method refuses it
// and what lies in it by what its entries are, the migration route before
// any task exists; then a folder of the user's imports.
TEST(ImportProviderData, ABindMountOfTheDataRootsParentIsRefused) {
  if (kiv::test::provider_under_wine()) {
    GTEST_SKIP() << "a mount namespace holds only a Linux provider: Wine's server, outside it, would not see the mount";
  }
  Machine machine;
  ts::TempDir elsewhere;
  const fs::path view = elsewhere.path() / "view";
  fs::create_directories(view);
  const MountingLauncher launcher = MountingLauncher::find(machine.dir.path(), view);
  if (launcher.program.empty()) GTEST_SKIP() << launcher.why_not;
  EnvironmentProvider provider(
      kiv::test::ProviderCommand{launcher.program,
                                 launcher.arguments(machine.dir.path(), view,
                                                    {kiv::test::kProvider, "--database", machine.tasks.string()})},
      machine.environment());
  const std::set<std::string> tree_before = machine.data_root_tree();
  const std::string root = machine.data_root.string();
  const std::string v = view.string();

  // The walk of the view meets the data root and both databases, in the
  // order the folder lists them; the first it meets is named.
  const std::set<std::string> holds = {"source folder " + v + " holds the warehouse root " + root,
                                       "source folder " + v + " holds the library database " +
                                           machine.library.string(),
                                       "source folder " + v + " holds the task database " + machine.tasks.string()};
  int n = 0;
  for (const char* method : {"warehouse.import", "library.importFolders", "library.importPaths"}) {
    SCOPED_TRACE(method);
    const std::string reason = refusal_reason(import_task(provider, "b" + std::to_string(++n), method, v));
    EXPECT_TRUE(holds.contains(reason)) << reason;
  }
  const std::string inside = v + "/data/inside";
  EXPECT_EQ(refusal_reason(import_task(provider, "b-in", "library.importFolders", inside)),
            "source folder " + inside + " is inside the warehouse root");
  const std::string library = v + "/lib/library.sqlite3";
  EXPECT_EQ(refusal_reason(import_task(provider, "b-lib", "library.importPaths", library)),
            "source " + library + " is a file of the library database " + machine.library.string());

  // A group rooted at the view with a file of the data root's, and one
  // rooted inside the data root through the view.
  struct Group {
    std::string root;
    std::string file;
    std::string reason;
  };
  const std::vector<Group> groups = {
      {v, "data/inside/Avatar.unitypackage", "\"groups[0].root\" " + v + " holds the data root " + root},
      {inside, "Avatar.unitypackage", "\"groups[0].root\" " + inside + " lies inside the data root " + root},
  };
  for (const Group& group : groups) {
    SCOPED_TRACE(group.root);
    const Value file{{"path", group.file}, {"bytes", 14}, {"modifiedMs", 0}};
    const Value params{{"schemaVersion", "0.1"},
                       {"groups", {{{"name", "Own"}, {"root", group.root}, {"files", {file}}}}}};
    const std::string id = "g" + std::to_string(++n);
    const Value refused = provider.call(id, "library.importGroups",
                                        R"(,"kind":"command","commandId":")" + id + R"(","params":)" +
                                            kiv::json::write_compact(params));
    ASSERT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_EQ(refused["error"]["code"], "kiv.migration.invalidParams");
    EXPECT_EQ(refused["error"]["params"]["reason"], group.reason) << refused.dump();
  }

  const Value entries = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(entries["value"]["result"]["entries"], Value::array()) << entries.dump();
  EXPECT_EQ(machine.data_root_tree(), tree_before);
  ts::write_text(elsewhere.path() / "mine" / "Avatar.unitypackage", "avatar package");
  const Value imported =
      import_task(provider, "ok", "library.importFolders", (elsewhere.path() / "mine").string());
  EXPECT_EQ(imported["value"]["state"], "succeeded") << imported.dump();
  provider.finish();
  EXPECT_EQ(machine.rows("warehouse_items"), 1);
}

}  // namespace import_provider_data_e2e_test
