#include "provider-host/library_routes/library_import_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/path_text.hpp"
#include "provider-host/library_routes/library_route_fixture.hpp"
#include "provider-host/params/path_params.hpp"
#include "support/test_paths.hpp"

namespace library_import_routes_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using kiv::json::Value;
using library_route_fixture::LibraryRouteTest;

class ImportRoutesTest : public LibraryRouteTest {
 protected:
  Value folders(const Value& list, const std::string& command_id = "cmd-1") {
    return call("library.importFolders", "command", {{"schemaVersion", "0.1"}, {"sourceFolders", list}}, command_id);
  }
  static Value absolute_folders(std::size_t n) {
    Value list = Value::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(ts::absolute_test_path("C:\\src\\" + std::to_string(i)));
    return list;
  }
};

// The one check of path parameters: only this system's absolute form is
// absolute (on Linux a drive path names a relative file), and a path with a
// NUL (which every system call would cut short) or invalid UTF-8 is refused
// with a reason that names the parameter.
TEST(ImportPaths, PathParametersOfThisSystem) {
  using std::string_literals::operator""s;
  const bool windows = kiv::common::is_absolute_path_text("C:\\x");
  struct Case {
    std::string path;
    bool absolute;
  };
  const std::vector<Case> cases = {
      {"C:\\Avatars", windows},       {"c:/Avatars", windows},  {"\\\\server\\share\\x", windows},
      {"\\\\?\\C:\\Avatars", windows}, {"\\\\.\\COM1", windows}, {"C:Avatars", false},
      {"\\Avatars", false},           {"Avatars", false},       {"./Avatars", false},
      {"/home/user/Avatars", !windows},
  };
  for (const Case& c : cases) {
    const auto fault = kiv::provider_host::path_param_fault("sourcePaths", c.path);
    EXPECT_EQ(!fault, c.absolute) << c.path;
    if (fault) { EXPECT_EQ(*fault, "\"sourcePaths\" is not an absolute path"); }
  }
  const std::string root = windows ? "C:\\x" : "/x";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"", "\"p\" is empty"},
      {root + "\0/etc"s, "\"p\" holds a NUL character"},
      {root + "\xff", "\"p\" is not valid UTF-8"},
  };
  for (const auto& [path, reason] : refused) EXPECT_EQ(kiv::provider_host::path_param_fault("p", path), reason);
}

TEST_F(ImportRoutesTest, SourceListChecksOfTheLibraryFamily) {
  EXPECT_EQ(code(folders(absolute_folders(200))), "(ok)");
  EXPECT_EQ(code(folders(absolute_folders(201), "cmd-2")), "kiv.warehouse.invalid_params");
  const std::string a = ts::absolute_test_path("C:\\a");
  EXPECT_EQ(code(folders({a, a}, "cmd-3")), "kiv.warehouse.invalid_params");
  EXPECT_EQ(code(folders({a, ts::absolute_test_path("C:\\A")}, "cmd-4")), "(ok)");
  const std::vector<Value> bad = {Value{a, 1}, Value{a, ""}, Value{"relative"}, Value::array(),
                                  Value{a + std::string("\0b", 2)}, Value(a)};
  for (const Value& list : bad) EXPECT_EQ(code(folders(list, "cmd-5")), "kiv.warehouse.invalid_params") << list.dump();

  const Value paths = call("library.importPaths", "command", {{"schemaVersion", "0.2"}, {"sourcePaths", {"rel"}}}, "p");
  EXPECT_EQ(code(paths), "kiv.warehouse.invalid_params");
  const Value pathsOk = call("library.importPaths", "command",
                             {{"schemaVersion", "0.2"}, {"sourcePaths", {ts::absolute_test_path("C:\\x.unitypackage")}}},
                             "p");
  ASSERT_TRUE(pathsOk["ok"]) << pathsOk.dump();
  EXPECT_EQ(pathsOk["value"]["schemaVersion"], "0.2");
  EXPECT_EQ(pathsOk["value"]["operation"], "library.importPaths");
  // Without a command id, with "autoGenerate": null, or with a NUL: refused.
  EXPECT_EQ(code(folders({a}, "")), "kiv.warehouse.invalid_params");
  EXPECT_EQ(code(call("library.importFolders", "command",
                      {{"schemaVersion", "0.1"}, {"sourceFolders", {a}}, {"autoGenerate", nullptr}}, "c")),
            "kiv.warehouse.invalid_params");
  // "autoGenerate" true without a generator is unavailable before the command id is looked at.
  const Value generate =
      call("library.importFolders", "command", {{"schemaVersion", "0.1"}, {"sourceFolders", {a}}, {"autoGenerate", true}});
  EXPECT_EQ(code(generate), "kiv.warehouse.unavailable");
  EXPECT_EQ(generate["error"]["category"], "unavailable");
}

