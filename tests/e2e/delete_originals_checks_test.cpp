// "warehouse.deleteOriginals" and the removal's own deletion through the
// built provider, with the world changing between a check and its act: a
// row of another item that names an original, the generated copy removed
// while the originals go, a folder on the way replaced by a link or moved
// aside, an item folder that is a link, an original that is not (or no
// longer) the recorded file, two runs for one item at once. The provider is
// held at a chosen step by the test's preloaded library
// (tests/helpers/kill_point_preload.cpp: KIV_PAUSE_POINT), which stops only
// the thread that makes that call.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/hash.hpp"
#include "common/json.hpp"
#include "e2e/pause_point.hpp"
#include "e2e/planted_library.hpp"
#include "e2e/serving_provider.hpp"
#include "support/build_paths.hpp"
#include "support/temp_dir.hpp"
#include "support/under_wine.hpp"

namespace delete_originals_checks_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
using kiv::test::PlantedLibrary;
using kiv::test::entry_removal;

#define KIV_REQUIRE_PAUSE_POINTS()                     \
  do {                                                 \
    const std::string why = kiv::test::pause_unavailable(); \
    if (!why.empty()) GTEST_SKIP() << why;             \
  } while (false)

// An item in "generate_vpm" mode with two originals, each in a folder of its
// own, and its generated archive; the originals' folders are "A" and "Mid".
struct GeneratedItem {
  PlantedLibrary library;
  fs::path folder = library.data_root / "Gen";
  fs::path first;
  fs::path second;
  fs::path archive;
  kiv::test::PausePoint pause{library.dir.path() / "pause"};

  GeneratedItem() {
    auto raw = library.connect();
    library.item(raw, "whi-gen", "Gen", "'generate_vpm'");
    first = library.stored_copy(raw, "cpy-first", "whi-gen", "Gen", "A/first.unitypackage", "first package");
    second = library.stored_copy(raw, "cpy-second", "whi-gen", "Gen", "Mid/second.unitypackage", "second package");
    archive = library.stored_copy(raw, "cpy-gen", "whi-gen", "Gen", "vpm/pkg.zip", "generated archive",
                                  "generated_vpm");
  }

  // The environment with the provider held at `point` ("<step>:<text>:<n>").
  std::vector<std::string> paused_at(const std::string& point) const {
    return pause.environment(library.environment(), point);
  }
  bool wait_paused() const { return pause.wait_paused(); }
  void resume() const { pause.resume(); }

  // A folder outside the data root holding a file of the second original's
  // name, with `content`.
  fs::path outside_folder(const std::string& content) const {
    const fs::path outside = library.dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "second.unitypackage") << content;
    return outside;
  }
  // The second original's folder moved aside and a link to `outside` put in
  // its place.
  void put_link_on_the_way(const fs::path& outside) const {
    fs::rename(folder / "Mid", folder / "Mid-moved");
    fs::create_directory_symlink(outside, folder / "Mid");
  }
};

// Previews and confirms the removal of the item's copy `copy`; answers the
// removal task's id.
std::string remove_copy(EnvironmentProvider& provider, const std::string& copy, const std::string& removal_id) {
  const Value preview = provider.call("p", "library.removalPreview", entry_removal("query", "whi-gen", {copy}));
  EXPECT_EQ(preview["ok"], true) << preview.dump();
  const Value removal = provider.call(
      "r", "library.removeFiles",
      entry_removal("command", "whi-gen", {copy},
                    R"(,"removalId":")" + removal_id + R"(","previewHash":")" +
                        preview["value"]["previewHash"].get<std::string>() + "\""));
  EXPECT_EQ(removal["ok"], true) << removal.dump();
  return removal["value"]["taskId"].get<std::string>();
}

// The completion event of `task_id` and the progress payloads before it.
struct Ended {
  Value completion;
  std::vector<Value> progress;
};

Ended run_to_end(EnvironmentProvider& provider, const std::string& task_id) {
  Ended ended;
  for (const Value& event : provider.events_until("task.completed", task_id, 60s)) {
    if (event["taskId"] != task_id) continue;
    if (event["kind"] == "task.progressed") ended.progress.push_back(event["payload"]);
    if (event["kind"] == "task.completed") ended.completion = event;
  }
  return ended;
}

