// Kill-point tests in SQLite's manner: the built provider is stopped by
// SIGKILL at chosen system calls of a write (tests/helpers/
// kill_point_preload.cpp, preloaded into it), then started again, and the
// stores and the files under their final names are checked. Covered: the
// warehouse copy ("warehouse.import"), a library import whose zip is
// expanded, an import cut by a forced stop, a plan approval and a package apply, the emptying of a replaced
// library's log; then the same provider on a
// full disk (a small tmpfs where this machine lets the test mount one, and
// write failures of the preloaded library otherwise).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/doomed_provider.hpp"
#include "e2e/library_machine.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/serving_provider.hpp"
#include "e2e/warehouse_rows.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "support/build_paths.hpp"
#include "support/raw_zip_writer.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "zov-store/library_db_fixture.hpp"
#include "zov-store/warehouse_items.hpp"
#include "zov-store/zov_store_opener.hpp"

namespace kill_points_e2e_test {

namespace fs = std::filesystem;
namespace ts = kiv::test_support;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::files_without_rows;
using kiv::test::Subprocess;

using kiv::test::DoomedProvider;
using kiv::test::kill_points_unavailable;
using kiv::test::with_point;

// Polls `condition` (the start-up sweep runs beside the frame loop).
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

// Every path below `root` whose file name begins with `prefix`.
std::vector<fs::path> named_like(const fs::path& root, const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  return found;
}

std::string command(const Value& params, const std::string& command_id) {
  return R"(,"kind":"command","commandId":")" + command_id + R"(","params":)" + kiv::json::write_compact(params);
}

// The stored task after a restart: "state|code" ("code" empty without error).
std::string task_outcome(EnvironmentProvider& provider, const std::string& task_id) {
  const Value task = provider.answer("t-" + task_id, "task.get", R"(,"params":{"taskId":")" + task_id + "\"}");
  std::string code;
  if (task.contains("error") && task["error"].is_object()) code = task["error"].value("code", "");
  return task.value("state", "<none>") + "|" + code;
}

// A data root with an empty library database and a folder of sources.
struct LibraryMachine {
  ts::TempDir dir;
  fs::path data_root = dir.path() / "data";
  fs::path sources = dir.path() / "sources";

  LibraryMachine() {
    fs::create_directories(data_root);
    fs::create_directories(sources);
    kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                               kiv::zov_store::library_db_fixture::Flavour::Typed);
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root, "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming", "PATH=/usr/bin:/bin",
            "KIV_DATA_ROOT=" + data_root.string()};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }
};

