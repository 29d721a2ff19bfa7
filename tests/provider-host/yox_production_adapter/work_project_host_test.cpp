// The adapter behind the engine's work-project host: the project-open
// guard, snapshots and restore, fingerprints, the bridge work commands with
// the fake Unity program, the prepared-source check, the editor list and the
// slots whose exchanges this build does not carry.
#include "provider-host/yox_production_adapter/production_work_project_host.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider-host/yox_production_adapter/editor_process.hpp"
#include "work_project_fixture.hpp"

namespace work_project_host_test {

namespace fs = std::filesystem;
using kiv::json::Value;
using kiv::test::asset_entries;
using kiv::test_support::read_text;
using kiv::test_support::write_text;
using work_project_fixture::detail_of;
using work_project_fixture::guid;
using work_project_fixture::RecordingStep;
using work_project_fixture::WorkProjectFixture;

// Matched with starts_with below, so a refusal may carry more text after this sentence but has to
// open with it.
constexpr const char* kOpenDetail = "Close this project's Unity Editor, then reinspect before production.";

// A fake Unity run that answers every command with a succeeding result.
void succeed_in_unity(const fs::path& project) {
  // The fingerprint and editor version here are the ones the inspection test expects back, so a
  // pass shows that the host takes them from the command's result data and does not work them out
  // itself.
  Value data = {{"prefabs", Value::array()}, {"projectFingerprint", "fp-2"}, {"editorVersion", "2022.3.22f1"}};
  // One scripted step is enough for several commands: the payload test writes this scenario once
  // and then runs three.
  write_text(project / ".fake-unity/scenario.json",
             Value{{"steps", Value::array({Value{{"result", "echo"}, {"data", data}}})}}.dump());
}

// Reads what the host asked Unity to do from the request files left in the bridge folder. The
// order of a directory listing is unspecified, so callers compare against no more than one
// operation, or clear the folder between commands.
std::vector<std::string> request_operations(const fs::path& project) {
  std::vector<std::string> operations;
  // directory_iterator throws on a missing folder, and a missing folder is a valid answer here: no
  // request was ever written.
  if (!fs::exists(project / ".kiv/bridge")) return operations;
  for (const auto& entry : fs::directory_iterator(project / ".kiv/bridge")) {
    if (entry.path().string().ends_with(".request.json")) {
      operations.push_back(Value::parse(read_text(entry.path()))["operation"].get<std::string>());
    }
  }
  return operations;
}

// Takes one snapshot while the project is free, then holds it and calls seven slots that must
// refuse. The files on disk are checked afterwards, because a slot that refused only after doing
// part of its work would still return the right error.
TEST(WorkProjectHost, GuardedSlotsRefuseWhileUnityHoldsTheProject) {
  WorkProjectFixture f;
  write_text(f.project / "Assets/KIV/Production.unity", "scene");
  write_text(f.project / "Assets/a.txt", "a");
  auto& host = *f.host;
  // Has to come before the hold: it leaves exactly one entry in the snapshots folder, so a protect
  // call that copied first and checked later would show up as a second one.
  ASSERT_TRUE(host.snapshot_work_project(f.line));
  f.hold_project(true);
  RecordingStep step;

  std::vector<std::pair<const char*, kiv::orchestrator::AppErrorV1>> refusals;
  // Generic because the slots return results of different types. A slot that succeeds is recorded
  // with ADD_FAILURE, which does not end the test, so the remaining slots are still tried; the
  // size check below then stops it.
  auto collect = [&](const char* name, const auto& result) {
    if (result) {
      ADD_FAILURE() << name << " ran while the project was held";
      return;
    }
    refusals.emplace_back(name, result.error());
  };
  collect("clear_reserved_asset_folder", host.clear_reserved_asset_folder(f.line));
  collect("fingerprint_work_project", host.fingerprint_work_project(f.project.string(), {}));
  collect("fingerprint_work_project_v1", host.fingerprint_work_project_v1(f.project.string()));
  collect("protect_work_project", host.protect_work_project(f.line));
  // No snapshot has this id. Getting project_open and not restore_failed shows that the guard
  // answers before the id matters.
  collect("restore_work_project_snapshot", host.restore_work_project_snapshot(f.line, "n3-any"));
  // This and the inspection would start Unity if let through. The missing bridge folder checked
  // below shows that neither wrote a request.
  collect("apply_avatar_optimizer_setting", host.apply_avatar_optimizer_setting(f.line, true, step));
  collect("inspect_work_project", host.inspect_work_project(f.line, step));
  ASSERT_EQ(refusals.size(), 7u);
  for (const auto& [name, error] : refusals) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error.code, "kiv.yox_production.project_open");
    EXPECT_TRUE(detail_of(error).starts_with(kOpenDetail)) << detail_of(error);
  }
  // The reserved folder was the target of the clear call, so its scene must still be there.
  EXPECT_TRUE(fs::exists(f.project / "Assets/KIV/Production.unity"));
  EXPECT_FALSE(fs::exists(f.project / ".kiv/fingerprint-cache.json"));
  EXPECT_FALSE(fs::exists(f.project / ".kiv/bridge"));
  std::size_t snapshots = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(f.project / ".kiv/snapshots")) ++snapshots;
  EXPECT_EQ(snapshots, 1u);  // only the one taken before

  EXPECT_TRUE(host.is_project_held_by_unity(f.project.string()));
  // Unlike protect_work_project, which was refused above, this slot has no guard and must work on
  // a held project.
  EXPECT_TRUE(host.snapshot_work_project(f.line)) << "save-and-close snapshots an open project";
  // The option lifts the guard for a single call; the same fingerprint without it was refused
  // above while the project was held.
  kiv::orchestrator::FingerprintOptions skip;
  skip.skip_project_open_guard = true;
  EXPECT_TRUE(host.fingerprint_work_project(f.project.string(), skip));
}