std::string start_delete(EnvironmentProvider& provider) {
  const Value accepted = provider.call(
      "x", "warehouse.deleteOriginals", R"(,"params":{"warehouseItemId":"whi-gen"})");
  EXPECT_EQ(accepted["ok"], true) << accepted.dump();
  return accepted["value"]["taskId"].get<std::string>();
}

// What a run that stopped says of it, from its error: "reason",
// "keptRelativePaths" and "deletedRelativePaths" (empty when it deleted
// none), the lists read from their JSON texts.
Value stopped_of(const Ended& ended) {
  const Value params = ended.completion["payload"].value("params", Value::object());
  const auto list = [&](const char* key) {
    auto parsed = kiv::json::parse(params.value(key, "[]"));
    return parsed ? *parsed : Value("unreadable");
  };
  return Value{{"reason", params.value("reason", "")},
               {"keptRelativePaths", list("keptRelativePaths")},
               {"deletedRelativePaths", list("deletedRelativePaths")}};
}

// The copy ids the library holds, in order.
std::vector<std::string> copy_ids(const PlantedLibrary& library) {
  auto raw = library.connect();
  auto select = raw.prepare("SELECT copy_id FROM artifact_copies ORDER BY copy_id");
  EXPECT_TRUE(select);
  std::vector<std::string> ids;
  if (!select) return ids;
  while (true) {
    auto row = select->step();
    if (!row || !*row) break;
    ids.push_back(select->column_text(0).value());
  }
  return ids;
}

// (a) Another item's row names the second original's file: the first goes,
// the second stays, and the task fails saying why.
TEST(DeleteOriginalsChecks, AnOriginalAnotherRowNamesIsKept) {
  GeneratedItem item;
  {
    auto raw = item.library.connect();
    item.library.item(raw, "whi-other", "Other");
    PlantedLibrary::copy_row(raw, "cpy-other", "whi-other", "second.unitypackage", item.second,
                             kiv::common::sha256_digest_text("second package"), 14);
  }
  EnvironmentProvider provider(item.library.tasks(), item.library.environment());
  const Ended ended = run_to_end(provider, start_delete(provider));
  EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  EXPECT_EQ(ended.completion["payload"]["code"], "kiv.warehouse.maintenanceIoFailed") << ended.completion.dump();
  const Value stopped = stopped_of(ended);
  EXPECT_EQ(stopped["deletedRelativePaths"], Value::array({"A/first.unitypackage"}));
  EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"Mid/second.unitypackage"})) << stopped.dump();
  EXPECT_NE(stopped["reason"].get<std::string>().find("cpy-other of the item whi-other"), std::string::npos)
      << stopped.dump();
  EXPECT_FALSE(fs::exists(item.first));
  EXPECT_TRUE(fs::exists(item.second));
  provider.finish();
}

// (b) The generated archive is removed ("library.removeFiles") after the
// first original went and before the second: the second stays, and the
// task fails naming what happened, with no kept digest.
TEST(DeleteOriginalsChecks, NoOriginalGoesAfterTheGeneratedCopy) {
  KIV_REQUIRE_PAUSE_POINTS();
  GeneratedItem item;
  // The second original is opened when its turn comes.
  EnvironmentProvider provider(item.library.tasks(), item.paused_at("open-name:second.unitypackage:1"));
  const std::string task = start_delete(provider);
  ASSERT_TRUE(item.wait_paused());
  const std::string removal = remove_copy(provider, "cpy-gen", "library-removal-gen");
  EXPECT_EQ(run_to_end(provider, removal).completion["state"], "succeeded");
  ASSERT_FALSE(fs::exists(item.archive));
  item.resume();
  const Ended ended = run_to_end(provider, task);
  EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  const std::string dump = ended.completion.dump();
  EXPECT_NE(dump.find("kiv.warehouse.generated_artifact_missing"), std::string::npos) << dump;
  EXPECT_NE(dump.find("1 of 2 originals were deleted before, 1 kept"), std::string::npos) << dump;
  EXPECT_EQ(ended.completion["payload"]["params"]["deletedCount"], 1) << dump;
  EXPECT_EQ(ended.completion["payload"]["params"]["deletedRelativePaths"], R"(["A/first.unitypackage"])") << dump;
  EXPECT_EQ(dump.find("keptGeneratedSha256"), std::string::npos) << dump;
  EXPECT_EQ(stopped_of(ended)["keptRelativePaths"], Value::array({"Mid/second.unitypackage"}));
  EXPECT_FALSE(fs::exists(item.first));
  EXPECT_TRUE(fs::exists(item.second));
  provider.finish();
}