// 3 MiB and a little: the copy takes several writes.
std::string package_bytes() {
  std::string bytes(3 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

// "warehouse.import" copies each file through a temporary name: killed at
// any step, nothing partial stands under the final name; after the restart
// the task is closed as interrupted and the temporary file is gone.
TEST(KillPoints, WarehouseCopyLeavesNoPartialFileUnderItsFinalName) {
  KIV_REQUIRE_KILL_POINTS();
  const std::string bytes = package_bytes();
  for (const std::string point : {"torn-write:.kiv-import-:2", "fsync:.kiv-import-:1", "rename:.kiv-import-:1",
                                  "renamed:.kiv-import-:1"}) {
    SCOPED_TRACE(point);
    LibraryMachine machine;
    ts::write_text(machine.sources / "Booth" / "Avatar.unitypackage", bytes);
    std::string task_id;
    {
      DoomedProvider doomed(machine.tasks(), machine.environment(), point);
      doomed.send("w", "warehouse.import",
                  R"(,"kind":"command","params":{"sourceFolders":[")" + (machine.sources / "Booth").string() + "\"]}");
      const Value receipt = doomed.response("w");
      ASSERT_EQ(receipt["ok"], true) << receipt.dump();
      task_id = receipt["value"]["taskId"].get<std::string>();
      ASSERT_TRUE(doomed.killed());
    }
    for (const fs::path& copy : named_like(machine.data_root, "Avatar.unitypackage")) {
      EXPECT_EQ(ts::read_text(copy), bytes) << copy;
    }
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    EXPECT_EQ(task_outcome(provider, task_id), "failed|kiv.task.interrupted");
    EXPECT_TRUE(eventually([&] {
      return named_like(machine.data_root, ".kiv-import-").empty() &&
             named_like(machine.data_root, "Avatar.unitypackage").empty();
    }));
    provider.finish();
    // Killed after its rename, the copy the library was never told of is
    // gone: its source still holds it.
    EXPECT_TRUE(files_without_rows(machine.data_root).empty());
    EXPECT_EQ(ts::read_text(machine.sources / "Booth" / "Avatar.unitypackage"), bytes);
  }
}

// A forced stop ("continue_shutdown" with "force") while an import's first
// copy has its final name but no row yet: the stop leaves that copy, and
// the next start removes it, as it still holds what its source holds; a
// file the user put in the item's folder stays, and standard error names
// both. Every file left in the folder is then one the library records.
TEST(KillPoints, AForcedStopDuringAnImportLeavesNoFileWithoutARow) {
  KIV_REQUIRE_KILL_POINTS();
  LibraryMachine machine;
  const std::string bytes = package_bytes();
  ts::write_text(machine.sources / "Booth" / "A.unitypackage", bytes);
  ts::write_text(machine.sources / "Booth" / "B.unitypackage", "the second package");
  kiv::test::PausePoint pause(machine.dir.path() / "pause");
  std::string task_id;
  {
    EnvironmentProvider provider(machine.tasks(), pause.environment(machine.environment(), "renamed:.kiv-import-:1"));
    const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "Booth").string()}}};
    const Value receipt = provider.call("i", "library.importFolders", command(params, "cmd-1"));
    ASSERT_EQ(receipt["ok"], true) << receipt.dump();
    task_id = receipt["value"]["taskId"].get<std::string>();
    ASSERT_TRUE(pause.wait_paused()) << "the import never gave its first copy its name";
    ASSERT_TRUE(provider.write_line(
        R"({"frameVersion":"0.1","frameId":"f1","kind":"continue_shutdown","payload":{"decision":"force","userDecisionId":"u-1"}})"));
    const auto [frame_id, forced] = provider.next_response();
    EXPECT_EQ(forced["outcome"], "forced") << forced.dump();
    const auto status = provider.wait();
    ASSERT_TRUE(status) << "the provider did not end after the forced stop";
  }
  const std::vector<fs::path> cut = files_without_rows(machine.data_root);
  ASSERT_EQ(cut.size(), 1u) << "the stop left no copy without a row";
  ASSERT_EQ(cut[0].filename(), "A.unitypackage");
  const fs::path users_file = cut[0].parent_path() / "notes.txt";
  ts::write_text(users_file, "the user's notes");

  EnvironmentProvider next(machine.tasks(), machine.environment());
  EXPECT_EQ(task_outcome(next, task_id), "failed|kiv.task.interrupted");
  EXPECT_TRUE(eventually([&] { return !fs::exists(cut[0]); }));
  next.finish();
  EXPECT_EQ(files_without_rows(machine.data_root), std::vector<fs::path>{users_file});
  EXPECT_EQ(ts::read_text(users_file), "the user's notes");
  EXPECT_EQ(ts::read_text(machine.sources / "Booth" / "A.unitypackage"), bytes);
  const std::string said = next.stderr_text();
  EXPECT_NE(said.find("removed the leftover of interrupted work " + cut[0].string()), std::string::npos) << said;
  EXPECT_NE(said.find("kept a file the library does not record: " + users_file.string()), std::string::npos) << said;
}

