/*
 * Sends folder-group imports built from real files on disk and checks the error code, the reason
 * or the accepted task that comes back. A free helper turns a file into the entry a request
 * carries, the fixture class gathers such entries into a valid group, and each test spoils either
 * the request or the disk before it sends the group. Entries record size and time at the moment
 * they are built, so a test about stale input has to list first and change the disk second. The
 * last test needs no fixture and checks the path normalization alone.
 */
#include "provider-host/library_routes/migration_groups_route.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "provider-host/library_routes/library_route_fixture.hpp"
#include "support/file_system_traits.hpp"

namespace migration_groups_route_test {

namespace fs = std::filesystem;
namespace orch = kiv::orchestrator;
namespace ts = kiv::test_support;
using kiv::json::Value;
using library_route_fixture::LibraryRouteTest;

// The file entry the front end would send for `relative` below `root`.
Value file_entry(const fs::path& root, const std::string& relative) {
  // Size and time are read here and now. An entry built after a change to the disk would agree
  // with it, and the import would have nothing stale to find.
  auto info = kiv::common::link_info(root / relative);
  EXPECT_TRUE(info) << relative;
  // A failed lookup is already recorded above; the empty FileInfo only keeps the helper from
  // reading a value that is not there.
  const kiv::common::FileInfo entry = info ? info.value() : kiv::common::FileInfo{};
  // Whole milliseconds, the rest cut off: 1,234,567,890 ns becomes 1,234 ms.
  const auto ms = static_cast<std::uint64_t>(entry.modified_ns / 1000000);
  return Value{{"path", relative}, {"bytes", entry.size}, {"modifiedMs", ms}};
}

// Starts each test with one file at the top of the folder and one in a subfolder, so that checks
// on the file itself and checks on the folders leading to it both have something to work on.
class MigrationGroupsTest : public LibraryRouteTest {
 protected:
  // `group` is declared at the end of the class but has its value before this body runs, and
  // `sources` comes from the base class, which is complete by then.
  MigrationGroupsTest() {
    ts::write_text(group / "Av.unitypackage", "avatar");
    ts::write_text(group / "sub" / "Hair.unitypackage", "hair");
  }
  Value group_of(const std::string& name, const fs::path& folder, Value files) {
    return Value{{"name", name}, {"root", folder.string()}, {"files", std::move(files)}};
  }
  // Built anew on each call, with the sizes (6 bytes for "avatar", 4 for "hair") and times of that
  // moment.
  Value good_group() {
    return group_of("Avatars", group, Value::array({file_entry(group, "Av.unitypackage"),
                                                    file_entry(group, "sub/Hair.unitypackage")}));
  }
  // Calls that leave `command_id` out share "cmd-g" and so count as the same command.
  // "autoGenerate" is left out of the request unless it is given, which differs from sending null.
  Value import(const Value& groups, const std::string& command_id = "cmd-g", const Value& auto_generate = absent()) {
    Value params{{"schemaVersion", "0.1"}, {"groups", groups}};
    if (!auto_generate.is_discarded()) params["autoGenerate"] = auto_generate;
    return call("library.importGroups", "command", params, command_id);
  }
  // One group with `group`'s good files, changed by `edit`: the answer's
  // code, and its reason when it gives one.
  template <class Edit>
  std::string with_group(Edit edit, std::string* reason = nullptr) {
    // A fresh group for each edit, so that the faults of one case do not carry over to the next.
    Value g = good_group();
    edit(g);
    const Value answer = import(Value::array({g}));
    // An error without params or without a reason yields an empty string, which callers can test
    // for.
    if (reason != nullptr) *reason = answer["error"].value("params", Value::object()).value("reason", std::string());
    return code(answer);
  }