TEST_F(ImportRoutesTest, TheLibraryChecksKindSchemaAndKeys) {
  struct Case {
    const char* label;
    const char* method;
    const char* kind;
    Value params;
  };
  const std::vector<Case> cases = {
      {"query", "library.importFolders", "query", {{"schemaVersion", "0.1"}, {"sourceFolders", {"C:\\a"}}}},
      {"paths at 0.1", "library.importPaths", "command", {{"schemaVersion", "0.1"}, {"sourcePaths", {"C:\\a"}}}},
      {"folders at 0.2", "library.importFolders", "command", {{"schemaVersion", "0.2"}, {"sourceFolders", {"C:\\a"}}}},
      {"folders with paths", "library.importFolders", "command",
       {{"schemaVersion", "0.1"}, {"sourceFolders", {"C:\\a"}}, {"sourcePaths", {"C:\\a"}}}},
      {"groups with folders", "library.importGroups", "command", {{"schemaVersion", "0.1"}, {"sourceFolders", {"C:\\a"}}}},
      {"no schema", "library.importFolders", "command", {{"sourceFolders", {"C:\\a"}}}},
      {"params not an object", "library.importFolders", "command", Value::array()},
  };
  for (const Case& c : cases) {
    const Value refused = call(c.method, c.kind, c.params, "cmd");
    EXPECT_EQ(code(refused), "kiv.warehouse.invalid_params") << c.label;
    EXPECT_EQ(refused["error"]["messageKey"], "errors.warehouse.invalidParams") << c.label;
    EXPECT_EQ(refused["error"]["recoverable"], true);
    EXPECT_FALSE(refused["error"].contains("params"));
  }
}

TEST_F(ImportRoutesTest, WarehouseImportTakesAbsolutePathsWithoutNul) {
  const auto import = [&](const Value& params) { return call("warehouse.import", "", params); };
  const std::string absent = ts::absolute_test_path("C:\\absent\\source");
  const std::string a = ts::absolute_test_path("C:\\a");
  const Value accepted = import({{"sourceFolders", {absent}}, {"autoGenerate", nullptr}});
  ASSERT_TRUE(accepted["ok"]) << accepted.dump();
  EXPECT_EQ(accepted["value"]["schemaVersion"], "0.5");
  EXPECT_EQ(accepted["value"]["operation"], "warehouse.import");
  const Value repeated = import({{"sourceFolders", {absent}}});
  EXPECT_NE(repeated["value"]["taskId"], accepted["value"]["taskId"]);
  // Refused alike, as the library's imports refuse them: a relative source
  // (even beside an absolute one), a NUL, and keys or values of the wrong kind.
  const std::vector<Value> refused = {
      {{"sourceFolders", {"relative"}}},
      {{"sourceFolders", {absent, "relative"}}},
      {{"sourceFolders", {"C:relative"}}},
      {{"sourceFolders", {a + std::string("\0b", 2)}}},
      {{"schemaVersion", "0.1"}, {"sourceFolders", {a}}},
      {{"sourceFolders", {a}}, {"autoGenerate", "yes"}},
  };
  for (const Value& params : refused) EXPECT_EQ(code(import(params)), "kiv.warehouse.invalid_params") << params.dump();
}

TEST_F(ImportRoutesTest, TheSameCommandAnswersTheSameTaskAndImports) {
  const fs::path folder = sources / "Set";
  ts::write_text(folder / "Av.unitypackage", "package");
  const Value list{folder.string()};
  const Value first = folders(list, "cmd-same");
  ASSERT_TRUE(first["ok"]) << first.dump();
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"schemaVersion":"0.1","operation":"library.importFolders","taskId":")" +
                first["value"]["taskId"].get<std::string>() + R"(","correlationId":"c1"})");
  const orch::StoredTask task = await_task(first["value"]["taskId"]);
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  EXPECT_EQ((*task.result)["foldersImported"], 1);
  EXPECT_EQ(folders(list, "cmd-same")["value"]["taskId"], first["value"]["taskId"]);
  // The same command id over other sources is a conflict.
  const Value conflict = folders({ts::absolute_test_path("C:\\other")}, "cmd-same");
  EXPECT_EQ(code(conflict), "kiv.task.idempotency_conflict");
  EXPECT_EQ(conflict["error"]["category"], "conflict");
  // The correlation id is echoed, also when empty.
  const Value empty = call("library.importFolders", "command", {{"schemaVersion", "0.1"}, {"sourceFolders", list}},
                           "cmd-empty", "");
  EXPECT_EQ(empty["value"]["correlationId"], "");
}

}  // namespace library_import_routes_test