// "library.importFolders" with a zip that is expanded: killed while the
// members are written or while the expansion takes its place, the restart
// leaves no ".kiv-expand-" folder and no ".kiv-import-" file behind, and
// the import task is closed as interrupted.
TEST(KillPoints, ImportWithExpansionLeavesNoLeftovers) {
  KIV_REQUIRE_KILL_POINTS();
  ts::RawZipEntry member;
  member.name = "a/Av.unitypackage";
  member.content = package_bytes();
  for (const std::string point : {"torn-write:.kiv-import-:1", "torn-write:.kiv-expand-:2", "renamed:.kiv-expand-:1",
                                  "rename:.kiv-expand-:1"}) {
    SCOPED_TRACE(point);
    LibraryMachine machine;
    ts::write_text(machine.sources / "Booth" / "pack.zip", ts::write_raw_zip({member}));
    std::string task_id;
    {
      DoomedProvider doomed(machine.tasks(), machine.environment(), point);
      const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "Booth").string()}}};
      doomed.send("i", "library.importFolders", command(params, "cmd-1"));
      const Value receipt = doomed.response("i");
      ASSERT_EQ(receipt["ok"], true) << receipt.dump();
      task_id = receipt["value"]["taskId"].get<std::string>();
      ASSERT_TRUE(doomed.killed());
    }
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    EXPECT_EQ(task_outcome(provider, task_id), "failed|kiv.task.interrupted");
    EXPECT_TRUE(eventually([&] {
      return named_like(machine.data_root, ".kiv-expand-").empty() &&
             named_like(machine.data_root, ".kiv-import-").empty();
    })) << named_like(machine.data_root, ".kiv-").size();
    // The same command again is the same task; a new one imports anew.
    const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "Booth").string()}}};
    const Value again = provider.call("i2", "library.importFolders", command(params, "cmd-2"));
    ASSERT_EQ(again["ok"], true) << again.dump();
    const auto events = provider.events_until("task.completed", again["value"]["taskId"].get<std::string>());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["state"], "succeeded") << events.back().dump();
    provider.finish();
  }
}

// The library file of an import's end replaced by another program's (the
// old one moved aside, a backup renamed in) while another program still
// read the old one: once that reader ends, the provider empties the log
// that holds only its import's frames of the old file, and is killed right
// after the log's truncation, before the log's index is reset and its
// connection closed. A restart serves the backup, whole, and the old file
// opens whole too (without the import, whose frames were only in the log).
TEST(KillPoints, AKillRightAfterAReplacedLibrarysLogIsEmptiedLeavesBothFilesWhole) {
  KIV_REQUIRE_KILL_POINTS();
  namespace fixture = kiv::zov_store::library_db_fixture;
  LibraryMachine machine;
  const fs::path library = machine.data_root / "library.sqlite3";
  const fs::path backup = machine.data_root / "library.new";
  fixture::create_library_database(backup, fixture::Flavour::Typed);
  {
    auto raw = fixture::raw_connection(backup);
    ASSERT_TRUE(raw.execute("INSERT INTO warehouse_items VALUES ('whi-restored','Restored','Restored',"
                            "'imported_material','2026-01-01T00:00:00.000Z',NULL)"));
  }
  ts::write_text(machine.sources / "Pack" / "Part.unitypackage", "a package");
  // Its read began before the import: no checkpoint truncates the log
  // before the provider's emptying does.
  auto reader = fixture::raw_connection(library);
  ASSERT_TRUE(reader.execute("BEGIN"));
  ASSERT_TRUE(reader.execute("SELECT count(*) FROM warehouse_items"));
  {
    DoomedProvider doomed(machine.tasks(), machine.environment(), "truncated:library.sqlite3-wal:1");
    const Value params{{"schemaVersion", "0.1"}, {"sourceFolders", {(machine.sources / "Pack").string()}}};
    doomed.send("i", "library.importFolders", command(params, "cmd-1"));
    const Value receipt = doomed.response("i");
    ASSERT_EQ(receipt["ok"], true) << receipt.dump();
    const std::string task_id = receipt["value"]["taskId"].get<std::string>();
    std::string state;
    for (int poll = 0; poll < 1000 && state != "succeeded" && state != "failed"; ++poll) {
      const std::string id = "t" + std::to_string(poll);
      doomed.send(id, "task.get", R"(,"params":{"taskId":")" + task_id + R"("})");
      state = doomed.response(id)["value"].value("state", "");
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(state, "succeeded");
    fs::rename(library, machine.data_root / "library.old");
    fs::rename(backup, library);
    ASSERT_TRUE(reader.execute("COMMIT"));
    reader = fixture::raw_connection(":memory:");
    ASSERT_TRUE(doomed.killed());
  }
  EXPECT_EQ(fs::file_size(machine.data_root / "library.sqlite3-wal"), 0u);

  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value listed = provider.call("l", "warehouse.listEntries", R"(,"params":{})");
  EXPECT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["value"]["result"]["entries"].size(), 1u) << listed.dump();
  EXPECT_NE(listed.dump().find("whi-restored"), std::string::npos) << listed.dump();
  provider.finish();
  for (const auto& [file, items] : {std::pair{library, "whi-restored"}, std::pair{machine.data_root / "library.old", ""}}) {
    SCOPED_TRACE(file.string());
    auto raw = fixture::raw_connection(file);
    auto check = raw.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step().value_or(false));
    EXPECT_EQ(check->column_text(0).value_or(""), "ok");
    auto rows = raw.prepare("SELECT ifnull(group_concat(warehouse_item_id, ','), '') FROM warehouse_items");
    ASSERT_TRUE(rows && rows->step().value_or(false));
    EXPECT_EQ(rows->column_text(0).value_or("?"), items);
  }
}