  fs::path group = sources / "Avatars";
};

// The second import goes out after the first task has ended, so the command id has to lead back to
// a finished task and not only to a running one.
TEST_F(MigrationGroupsTest, AcceptsAndAnswersTheSameTaskForTheSameCommand) {
  const Value first = import(Value::array({good_group()}));
  ASSERT_TRUE(first["ok"]) << first.dump();
  // Comparing the whole text also catches an added member or a changed order. The task id differs
  // from run to run, so it is taken from the answer itself.
  EXPECT_EQ(kiv::json::write_compact(first["value"]),
            R"({"schemaVersion":"0.1","operation":"library.importGroups","taskId":")" +
                first["value"]["taskId"].get<std::string>() + R"(","correlationId":"c1"})");
  const orch::StoredTask task = await_task(first["value"]["taskId"]);
  // Stops here on a failed task, since the next line dereferences the result.
  ASSERT_EQ(task.state, orch::TaskState::Succeeded) << (task.error ? task.error->code : "");
  EXPECT_EQ((*task.result)["groupsImported"], 1);
  EXPECT_EQ(import(Value::array({good_group()}))["value"]["taskId"], first["value"]["taskId"]);
}

TEST_F(MigrationGroupsTest, GroupChecks) {
  const std::string invalid = "kiv.migration.invalidParams";
  EXPECT_EQ(code(import(Value::array())), invalid);
  Value many = Value::array();
  // The names g0 to g200 all differ, so the refusal cannot come from the rule on repeated names;
  // the files they share would give the overlap code instead.
  for (int i = 0; i < 201; ++i) {
    Value g = good_group();
    g["name"] = "g" + std::to_string(i);
    many.push_back(g);
  }
  EXPECT_EQ(code(import(many)), invalid);
  const Value refused = import(Value::array());
  EXPECT_EQ(refused["error"]["messageKey"], "errors.migration.invalidParams");
  EXPECT_EQ(refused["error"]["category"], "validation");

  const fs::path data_root = root;
  // The folder is made so that its place is what gets refused: a root that does not exist answers
  // stale, not invalid.
  fs::create_directories(data_root / "inside");
  struct Case {
    const char* label;
    std::function<void(Value&)> edit;
  };
  // Each edit breaks one rule of an otherwise good group. The NUL path gives its length, 15
  // characters plus the NUL and "x" make 17, because a plain literal would end at the NUL. The
  // fractional case sends 6.0, which equals the true size of the file, so only the number's type
  // can be the cause. The size case is 2^40 + 1, one above the largest size let through.
  const std::vector<Case> cases = {
      {"a fourth key", [](Value& g) { g["extra"] = 1; }},
      {"name ends with a full stop", [](Value& g) { g["name"] = "Avatars."; }},
      {"name holds a colon", [](Value& g) { g["name"] = "Ava:tars"; }},
      {"relative root", [](Value& g) { g["root"] = "sources/Avatars"; }},
      {"root holds a NUL", [&](Value& g) { g["root"] = group.string() + std::string(1, '\0'); }},
      {"the data root", [&](Value& g) { g["root"] = data_root.string(); }},
      {"above the data root", [&](Value& g) { g["root"] = data_root.parent_path().string(); }},
      {"inside the data root", [&](Value& g) { g["root"] = (data_root / "inside").string(); }},
      {"no files", [](Value& g) { g["files"] = Value::array(); }},
      {"path of 513 bytes", [](Value& g) { g["files"][0]["path"] = std::string(513, 'a'); }},
      {"path from the root", [](Value& g) { g["files"][0]["path"] = "/Av.unitypackage"; }},
      {"backslash", [](Value& g) { g["files"][0]["path"] = "sub\\Hair.unitypackage"; }},
      {"colon", [](Value& g) { g["files"][0]["path"] = "a:b"; }},
      {"dot-dot", [](Value& g) { g["files"][0]["path"] = "sub/../Av.unitypackage"; }},
      {"path holds a NUL", [](Value& g) { g["files"][0]["path"] = std::string("Av.unitypackage\0x", 17); }},
      {"bytes above 2^40", [](Value& g) { g["files"][0]["bytes"] = 1099511627777ULL; }},
      {"negative time", [](Value& g) { g["files"][0]["modifiedMs"] = -1; }},
      {"fractional bytes", [](Value& g) { g["files"][0]["bytes"] = 6.0; }},
      {"file with a fourth key", [](Value& g) { g["files"][0]["x"] = 1; }},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(with_group(c.edit, &reason), invalid) << c.label;
    EXPECT_FALSE(reason.empty()) << c.label << ": every refusal says why";
  }
  // A root that is gone (moved since the front end listed it) is stale
  // input, as a file that is gone is; so is a root that is now a file.
  std::string reason;
  EXPECT_EQ(with_group([&](Value& g) { g["root"] = (sources / "none").string(); }, &reason), "kiv.migration.stale");
  EXPECT_EQ(reason, "\"groups[0].root\" " + (sources / "none").string() + " does not exist");
  EXPECT_EQ(with_group([&](Value& g) { g["root"] = (group / "Av.unitypackage").string(); }, &reason),
            "kiv.migration.stale");
  EXPECT_EQ(reason, "\"groups[0].root\" " + (group / "Av.unitypackage").string() + " is not a folder");
  EXPECT_EQ(with_group([&](Value& g) { g["root"] = data_root.parent_path().string(); }, &reason), invalid);
  EXPECT_NE(reason.find(" holds the data root "), std::string::npos) << reason;
  // 2^40 bytes pass the limit and meet the file system's answer.
  EXPECT_EQ(with_group([](Value& g) { g["files"][0]["bytes"] = 1099511627776ULL; }), "kiv.migration.stale");

  // Two identical groups break both the name rule and the overlap rule, and the name is answered
  // first. Renaming one leaves just the shared files, and the code changes to overlap.
  Value twice = good_group();
  Value other = good_group();
  other["name"] = "Again";
  EXPECT_EQ(code(import(Value::array({twice, twice}))), invalid);  // the same name twice
  EXPECT_EQ(code(import(Value::array({twice, other}))), "kiv.migration.overlap");
  // A file listed twice inside one group is an overlap too; no second group is needed.
  twice["files"].push_back(twice["files"][0]);
  EXPECT_EQ(code(import(Value::array({twice}))), "kiv.migration.overlap");
}