// (c) The second original's folder is replaced by a link during the run,
// after the first original was hashed: to a folder outside the data root,
// or to another folder of the item holding a file of the same name and
// bytes. Nothing is deleted through the link, and the original keeps its
// row.
TEST(DeleteOriginalsChecks, AFolderReplacedByALinkIsNotFollowed) {
  KIV_REQUIRE_PAUSE_POINTS();
  struct Case {
    const char* label;
    bool inside_the_item;
  };
  for (const Case& c : {Case{"to a folder outside the data root", false}, Case{"to another folder of the item", true}}) {
    SCOPED_TRACE(c.label);
    GeneratedItem item;
    fs::path target = item.outside_folder("second package");
    if (c.inside_the_item) {
      target = item.folder / "Other";
      fs::create_directories(target);
      std::ofstream(target / "second.unitypackage", std::ios::binary) << "second package";
    }
    // The generated archive is opened once to be proven, then again for the
    // last look before the first original is deleted.
    EnvironmentProvider provider(item.library.tasks(), item.paused_at("open:pkg.zip:2"));
    const std::string task = start_delete(provider);
    ASSERT_TRUE(item.wait_paused());
    item.put_link_on_the_way(target);
    item.resume();
    const Ended ended = run_to_end(provider, task);
    EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
    const Value stopped = stopped_of(ended);
    EXPECT_EQ(stopped["deletedRelativePaths"], Value::array({"A/first.unitypackage"}));
    EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"Mid/second.unitypackage"})) << stopped.dump();
    EXPECT_EQ(stopped["reason"], item.second.string() + " cannot be reached inside the item's folder: " +
                                     (item.folder / "Mid").string() + " is a link")
        << stopped.dump();
    EXPECT_TRUE(fs::exists(target / "second.unitypackage"));
    EXPECT_TRUE(fs::exists(item.folder / "Mid-moved" / "second.unitypackage"));
    EXPECT_EQ(copy_ids(item.library), (std::vector<std::string>{"cpy-gen", "cpy-second"}));
    provider.finish();
  }
}

// An original's folder moved aside during the run (after the first
// original was hashed) and back once the task ended: the original was
// never gone, so its row stays, and the task says why it kept it.
TEST(DeleteOriginalsChecks, AnOriginalWhoseFolderWasAwayKeepsItsRow) {
  KIV_REQUIRE_PAUSE_POINTS();
  GeneratedItem item;
  EnvironmentProvider provider(item.library.tasks(), item.paused_at("open:pkg.zip:2"));
  const std::string task = start_delete(provider);
  ASSERT_TRUE(item.wait_paused());
  fs::rename(item.folder / "Mid", item.folder / "Mid-aside");
  item.resume();
  const Ended ended = run_to_end(provider, task);
  fs::rename(item.folder / "Mid-aside", item.folder / "Mid");
  EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  const Value stopped = stopped_of(ended);
  EXPECT_EQ(stopped["deletedRelativePaths"], Value::array({"A/first.unitypackage"}));
  EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"Mid/second.unitypackage"})) << stopped.dump();
  EXPECT_EQ(stopped["reason"], item.second.string() + " cannot be reached inside the item's folder: the folder " +
                                   (item.folder / "Mid").string() + " is missing")
      << stopped.dump();
  EXPECT_EQ(kiv::test_support::read_text(item.second), "second package");
  EXPECT_EQ(copy_ids(item.library), (std::vector<std::string>{"cpy-gen", "cpy-second"}));
  provider.finish();
}