Value draft_plan() {
  Value plan = kiv::json::parse(R"({"schemaVersion":"0.3","planId":"p1","recipeId":"r1","title":"T",)"
                                R"("jobs":[],"status":"draft"})")
                   .value();
  plan["planHash"] = kiv::orchestrator::compute_plan_hash(plan);
  return plan;
}

// A plan approval killed while its record is written leaves the plan as it
// was or approved, never torn, and the next "plan.approve" succeeds (the
// killed write's temporary file is no obstacle).
TEST(KillPoints, PlanApprovalSucceedsAfterAKilledWrite) {
  KIV_REQUIRE_KILL_POINTS();
  for (const std::string point : {"torn-write:.p1.tmp:1", "fsync:.p1.tmp:1", "rename:.p1.tmp:1"}) {
    SCOPED_TRACE(point);
    LibraryMachine machine;
    const fs::path plans = machine.data_root / "production-records" / "plans";
    ASSERT_TRUE(kiv::orchestrator::publish_approved_plan(kiv::orchestrator::ApprovedPlanStore(plans), "p1",
                                                         draft_plan()));
    {
      DoomedProvider doomed(machine.tasks(), machine.environment(), point);
      doomed.send("a", "plan.approve", R"(,"params":{"planId":"p1"})");
      ASSERT_TRUE(doomed.killed());
    }
    auto stored = kiv::json::parse(ts::read_text(plans / "p1.json"));
    ASSERT_TRUE(stored) << ts::read_text(plans / "p1.json");
    EXPECT_EQ((*stored)["status"], "draft");
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const Value approved = provider.call("a", "plan.approve", R"(,"params":{"planId":"p1"})");
    EXPECT_EQ(approved["value"]["planStatus"], "approved") << approved.dump();
    EXPECT_FALSE(fs::exists(plans / ".p1.tmp"));
    provider.finish();
  }
}

// A package apply killed part-way: after the restart the project's VPM
// manifest names exactly the package folders that are there, and no staging
// folder is left. Two local packages are installed, so that the kill can
// fall between them.
struct PackageMachine {
  ts::TempDir dir;
  fs::path local = dir.path() / "local";
  fs::path project = dir.path() / "home" / "Projects" / "Avatar";
  fs::path packages_home = dir.path() / "home" / "Packages";