// A root that overlaps the data root (the warehouse root) is refused with a
// reason that says which holds which.
TEST_F(MigrationGroupsTest, ARootOverlappingTheDataRootSaysWhichHoldsWhich) {
  fs::create_directories(root / "inside");
  const std::string data_root = " the data root " + root.string();
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {root, "\"groups[0].root\" " + root.string() + " is" + data_root},
      {root.parent_path(), "\"groups[0].root\" " + root.parent_path().string() + " holds" + data_root},
      {root / "inside", "\"groups[0].root\" " + (root / "inside").string() + " lies inside" + data_root},
  };
  for (const auto& [folder, reason] : cases) {
    Value g = good_group();
    // The entries still name the files of the good group. A missing file would answer stale, so
    // the invalidParams code also shows that the root is judged before the files.
    g["root"] = folder.string();
    const Value refused = import(Value::array({g}));
    EXPECT_EQ(code(refused), "kiv.migration.invalidParams");
    EXPECT_EQ(refused["error"]["params"]["reason"], reason) << refused.dump();
  }
}

TEST_F(MigrationGroupsTest, StaleFilesAndLinksAnywhereOnTheWay) {
  // The copies have the same contents, and so the same sizes, as the files they stand in for; size
  // alone cannot give a link away.
  const fs::path outside = sources / "outside";
  ts::write_text(outside / "Hair.unitypackage", "hair");
  ts::write_text(outside / "Av.unitypackage", "avatar");
  struct Case {
    const char* label;
    std::function<void()> spoil;
    bool link = false;  // made only where this system makes links
  };
  const std::vector<Case> cases = {
      {"removed", [&] { fs::remove(group / "Av.unitypackage"); }},
      {"grown by a byte", [&] { ts::write_text(group / "Av.unitypackage", "avatar!"); }},
      {"time one millisecond off",
       [&] {
         // One millisecond is the smallest change an entry can show, since its time holds whole
         // milliseconds.
         const auto path = group / "Av.unitypackage";
         fs::last_write_time(path, fs::last_write_time(path) + std::chrono::milliseconds(1));
       }},
      {"a folder in its place",
       [&] {
         fs::remove(group / "Av.unitypackage");
         fs::create_directories(group / "Av.unitypackage");
       }},
      {"a link in its place",
       [&] {
         fs::remove(group / "Av.unitypackage");
         ASSERT_TRUE(ts::make_symlink(outside / "Av.unitypackage", group / "Av.unitypackage"));
       },
       true},
      // A folder on the way replaced by a link to a copy with the same
      // size and time: only the folder check sees it.
      {"a link on the way",
       [&] {
         // The time is copied while the original is still there; after the removal below there
         // would be nothing to read it from.
         fs::last_write_time(outside / "Hair.unitypackage", fs::last_write_time(group / "sub" / "Hair.unitypackage"));
         fs::remove_all(group / "sub");
         ASSERT_TRUE(ts::make_symlink(outside, group / "sub"));
       },
       true},
  };
  for (const Case& c : cases) {
    if (c.link && !ts::can_make_symlinks()) continue;
    // Each case spoils the folder, so it is rebuilt for the next. remove_all deletes a link and
    // not what it points to, so `outside` survives the link cases.
    fs::remove_all(group);
    ts::write_text(group / "Av.unitypackage", "avatar");
    ts::write_text(group / "sub" / "Hair.unitypackage", "hair");
    // Listed before spoil() runs, so the entries describe the files as they were.
    const Value g = good_group();
    c.spoil();
    const Value answer = import(Value::array({g}), "");  // no command id: the files are checked first
    EXPECT_EQ(code(answer), "kiv.migration.stale") << c.label;
    EXPECT_EQ(answer["error"]["messageKey"], "errors.migration.stale") << c.label;
  }
}