// Walks a snapshot through its life: taken, restored, refused under a bad id, pruned. The last
// part makes the taking itself fail.
TEST(WorkProjectHost, SnapshotsRestoreAndPrune) {
  WorkProjectFixture f;
  auto& host = *f.host;
  write_text(f.project / "Assets/a.txt", "first");
  auto first = host.protect_work_project(f.line);
  auto second = host.snapshot_work_project(f.line);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->starts_with("n3-"));
  // The prefix takes 3 characters, which leaves 36 for the rest of the id.
  EXPECT_EQ(first->size(), 39u);
  // Nothing changed between the two snapshots, so the id cannot depend on the content alone.
  EXPECT_NE(*first, *second);

  write_text(f.project / "Assets/a.txt", "changed");
  ASSERT_TRUE(host.restore_work_project_snapshot(f.line, *first));
  EXPECT_EQ(read_text(f.project / "Assets/a.txt"), "first");

  // A slash, a dot and an empty text are each refused as an identifier. The prune checks below
  // show that an id is also the folder name under .kiv/snapshots, so a path inside it would point
  // elsewhere.
  for (const char* bad : {"n3/../x", "n3.x", ""}) {
    SCOPED_TRACE(bad);
    auto refused = host.restore_work_project_snapshot(f.line, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "kiv.yox_production.restore_failed");
    EXPECT_EQ(detail_of(refused.error()), "invalid identifier");
  }
  // Well formed but not on disk: the code is the same as for a bad identifier, and only the detail
  // can tell the two apart.
  auto unknown = host.restore_work_project_snapshot(f.line, "n3-unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "kiv.yox_production.restore_failed");
  EXPECT_FALSE(detail_of(unknown.error()).empty());
  // The refused restores must leave the restored content in place; one that cleared Assets before
  // finding the snapshot would fail here.
  EXPECT_EQ(read_text(f.project / "Assets/a.txt"), "first");

  // The list names what to keep. With only the second id in it, the first folder goes and the
  // second stays.
  auto kept = host.prune_work_project_snapshots_except(f.line, {*second});
  EXPECT_FALSE(fs::exists(f.project / ".kiv/snapshots" / *first));
  EXPECT_TRUE(fs::exists(f.project / ".kiv/snapshots" / *second));
  EXPECT_FALSE(kept.empty());
  // An empty list protects nothing, so the remaining snapshot is deleted too. Callers must not
  // pass it to mean "leave things as they are".
  host.prune_work_project_snapshots_except(f.line, {});
  EXPECT_FALSE(fs::exists(f.project / ".kiv/snapshots" / *second));

  WorkProjectFixture blocked;
  // A regular file at the folder's path makes creating the folder fail without touching
  // permissions, so the case works the same on each platform.
  write_text(blocked.project / ".kiv/snapshots", "a file where the folder goes");
  auto failed = blocked.host->protect_work_project(blocked.line);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "kiv.yox_production.snapshot_failed");
}