  PackageMachine() {
    ts::write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    ts::write_text(project / "Packages" / "manifest.json", "{\"dependencies\":{}}\n");
    ts::write_text(project / "Packages" / "vpm-manifest.json", "{\"dependencies\":{},\"locked\":{}}\n");
    Value folders = Value::array();
    for (const char* id : {"com.example.a", "com.example.b"}) {
      const fs::path folder = packages_home / id;
      ts::write_text(folder / "package.json", std::string(R"({"name":")") + id + R"(","version":"1.0.0"})");
      ts::write_text(folder / "Runtime" / "Thing.cs", std::string("// ") + id + "\n");
      folders.push_back(folder.string());
    }
    const Value settings{{"userProjects", {project.string()}}, {"userRepos", Value::array()},
                         {"userPackageFolders", folders}};
    ts::write_text(local / "VRChatCreatorCompanion" / "settings.json", settings.dump());
  }
  std::vector<std::string> environment() const {
    const std::string root = dir.path().string();
    return {"HOME=" + root + "/home", "LOCALAPPDATA=" + local.string(), "APPDATA=" + root + "/roaming",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/data", "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors"};
  }
  fs::path tasks() const { return dir.path() / "tasks.db"; }

  std::string requests() const {
    return R"("packages":[{"packageId":"com.example.a","version":null},{"packageId":"com.example.b","version":null}])";
  }
  // Whether the manifest's locked packages are exactly the package folders.
  bool consistent() const {
    auto manifest = kiv::json::parse(ts::read_text(project / "Packages" / "vpm-manifest.json"));
    if (!manifest) return false;
    for (const char* id : {"com.example.a", "com.example.b"}) {
      if ((*manifest)["locked"].contains(id) != fs::exists(project / "Packages" / id / "package.json")) return false;
    }
    return true;
  }
};

TEST(KillPoints, PackageApplyEndsWithAConsistentManifest) {
  KIV_REQUIRE_KILL_POINTS();
  struct Case {
    std::string point;
    bool installed;  // whether the restart completes the change
  };
  const Case cases[] = {
      {"torn-write:commit.json:1", false},
      {"rename:.kiv-vpm-staging/com.example.a:1", true},
      {"renamed:.kiv-vpm-staging/com.example.a:1", true},
      {"torn-write:vpm-manifest.json.tmp:1", true},
      {"rename:vpm-manifest.json.tmp:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    PackageMachine machine;
    const std::string project = machine.project.string();
    std::string digest;
    {
      EnvironmentProvider provider(machine.tasks(), machine.environment());
      const Value preview = provider.call(
          "p", "packages.previewInstall", R"(,"params":{"projectPath":")" + project + "\"," + machine.requests() + "}");
      ASSERT_EQ(preview["ok"], true) << preview.dump();
      digest = preview["value"]["result"]["digest"].get<std::string>();
      provider.finish();
    }
    {
      DoomedProvider doomed(machine.tasks(), machine.environment(), c.point);
      doomed.send("i", "packages.applyInstall",
                  R"(,"kind":"command","params":{"projectPath":")" + project + "\"," + machine.requests() +
                      R"(,"confirmedDigest":")" + digest + "\"}");
      ASSERT_TRUE(doomed.killed());
    }
    EnvironmentProvider provider(machine.tasks(), machine.environment());
    const fs::path staging = machine.project / "Packages" / ".kiv-vpm-staging";
    EXPECT_TRUE(eventually([&] { return !fs::exists(staging); }));
    EXPECT_TRUE(machine.consistent()) << ts::read_text(machine.project / "Packages" / "vpm-manifest.json");
    EXPECT_EQ(fs::exists(machine.project / "Packages" / "com.example.b" / "Runtime" / "Thing.cs"), c.installed);
    const Value installed =
        provider.call("l", "packages.listInstalled", R"(,"params":{"projectPath":")" + project + "\"}");
    EXPECT_EQ(installed["ok"], true) << installed.dump();
    provider.finish();
  }
}

// --- a full disk -------------------------------------------------------------