// The item's folder is a link to a copy of it outside the data root: the
// task deletes nothing and its failure says why.
TEST(DeleteOriginalsChecks, AnItemFolderThatIsALinkFailsWithItsReason) {
  GeneratedItem item;
  const fs::path copy = item.library.dir.path() / "Gen-copy";
  fs::rename(item.folder, copy);
  fs::create_directory_symlink(copy, item.folder);
  const std::vector<std::string> rows = copy_ids(item.library);
  EnvironmentProvider provider(item.library.tasks(), item.library.environment());
  const Ended ended = run_to_end(provider, start_delete(provider));
  ASSERT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  const Value& error = ended.completion["payload"];
  EXPECT_EQ(error["code"], "kiv.warehouse.maintenanceIoFailed") << error.dump();
  EXPECT_EQ(error.value("params", Value::object()).value("reason", ""), "the item folder " + item.folder.string() +
                                           " cannot be reached inside the warehouse root: " + item.folder.string() +
                                           " is a link")
      << error.dump();
  EXPECT_EQ(kiv::test_support::read_text(copy / "A" / "first.unitypackage"), "first package");
  EXPECT_EQ(kiv::test_support::read_text(copy / "Mid" / "second.unitypackage"), "second package");
  EXPECT_EQ(copy_ids(item.library), rows);
  provider.finish();
}

// The removal's own deletion: the file's folder replaced by a link while the
// removal is on its way to it; the file outside stays, and the planned file
// reads "outside_managed_root": the link leads out of the data root.
TEST(DeleteOriginalsChecks, TheRemovalFollowsNoLinkPutOnTheWay) {
  KIV_REQUIRE_PAUSE_POINTS();
  GeneratedItem item;
  const fs::path outside = item.outside_folder("second package");
  EnvironmentProvider provider(item.library.tasks(), item.paused_at("open-name:Mid:1"));
  const std::string removal = remove_copy(provider, "cpy-second", "library-removal-second");
  ASSERT_TRUE(item.wait_paused());
  item.put_link_on_the_way(outside);
  item.resume();
  const Ended ended = run_to_end(provider, removal);
  EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  ASSERT_EQ(ended.progress.size(), 1u);
  EXPECT_EQ(ended.progress[0]["errorCode"], "outside_managed_root") << ended.progress[0].dump();
  EXPECT_EQ(ended.progress[0]["reason"], (item.folder / "Mid").string() + " is a link") << ended.progress[0].dump();
  EXPECT_TRUE(fs::exists(outside / "second.unitypackage"));
  EXPECT_TRUE(fs::exists(item.folder / "Mid-moved" / "second.unitypackage"));
  provider.finish();
}

// A file of the user's put in place of the first original (a new file
// moved over it), of the recorded size or five times larger: it is compared
// by content, kept with the reason, and nothing else changes; having
// deleted nothing, the task fails with that reason.
TEST(DeleteOriginalsChecks, AnOriginalThatIsNotTheRecordedFileIsKept) {
  const std::size_t recorded = std::string("first package").size();
  struct Case {
    const char* label;
    std::string content;
    std::string says;
  };
  const Case cases[] = {
      {"of the recorded size", std::string(recorded, 'u'), "it hashes to sha256:"},
      {"five times larger", std::string(5 * recorded, 'u'),
       "it holds " + std::to_string(5 * recorded) + " bytes, the library recorded " + std::to_string(recorded)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GeneratedItem item;
    std::ofstream(item.folder / "A" / "newer", std::ios::binary) << c.content;
    fs::rename(item.folder / "A" / "newer", item.first);
    const std::vector<std::string> rows = copy_ids(item.library);
    EnvironmentProvider provider(item.library.tasks(), item.library.environment());
    const Ended ended = run_to_end(provider, start_delete(provider));
    // It deleted nothing: it fails with the reason.
    EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
    EXPECT_EQ(ended.completion["payload"]["code"], "kiv.warehouse.maintenanceIoFailed") << ended.completion.dump();
    const Value stopped = stopped_of(ended);
    EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"A/first.unitypackage", "Mid/second.unitypackage"}))
        << stopped.dump();
    const std::string reason = stopped["reason"].get<std::string>();
    EXPECT_EQ(ended.completion["payload"]["params"]["reason"], reason) << ended.completion.dump();
    EXPECT_NE(reason.find("the original A/first.unitypackage is not the file the library recorded"), std::string::npos)
        << reason;
    EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    EXPECT_EQ(kiv::test_support::read_text(item.first), c.content);
    EXPECT_EQ(kiv::test_support::read_text(item.second), "second package");
    EXPECT_EQ(kiv::test_support::read_text(item.archive), "generated archive");
    EXPECT_EQ(copy_ids(item.library), rows);
    provider.finish();
  }
}