// Compares the two fingerprint forms on one project, then clears the reserved folder twice, first
// when it is absent and then when it is filled.
TEST(WorkProjectHost, FingerprintsAndClearingTheReservedFolder) {
  WorkProjectFixture f;
  auto& host = *f.host;
  write_text(f.project / "Assets/a.txt", "a");
  auto v1 = host.fingerprint_work_project_v1(f.project.string());
  ASSERT_TRUE(v1);
  EXPECT_TRUE(v1->starts_with("sha256:"));
  // Taken again with nothing changed, the value has to be identical, or an untouched project would
  // look modified.
  EXPECT_EQ(host.fingerprint_work_project_v1(f.project.string()).value(), *v1);
  auto current = host.fingerprint_work_project(f.project.string(), {});
  ASSERT_TRUE(current);
  // The two forms give different values for the same files, so a stored v1 value must not be
  // compared with a current one.
  EXPECT_NE(*current, *v1);

  const std::string missing = (f.dir.path() / "missing").string();
  for (const auto& result : {host.fingerprint_work_project(missing, {}), host.fingerprint_work_project_v1(missing)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "kiv.yox_production.project_missing");
    EXPECT_EQ(detail_of(result.error()), "Work project is missing.");
  }

  EXPECT_TRUE(host.clear_reserved_asset_folder(f.line));  // nothing there
  write_text(f.project / "Assets/KIV/Production.unity", "scene");
  // Unity keeps a .meta file beside each asset folder. It has to go together with the folder, or a
  // record of a folder that no longer exists would stay behind.
  write_text(f.project / "Assets/KIV.meta", "m");
  EXPECT_TRUE(host.clear_reserved_asset_folder(f.line));
  EXPECT_FALSE(fs::exists(f.project / "Assets/KIV"));
  EXPECT_FALSE(fs::exists(f.project / "Assets/KIV.meta"));
}

TEST(WorkProjectHost, InspectionPreparesUntilTheWorkSceneExists) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  WorkProjectFixture f;
  succeed_in_unity(f.project);
  RecordingStep step;
  auto prepared = f.host->inspect_work_project(f.line, step);
  ASSERT_TRUE(prepared) << detail_of(prepared.error());
  EXPECT_EQ(prepared->project_fingerprint, "fp-2");
  EXPECT_EQ(prepared->editor_version, "2022.3.22f1");
  EXPECT_TRUE(prepared->result.contains("facts"));
  EXPECT_EQ(request_operations(f.project), (std::vector<std::string>{"yox_prepare"}));

  // Removes the first run's request. Otherwise the next listing could still contain yox_prepare
  // next to the new operation.
  fs::remove_all(f.project / ".kiv/bridge");
  // The presence of this scene file is the only change to the project's assets between the two
  // calls, and it turns the operation from yox_prepare into yox_inspect.
  write_text(f.project / "Assets/KIV/Production.unity", "scene");
  ASSERT_TRUE(f.host->inspect_work_project(f.line, step));
  EXPECT_EQ(request_operations(f.project), (std::vector<std::string>{"yox_inspect"}));
}

// Runs one imported source through three states: its package changed, its package gone, and no
// sources recorded. Only the last may reach Unity.
TEST(WorkProjectHost, AssemblyChecksPreparedSourcesBeforeUnity) {
  WorkProjectFixture f;
  succeed_in_unity(f.project);
  RecordingStep step;
  f.add_package("s1", asset_entries(guid(1), "Assets/a.mat"));
  auto imported = f.import({"s1"});
  ASSERT_TRUE(imported);
  // The line now carries what the import recorded for s1, and assembly compares the present
  // package with that record.
  f.line.sources = *imported;
  kiv::orchestrator::AssemblySelection selection;
  selection.avatar_prefab = "Assets/a.prefab";

  // A package re-downloaded with other content.
  f.add_package("s1", asset_entries(guid(1), "Assets/a.mat", "other"));
  auto drifted = f.host->assemble_avatar(f.line, selection, {}, step);
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error().code, "kiv.yox_production.source_drift");
  EXPECT_EQ(detail_of(drifted.error()), "Item s1 changed after preparation. Prepare the inputs again.");

  // With no inputs left, s1 cannot be found at all. This goes through the onto-base variant, so
  // both ways of assembling are shown to check their sources.
  f.inputs.clear();
  kiv::orchestrator::RecipeApplyTarget base;
  auto missing = f.host->assemble_avatar_onto_base(f.line, selection, base, {}, step);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "kiv.yox_production.source_missing");
  EXPECT_TRUE(request_operations(f.project).empty()) << "Unity never started";

  // The refusals above need no editor, so the requirement stands here and not at the top of the
  // test.
  KIV_REQUIRE_EDITOR_STAND_IN();
  // With no sources recorded there is nothing to compare, so assembly goes ahead even though the
  // inputs are still empty.
  f.line.sources.clear();
  auto assembled = f.host->assemble_avatar(f.line, selection, {}, step);
  ASSERT_TRUE(assembled) << detail_of(assembled.error());
  EXPECT_EQ(request_operations(f.project), (std::vector<std::string>{"yox_assemble"}));
}