// A small tmpfs mounted for the test and unmounted after it.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=8m,mode=0700") == 0) {
      mounted_ = true;
    } else {
      why_ = std::string("mounting a tmpfs is not permitted here: ") + std::strerror(errno);
    }
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  // Fills the disk with a file, until the writes fail.
  void fill(const fs::path& file) const {
    std::ofstream out(file, std::ios::binary);
    const std::string block(64 * 1024, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string why_;
};

// The provider with its task database, data root and library on a full
// disk: every request is answered (with the store's or the family's failure
// where a write was needed), the process never ends, and once space is
// back the same requests succeed.
TEST(FullDisk, EveryRequestIsAnsweredAndThePlanIsApprovedOnceSpaceIsBack) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test mounts a Linux tmpfs";
  ts::TempDir outer;
  SmallDisk disk(outer.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path root = outer.path() / "disk";
  const fs::path data_root = root / "data";
  fs::create_directories(data_root);
  kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                             kiv::zov_store::library_db_fixture::Flavour::Typed);
  const fs::path plans = data_root / "production-records" / "plans";
  ASSERT_TRUE(kiv::orchestrator::publish_approved_plan(kiv::orchestrator::ApprovedPlanStore(plans), "p1",
                                                       draft_plan()));
  // The source lies off the small disk; its copy does not fit.
  const fs::path source = outer.path() / "sources" / "Booth";
  ts::write_text(source / "Avatar.unitypackage", package_bytes());
  const std::vector<std::string> environment = {"HOME=" + outer.path().string(), "PATH=/usr/bin:/bin",
                                                "KIV_DATA_ROOT=" + data_root.string()};
  EnvironmentProvider provider(root / "tasks.db", environment);
  const Value demo = provider.call("d", "task.startDemo", R"(,"commandId":"demo-1")");
  ASSERT_EQ(demo["ok"], true) << demo.dump();

  disk.fill(root / "filler");
  // Each request gets an answer; none ends the process.
  const Value approved = provider.call("a1", "plan.approve", R"(,"params":{"planId":"p1"})");
  EXPECT_EQ(approved["ok"], false) << approved.dump();
  const Value listed = provider.call("l1", "task.list", R"(,"params":{})");
  EXPECT_TRUE(listed.contains("ok")) << listed.dump();
  const Value imported =
      provider.call("w1", "warehouse.import", R"(,"kind":"command","params":{"sourceFolders":[")" + source.string() + "\"]}");
  EXPECT_TRUE(imported.contains("ok")) << imported.dump();
  const Value second_demo = provider.call("d2", "task.startDemo", R"(,"commandId":"demo-2")");
  EXPECT_TRUE(second_demo.contains("ok")) << second_demo.dump();
  EXPECT_FALSE(fs::exists(plans / ".p1.tmp"));
  auto stored = kiv::json::parse(ts::read_text(plans / "p1.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["status"], "draft");

  // Space is back: the same requests succeed, the demo task steps on.
  fs::remove(root / "filler");
  const Value again = provider.call("a2", "plan.approve", R"(,"params":{"planId":"p1"})");
  EXPECT_EQ(again["value"]["planStatus"], "approved") << again.dump();
  const Value after = provider.call("l2", "task.list", R"(,"params":{})");
  EXPECT_EQ(after["ok"], true) << after.dump();
  provider.finish();
  EXPECT_TRUE(named_like(data_root, ".kiv-import-").empty());
}

// An import accepted while the disk is full: its acceptance write fails,
// and from then on the library's runtime refuses every import with its own
// "kiv.task.journal_recovery_required" (unavailable: a restart is the cure),
// not the warehouse's store failure, even once space is back; a new
// process imports.
TEST(FullDisk, ImportsAfterAFailedAcceptanceAnswerThatTheJournalNeedsRecovery) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test mounts a Linux tmpfs";
  ts::TempDir outer;
  SmallDisk disk(outer.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path root = outer.path() / "disk";
  const fs::path data_root = root / "data";
  fs::create_directories(data_root);
  kiv::zov_store::library_db_fixture::create_library_database(data_root / "library.sqlite3",
                                                             kiv::zov_store::library_db_fixture::Flavour::Typed);
  const fs::path source = outer.path() / "sources" / "Booth";
  ts::write_text(source / "Avatar.unitypackage", "a small package");
  const std::vector<std::string> environment = {"HOME=" + outer.path().string(), "PATH=/usr/bin:/bin",
                                                "KIV_DATA_ROOT=" + data_root.string()};
  const std::string import = R"(,"kind":"command","params":{"sourceFolders":[")" + source.string() + "\"]}";
  {
    EnvironmentProvider provider(root / "tasks.db", environment);
    ASSERT_EQ(provider.call("l", "task.list", R"(,"params":{})")["ok"], true) << "started before the disk fills";
    disk.fill(root / "filler");
    const Value failed = provider.call("w1", "warehouse.import", import);
    ASSERT_EQ(failed["ok"], false) << failed.dump();
    for (const char* id : {"w2", "w3"}) {
      if (std::string(id) == "w3") fs::remove(root / "filler");
      const Value refused = provider.call(id, "warehouse.import", import);
      EXPECT_EQ(refused["error"]["code"], "kiv.task.journal_recovery_required") << id << refused.dump();
      EXPECT_EQ(refused["error"]["category"], "unavailable") << id << refused.dump();
    }
    provider.finish();
  }
  EnvironmentProvider provider(root / "tasks.db", environment);
  const Value imported = provider.call("w4", "warehouse.import", import);
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  EXPECT_EQ(provider.ended_task(imported["value"]["taskId"].get<std::string>())["value"]["state"], "succeeded");
  provider.finish();
}