// The first original written again in place (the same bytes) after it was
// hashed, while the task holds the library for its last look: its change
// time is no longer the one hashed, and it stays; the task, having deleted
// nothing, fails.
TEST(DeleteOriginalsChecks, AnOriginalWrittenAfterItsHashIsKept) {
  KIV_REQUIRE_PAUSE_POINTS();
  GeneratedItem item;
  // The generated archive is opened once to be proven, then again for the
  // last look before the first original is deleted.
  EnvironmentProvider provider(item.library.tasks(), item.paused_at("open:pkg.zip:2"));
  const std::string task = start_delete(provider);
  ASSERT_TRUE(item.wait_paused());
  std::ofstream(item.first, std::ios::binary | std::ios::trunc) << "first package";
  item.resume();
  const Ended ended = run_to_end(provider, task);
  EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
  EXPECT_EQ(ended.completion["payload"]["code"], "kiv.warehouse.maintenanceIoFailed") << ended.completion.dump();
  const Value stopped = stopped_of(ended);
  EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"A/first.unitypackage", "Mid/second.unitypackage"}));
  EXPECT_NE(stopped["reason"].get<std::string>().find(
                "the original A/first.unitypackage was written, moved or replaced after it was hashed"),
            std::string::npos)
      << stopped.dump();
  EXPECT_TRUE(fs::exists(item.first));
  EXPECT_TRUE(fs::exists(item.second));
  provider.finish();
}

// Two runs for each of three items, all started together: each original is
// deleted, and listed as deleted by one run only.
TEST(DeleteOriginalsChecks, TwoRunsForOneItemListEachOriginalOnce) {
  PlantedLibrary library;
  const std::vector<std::string> originals = {"a.unitypackage", "b/b.unitypackage", "c.unitypackage"};
  const std::vector<std::string> items = {"whi-one", "whi-two", "whi-three"};
  {
    auto raw = library.connect();
    for (const std::string& id : items) {
      library.item(raw, id, id, "'generate_vpm'");
      for (const std::string& relative : originals) {
        library.stored_copy(raw, id + "-" + relative, id, id, relative, id + " " + relative);
      }
      library.stored_copy(raw, id + "-gen", id, id, "vpm/pkg.zip", id + " archive", "generated_vpm");
    }
  }
  EnvironmentProvider provider(library.tasks(), library.environment());
  std::vector<std::pair<std::string, std::string>> tasks;  // item, task id
  for (const std::string& id : items) {
    for (int run = 0; run < 2; ++run) {
      const Value accepted = provider.call("x-" + id + std::to_string(run), "warehouse.deleteOriginals",
                                           R"(,"params":{"warehouseItemId":")" + id + "\"}");
      ASSERT_EQ(accepted["ok"], true) << accepted.dump();
      tasks.emplace_back(id, accepted["value"]["taskId"].get<std::string>());
    }
  }
  std::map<std::string, std::vector<std::string>> deleted;  // by item, over both runs
  for (const auto& [id, task] : tasks) {
    const Ended ended = run_to_end(provider, task);
    EXPECT_EQ(ended.completion["state"], "succeeded") << ended.completion.dump();
    const Value& paths = ended.completion["payload"]["deletedRelativePaths"];
    EXPECT_EQ(ended.completion["payload"]["deletedCount"], paths.size());
    for (const Value& path : paths) deleted[id].push_back(path.get<std::string>());
  }
  for (const std::string& id : items) {
    SCOPED_TRACE(id);
    std::vector<std::string> listed = deleted[id];
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, originals);
    for (const std::string& relative : originals) EXPECT_FALSE(fs::exists(library.data_root / id / relative));
    EXPECT_TRUE(fs::exists(library.data_root / id / "vpm" / "pkg.zip"));
  }
  EXPECT_EQ(copy_ids(library), (std::vector<std::string>{"whi-one-gen", "whi-three-gen", "whi-two-gen"}));
  provider.finish();
}