TEST(WorkProjectHost, EditorsVerifiedOnceInOrder) {
  // Lends only its temporary folder, since the editor paths must be known before the second
  // fixture is configured. Declared first, it is also destroyed last, so the paths stay valid
  // while that fixture is in use.
  WorkProjectFixture base;
  const fs::path a = base.dir.path() / "editors-a";
  const fs::path b = base.dir.path() / "editors-b";
  // Joined name by name, as the list joins them: native separators on Windows.
  const fs::path c1 = a / "2022.3.22f1c1" / "Editor" / "Unity.exe";
  const fs::path f1 = b / "2022.3.22f1" / "Editor" / "Unity.exe";
  const fs::path old = b / "2021.3.1f1" / "Editor" / "Unity.exe";
  for (const fs::path& exe : {c1, f1, old}) write_text(exe, "exe");
  // The override also lies under root b, so it can be found twice and must be listed once. The
  // third root does not exist and must not make the listing fail.
  WorkProjectFixture f([&](kiv::provider_host::ProductionAdapterServices& s) {
    s.editors_roots = {a, b, base.dir.path() / "absent"};
    s.editor_override = f1;
  });
  f.verifier->versions = {{c1.string(), "2022.3.22f1c1"}, {f1.string(), "2022.3.22f1"}, {old.string(), "2021.3.1f1"}};
  auto editors = f.host->list_production_editors();
  ASSERT_TRUE(editors);
  // Three editors are on disk and the verifier knows a version for each, but the 2021.3.1f1 one is
  // left out. The override comes first, ahead of the editor from root a, although a is the first
  // root.
  ASSERT_EQ(editors->size(), 2u);
  EXPECT_EQ((*editors)[0].path, f1.string());
  EXPECT_EQ((*editors)[1].path, c1.string());
  EXPECT_EQ((*editors)[1].version, "2022.3.22f1c1");

  // The source is a callable built around the host; calling it has to give the same two editors.
  auto known = kiv::provider_host::production_editors_source(f.host)();
  ASSERT_TRUE(known);
  EXPECT_EQ(known->size(), 2u);

  WorkProjectFixture none;
  // No editors is a successful empty list and not an error.
  EXPECT_TRUE(none.host->list_production_editors().value().empty());
  // The file exists on disk, so existence alone does not make an editor acceptable.
  auto refused = none.host->require_verified_production_editor(old.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "kiv.yox_production.editor_unavailable");
}

// Without a library the Recipe lookups answer "not available". The editor
// exchanges are served: a line without an Avatar identity, or a project
// without its run marker, is refused before anything is written.
TEST(WorkProjectHost, SlotsWithoutALibraryAnswerUnavailable) {
  WorkProjectFixture f;
  auto& host = *f.host;
  kiv::orchestrator::TaskContext task;
  EXPECT_EQ(host.open_work_project_for_sdk(f.line, task).error().code, "kiv.yox_production.result_invalid");
  EXPECT_EQ(host.run_upload_exchange(f.line, {}, task, {}).error().code, "kiv.yox_production.result_invalid");
  EXPECT_EQ(host.run_local_test_exchange(f.line, "t", task, {}).error().code, "kiv.yox_production.result_invalid");
  // The close exchange reports its own code, where the three exchanges above share result_invalid.
  EXPECT_EQ(host.run_editor_close_exchange(f.line, task).error().code, "kiv.yox_production.editor_close_failed");
  EXPECT_FALSE(std::filesystem::exists(f.project / ".kiv/bridge"));

  // The lookups return different result types, so only their errors are gathered and then checked
  // in one loop.
  std::vector<kiv::orchestrator::AppErrorV1> errors;
  errors.push_back(host.supply_recipe_materials({}).error());
  errors.push_back(host.plan_recipe_materials({}, {}).error());
  errors.push_back(host.read_catalog_product_availability("1").error());
  errors.push_back(host.find_recipe_material_products({}, {}).error());
  for (const auto& error : errors) {
    EXPECT_EQ(error.code, "kiv.yox_production.operation_unavailable");
    EXPECT_TRUE(detail_of(error).ends_with(" is not available in this build."));
  }

  // Takes away the callback that lists local inputs. The import depends on the same list, so it
  // has to give the same answer as the listing and must not act as if there were no packages.
  WorkProjectFixture unlisted([](kiv::provider_host::ProductionAdapterServices& s) { s.list_local_inputs = {}; });
  EXPECT_EQ(unlisted.host->list_local_package_inputs().error().code, "kiv.yox_production.operation_unavailable");
  EXPECT_EQ(unlisted.host->import_selected_materials(unlisted.line, task).error().code,
            "kiv.yox_production.operation_unavailable");
}

}  // namespace work_project_host_test