// The acceptance whose write fails on a full disk puts its family's task
// runtime out of service, and is answered as every later one is, with
// "kiv.task.journal_recovery_required": the first answer the front end reads
// says that a restart is the cure, not the family's own store failure. Each
// family in a provider of its own, whose task database alone is on the disk.
TEST(FullDisk, TheFirstRefusedAcceptanceOfEachFamilySaysTheJournalNeedsRecovery) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test mounts a Linux tmpfs";
  ts::TempDir outer;
  SmallDisk disk(outer.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path root = outer.path() / "disk";
  using Request = std::pair<std::string, std::string>;  // method, the frame's members after it

  LibraryMachine imports;
  ts::write_text(imports.sources / "Booth" / "Avatar.unitypackage", "a small package");
  kiv::test::LibraryMachine library;
  PackageMachine packages;
  struct Family {
    std::string name;
    std::vector<std::string> environment;
    // What is asked before the disk fills; the command to send after.
    std::function<Request(EnvironmentProvider&)> prepare;
  };
  const std::vector<Family> families = {
      {"warehouse", imports.environment(),
       [&](EnvironmentProvider&) {
         return Request("warehouse.import", R"(,"kind":"command","params":{"sourceFolders":[")" +
                                                (imports.sources / "Booth").string() + "\"]}");
       }},
      {"library removal", library.environment(),
       [&](EnvironmentProvider& provider) {
         const std::string target = R"("schemaVersion":"0.1","target":{"kind":"product","id":"booth:100"},)"
                                    R"("copyIds":["cpy-a1"])";
         const Value preview =
             provider.call("p", "library.removalPreview", R"(,"kind":"query","params":{)" + target + "}");
         EXPECT_EQ(preview["ok"], true) << preview.dump();
         return Request("library.removeFiles", R"(,"kind":"command","params":{"removalId":"library-removal-1",)" + target +
                                                   R"(,"previewHash":")" + preview["value"].value("previewHash", "") +
                                                   "\"}");
       }},
      {"packages", packages.environment(),
       [&](EnvironmentProvider& provider) {
         const std::string params =
             R"("projectPath":")" + packages.project.string() + "\"," + packages.requests();
         const Value preview = provider.call("p", "packages.previewInstall", R"(,"params":{)" + params + "}");
         EXPECT_EQ(preview["ok"], true) << preview.dump();
         return Request("packages.applyInstall",
                        R"(,"kind":"command","params":{)" + params + R"(,"confirmedDigest":")" +
                            preview["value"]["result"].value("digest", "") + "\"}");
       }},
  };
  for (const Family& family : families) {
    SCOPED_TRACE(family.name);
    EnvironmentProvider provider(root / (family.name + ".db"), family.environment);
    ASSERT_EQ(provider.call("l", "task.list", R"(,"params":{})")["ok"], true) << "started before the disk fills";
    const auto [method, extra] = family.prepare(provider);
    disk.fill(root / "filler");
    const Value refused = provider.call("c", method, extra);
    fs::remove(root / "filler");
    provider.finish();
    ASSERT_TRUE(refused.is_object()) << provider.stderr_text();
    EXPECT_EQ(refused["error"]["code"], "kiv.task.journal_recovery_required") << refused.dump();
    EXPECT_EQ(refused["error"]["category"], "unavailable") << refused.dump();
  }
}