// An original's folder already missing, or already a link, when the task
// starts: the originals before it go, and the task stops at it and fails,
// naming it and why, as it does when that happens during the run; where
// that is the first original, every original is kept.
TEST(DeleteOriginalsChecks, AnOriginalUnreachableAtTheStartStopsTheTaskThere) {
  struct Case {
    const char* label;
    const char* folder;  // the original's folder: "A" (the first) or "Mid" (the second)
    bool link;
  };
  const Case cases[] = {{"the second's folder moved aside", "Mid", false},
                        {"the second's folder a link", "Mid", true},
                        {"the first's folder moved aside", "A", false},
                        {"the first's folder a link", "A", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GeneratedItem item;
    const bool first = std::string(c.folder) == "A";
    const fs::path folder = item.folder / c.folder;
    const fs::path original = first ? item.first : item.second;
    const std::string content = first ? "first package" : "second package";
    fs::rename(folder, item.folder / (std::string(c.folder) + "-moved"));
    if (c.link) {
      const fs::path outside = item.library.dir.path() / "outside";
      fs::create_directories(outside);
      std::ofstream(outside / original.filename(), std::ios::binary) << content;
      fs::create_directory_symlink(outside, folder);
    }
    const std::vector<std::string> rows = copy_ids(item.library);
    EnvironmentProvider provider(item.library.tasks(), item.library.environment());
    const Ended ended = run_to_end(provider, start_delete(provider));
    const std::string reason = original.string() + " cannot be reached inside the item's folder: " +
                               (c.link ? folder.string() + " is a link" : "the folder " + folder.string() + " is missing");
    const Value stopped = stopped_of(ended);
    EXPECT_EQ(stopped["reason"], reason) << stopped.dump();
    EXPECT_EQ(ended.completion["state"], "failed") << ended.completion.dump();
    EXPECT_EQ(ended.completion["payload"]["code"], "kiv.warehouse.maintenanceIoFailed") << ended.completion.dump();
    const fs::path moved = item.folder / (std::string(c.folder) + "-moved") / original.filename();
    EXPECT_EQ(kiv::test_support::read_text(moved), content);
    if (first) {
      EXPECT_EQ(stopped["deletedRelativePaths"], Value::array());
      EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"A/first.unitypackage", "Mid/second.unitypackage"}));
      EXPECT_EQ(kiv::test_support::read_text(item.second), "second package");
      EXPECT_EQ(copy_ids(item.library), rows);
    } else {
      EXPECT_EQ(stopped["deletedRelativePaths"], Value::array({"A/first.unitypackage"}));
      EXPECT_EQ(stopped["keptRelativePaths"], Value::array({"Mid/second.unitypackage"})) << stopped.dump();
      EXPECT_EQ(copy_ids(item.library), (std::vector<std::string>{"cpy-gen", "cpy-second"}));
    }
    provider.finish();
  }
}

// A user's file named as the provider names a file it sets aside, beside
// an original's name (gone), with other bytes than the library records
// under that name: the start leaves it where and as it is and says so
// without claiming a removal set it aside, and the original reads
// "missing".
TEST(DeleteOriginalsChecks, AUsersLookAlikeOfASetAsideFileStaysWhereAndAsItIs) {
  PlantedLibrary library;
  fs::path original;
  {
    auto raw = library.connect();
    library.item(raw, "whi-look", "whi-look");
    original = library.stored_copy(raw, "cpy-look", "whi-look", "whi-look", "A/first.unitypackage", "first package");
  }
  const fs::path look_alike = original.parent_path() / ".kiv-aside-abcdefghijkl-first.unitypackage";
  kiv::test_support::write_text(look_alike, "the user's own bytes");
  fs::remove(original);
  {
    // The sweep runs beside the frame loop; the stop waits for it.
    EnvironmentProvider provider(library.tasks(), library.environment());
    EXPECT_EQ(provider.call("t", "task.list", R"(,"params":{})")["ok"], true);
    provider.finish();
    const std::string said = provider.stderr_text();
    EXPECT_NE(said.find("left as it is a file named as the provider names a file it sets aside: " +
                        look_alike.string() + " (no unfinished removal planned A/first.unitypackage, and it does "
                        "not hold what the library records for it)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("put back"), std::string::npos) << said;
  }
  EXPECT_EQ(kiv::test_support::read_text(look_alike), "the user's own bytes");
  EXPECT_FALSE(fs::exists(original));
  EnvironmentProvider next(library.tasks(), library.environment());
  const Value preview = next.call("p", "library.removalPreview", entry_removal("query", "whi-look", {"cpy-look"}));
  ASSERT_EQ(preview["ok"], true) << preview.dump();
  EXPECT_EQ(preview["value"]["files"][0]["presence"], "missing") << preview.dump();
  next.finish();
  EXPECT_EQ(kiv::test_support::read_text(look_alike), "the user's own bytes");
}

}  // namespace delete_originals_checks_test