namespace work_project_host_test {

// Looks at the plan file that goes with each command, so that a part meant for one command does
// not leak into the others.
TEST(WorkProjectHost, WorkCommandsSendOnlyTheirPayloadParts) {
  KIV_REQUIRE_EDITOR_STAND_IN();
  WorkProjectFixture f;
  RecordingStep step;
  // Returns the plan's keys in file order, then deletes the bridge folder so that the next call
  // sees only the next command's plan. Calling it twice without a command in between would throw
  // on the missing folder.
  auto plan_keys = [&]() {
    std::vector<std::string> keys;
    for (const auto& entry : fs::directory_iterator(f.project / ".kiv/bridge")) {
      if (!entry.path().string().ends_with(".yox-plan.json")) continue;
      const Value plan = Value::parse(read_text(entry.path()));
      for (auto it = plan.begin(); it != plan.end(); ++it) keys.push_back(it.key());
      if (plan.contains("textureChanges")) {
        EXPECT_EQ(plan["textureChanges"], Value::array());
      }
    }
    fs::remove_all(f.project / ".kiv/bridge");
    return keys;
  };
  // Compared as a sequence, so the order of the keys counts as well as their names.
  const std::vector<std::string> bare = {"schemaVersion", "runId", "sources", "selection"};
  succeed_in_unity(f.project);
  ASSERT_TRUE(f.host->bake_turntable(f.line, step));
  EXPECT_EQ(plan_keys(), bare);
  ASSERT_TRUE(f.host->inspect_work_project(f.line, step));
  EXPECT_EQ(plan_keys(), bare);
  // The change list is empty, yet the key must be sent, as an empty array. The command decides
  // whether the key is present, not the amount of data.
  ASSERT_TRUE(f.host->apply_texture_import_settings(f.line, {}, step));
  std::vector<std::string> texture = bare;
  texture.push_back("textureChanges");
  EXPECT_EQ(plan_keys(), texture);
}

// The check compares a packaged file with its copy in the project and must report a difference
// whenever the copy is not a file with exactly the same bytes.
TEST(BridgeHelpers, PackageFileDiffersAndRunDefaults) {
  kiv::test_support::TempDir dir;
  const kiv::unity_bridge::BridgePackageFile file{"Editor/A.cs", "class A {}"};
  const fs::path copy = dir.path() / "Packages/com.tu-m.kiv/Editor/A.cs";
  EXPECT_TRUE(kiv::provider_host::check_bridge_package_file_differs(dir.path(), file)) << "missing";
  // Creates a folder at the path where the file belongs, so something exists there but cannot be
  // read as the file.
  fs::create_directories(copy);
  EXPECT_TRUE(kiv::provider_host::check_bridge_package_file_differs(dir.path(), file)) << "a folder";
  // Works because the folder is empty; fs::remove does not delete a folder with content. The path
  // must be free before a file can be written to it.
  fs::remove(copy);
  // The expected text has 10 bytes and this one 11, so a trailing line break alone counts as a
  // difference.
  write_text(copy, "class A {}\n");
  EXPECT_TRUE(kiv::provider_host::check_bridge_package_file_differs(dir.path(), file)) << "one byte more";
  write_text(copy, "class A {}");
  EXPECT_FALSE(kiv::provider_host::check_bridge_package_file_differs(dir.path(), file));

  const auto options = kiv::provider_host::new_bridge_run_options("/editor/Unity.exe");
  // 1200 seconds are 20 minutes.
  EXPECT_EQ(options.time_limit, std::chrono::seconds(1200));
  EXPECT_FALSE(options.production_entry);
  // The options must come with a runner already set, so a caller can use them without filling one
  // in.
  EXPECT_TRUE(options.process_runner);
  EXPECT_EQ(options.editor_executable, fs::path("/editor/Unity.exe"));
}

}  // namespace work_project_host_test