// A start on a full disk after a clean stop (SQLite must make its "-shm"
// file again): the provider either serves or ends with a line that says the
// disk is full, never with a bare "disk I/O error".
TEST(FullDisk, AStartOnAFullDiskServesOrSaysTheDiskIsFull) {
  if (kiv::test::provider_under_wine()) GTEST_SKIP() << "the test mounts a Linux tmpfs";
  ts::TempDir outer;
  SmallDisk disk(outer.path() / "disk");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path database = outer.path() / "disk" / "tasks.db";
  const std::vector<std::string> environment = {"HOME=" + outer.path().string(), "PATH=/usr/bin:/bin"};
  {
    EnvironmentProvider provider(database, environment);
    EXPECT_EQ(provider.call("d", "task.startDemo", R"(,"commandId":"demo-1")")["ok"], true);
    provider.finish();
  }
  disk.fill(outer.path() / "disk" / "filler");
  Subprocess::Options options;
  options.environment = kiv::test::provider_environment(environment);
  Subprocess provider(kiv::test::provider_command({"--database", database.string()}), options);
  ASSERT_TRUE(provider.write(kiv::test::request("l", "task.list", R"(,"params":{})") + "\n"));
  const auto answer = provider.read_line(kiv::test::provider_limit(20s));
  provider.close_stdin();
  const auto status = provider.wait(kiv::test::provider_limit(20s));
  ASSERT_TRUE(status) << "the provider did not end";
  const std::string said = provider.stderr_text();
  if (answer) {
    EXPECT_EQ(status->exit_code, 0) << said;
  } else {
    EXPECT_EQ(status->exit_code, 1);
    EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
  }
}

// Without a mountable disk the same road through write failures: the plan's
// record cannot be written, the approval is refused, the provider serves
// on, and a provider without the failure approves.
TEST(FullDisk, AFailedRecordWriteRefusesTheApprovalAndLeavesNothing) {
  KIV_REQUIRE_KILL_POINTS();
  LibraryMachine machine;
  const fs::path plans = machine.data_root / "production-records" / "plans";
  ASSERT_TRUE(kiv::orchestrator::publish_approved_plan(kiv::orchestrator::ApprovedPlanStore(plans), "p1",
                                                       draft_plan()));
  {
    EnvironmentProvider provider(machine.tasks(), with_point(machine.environment(), "KIV_FAIL_POINT", "write:.p1.tmp:28"));
    const Value refused = provider.call("a1", "plan.approve", R"(,"params":{"planId":"p1"})");
    EXPECT_EQ(refused["error"]["code"], "kiv.plan.store_failed") << refused.dump();
    EXPECT_FALSE(fs::exists(plans / ".p1.tmp"));
    const Value again = provider.call("a2", "plan.approve", R"(,"params":{"planId":"p1"})");
    EXPECT_EQ(again["error"]["code"], "kiv.plan.store_failed") << again.dump();
    provider.finish();
  }
  EnvironmentProvider provider(machine.tasks(), machine.environment());
  const Value approved = provider.call("a3", "plan.approve", R"(,"params":{"planId":"p1"})");
  EXPECT_EQ(approved["value"]["planStatus"], "approved") << approved.dump();
  provider.finish();
}

}  // namespace kill_points_e2e_test