TEST_F(MigrationGroupsTest, FileCountAutoGenerateAndCommandId) {
  const fs::path big = sources / "Big";
  fs::create_directories(big);
  Value files = Value::array();
  // 200 files a folder: under Wine each new name costs a scan of its folder
  // (names match without regard to case), so one folder of 20,000 files
  // would take a minute to fill.
  for (int i = 0; i < 20000; ++i) {
    // File 399 becomes "d1/f399.unitypackage"; the 20,000 files fill the folders d0 to d99.
    const std::string name = "d" + std::to_string(i / 200) + "/f" + std::to_string(i) + ".unitypackage";
    ts::write_text(big / name, "");
    files.push_back(file_entry(big, name));
  }
  // 20,000 files pass the count: "autoGenerate" true without a generator is the next answer.
  Value all = group_of("Big", big, files);
  EXPECT_EQ(code(import(Value::array({all}), "cmd", true)), "kiv.warehouse.unavailable");
  Value extra = good_group();
  // Cut to one file, which brings the request to 20,001. Neither group is over the limit alone, so
  // the count has to run over all groups together.
  extra["files"] = Value::array({extra["files"][0]});
  EXPECT_EQ(code(import(Value::array({all, extra}), "cmd", true)), "kiv.migration.invalidParams");

  EXPECT_EQ(code(import(Value::array({good_group()}), "cmd", "yes")), "kiv.migration.invalidParams");
  // call() leaves an empty command id out of the payload, so this is a command without one.
  EXPECT_EQ(code(import(Value::array({good_group()}), "")), "kiv.migration.invalidParams");
  // With a generator in place, "autoGenerate" true is accepted. The task is not awaited here; the
  // fixture's destructor waits for it before the folders go away.
  service->vpm_generation = generator;
  const Value generate = import(Value::array({good_group()}), "cmd-gen", true);
  ASSERT_TRUE(generate["ok"]) << generate.dump();
}

// Backslashes turn into slashes and every trailing separator is dropped, the two at the end of the
// first path included. A lone "/" is nothing but a trailing separator and becomes the empty
// string.
TEST(MigrationPaths, ComparisonForm) {
  EXPECT_EQ(kiv::provider_host::normalize_path_to_forward_slashes("C:\\a\\b\\\\"), "C:/a/b");
  EXPECT_EQ(kiv::provider_host::normalize_path_to_forward_slashes("/srv/data/"), "/srv/data");
  EXPECT_EQ(kiv::provider_host::normalize_path_to_forward_slashes("/"), "");
}

}  // namespace migration_groups_route_test
