// The material intake, the avatar inspection and the release hand-off
// through the shipped binary, with the fake editor as the production Unity
// Editor: a source folder is inspected, a plan requested and confirmed, its
// completion event awaited and its build record read back; an inspection
// run is stored; a finished build is refused its hand-off and taken to the
// Editor choice for an inspection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "e2e/serving_provider.hpp"
#include "orchestrator/plan_stores/record_stores.hpp"
#include "orchestrator/records/build_record_store.hpp"
#include "support/build_paths.hpp"
#include "support/pe_version_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/unitypackage_builder.hpp"

namespace production_routes_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;
namespace orch = kiv::orchestrator;

struct Machine {
  kiv::test_support::TempDir dir;
  fs::path home;  // the folder everything of the machine lies in
  fs::path data_root;
  fs::path project;
  fs::path source;
  std::vector<std::string> environment;

  // `folder`: the machine's folders lie in a folder of this name (UTF-8).
  explicit Machine(const std::string& folder = "")
      : home(folder.empty() ? dir.path() : dir.path() / kiv::common::path_from_utf8(folder)),
        data_root(home / "data"),
        project(home / "Project"),
        source(home / "Source") {
    fs::create_directories(project / "Assets");
    kiv::test_support::write_text(project / "ProjectSettings" / "ProjectVersion.txt",
                                  "m_EditorVersion: 2022.3.22f1\n");
    scenario(R"({"steps":[{"result":"echo"}]})");
    fs::create_directories(source);
    kiv::test::write_unity_package(source / "a.unitypackage",
                                   kiv::test::asset_entries("0123456789abcdef0123456789abcdef", "Assets/Hair/x.txt"));
    environment = kiv::test::machine_folders_environment(dir.path());
    environment.push_back("KIV_DATA_ROOT=" + kiv::common::path_to_utf8(data_root));
    environment.push_back("KIV_PRODUCTION_PROJECT=" + kiv::common::path_to_utf8(project));
    environment.push_back(std::string("KIV_PRODUCTION_EDITOR=") + KIV_FAKE_UNITY);
  }

  void scenario(const std::string& text) {
    kiv::test_support::write_text(project / ".fake-unity" / "scenario.json", text);
  }
};

// Inspects the source, requests and confirms a plan, awaits its completion
// and reads its build record back.
void inspect_plan_confirm_and_read_the_build_record(Machine& m) {
  EnvironmentProvider provider(m.dir.path() / "tasks.db", m.environment);

  Value params = Value::object();
  params["sourceFolder"] = kiv::common::path_to_utf8(m.source);
  params["projectRoot"] = kiv::common::path_to_utf8(m.project);
  params["artifactOutputRoot"] = kiv::common::path_to_utf8(m.home / "out");
  params["projectId"] = "project-1";
  const Value inspected =
      provider.call("i", "production.startInspection", R"(,"commandId":"cmd-insp","params":)" + params.dump());
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  const std::string inspection_id = inspected["value"]["inspectionId"].get<std::string>();
  EXPECT_EQ(inspected["value"]["task"]["state"], "succeeded");

  const Value planned =
      provider.call("p", "production.requestPlan",
                    R"(,"commandId":"cmd-plan","params":{"inspectionId":")" + inspection_id +
                        R"(","mode":"direct_unity_package"})");
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  const std::string plan_id = planned["value"]["planId"].get<std::string>();
  const std::uint64_t revision = planned["value"]["revision"].get<std::uint64_t>();

  const Value plan = provider.call("g", "production.getPlan", R"(,"params":{"planId":")" + plan_id + "\"}");
  ASSERT_EQ(plan["ok"], true) << plan.dump();
  EXPECT_EQ(plan["value"]["plan"]["planId"], plan_id);
  const std::string risk = plan["value"]["plan"]["riskDecisionRequired"] == true ? "continue" : "not_required";

  const Value confirmed =
      provider.call("c", "production.confirmPlan",
                    R"(,"commandId":"cmd-confirm","params":{"planId":")" + plan_id + R"(","riskChoice":")" + risk +
                        R"(","observedRevision":)" + std::to_string(revision) + "}");
  ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
  const std::string task_id = confirmed["value"]["task"]["taskId"].get<std::string>();
  EXPECT_EQ(task_id.rfind("prod-", 0), 0u);

  // The change ends and its completion reaches the front end as an event.
  const Value task = provider.ended_task(task_id);
  const std::string state = task["value"]["state"].get<std::string>();
  ASSERT_TRUE(state == "succeeded" || state == "failed") << task.dump();
  const auto events = provider.events_until("task.completed", task_id, 20s);
  const auto completed = std::find_if(events.begin(), events.end(), [&](const Value& event) {
    return event["kind"] == "task.completed" && event["taskId"] == task_id;
  });
  ASSERT_NE(completed, events.end());
  EXPECT_EQ((*completed)["state"], state);

  // Every attempt past the snapshot leaves a build record, read back in its
  // wire form.
  const std::string record_param = R"(,"params":{"buildRecordId":")";
  const Value records_listing = provider.call("r0", "production.getBuildRecord", record_param + "nothing\"}");
  EXPECT_EQ(records_listing["error"]["code"], "kiv.production.record_not_found") << records_listing.dump();
  std::string record_id;
  for (const auto& entry : fs::directory_iterator(m.data_root / "production-records" / "material-build-records")) {
    if (entry.path().extension() == ".json") record_id = entry.path().stem().string();
  }
  ASSERT_FALSE(record_id.empty());
  const Value record = provider.call("r", "production.getBuildRecord", record_param + record_id + "\"}");
  ASSERT_EQ(record["ok"], true) << record.dump();
  EXPECT_EQ(record["value"]["buildRecord"]["recordId"], record_id);
  EXPECT_EQ(record["value"]["buildRecord"]["planId"], planned["value"]["task"]["result"]["planId"]);
  EXPECT_EQ(record["value"]["buildRecord"]["stages"].size(), 5u);
  provider.finish();
}

TEST(ProductionRoutesEndToEnd, InspectPlanConfirmAndReadTheBuildRecord) {
  Machine m;
  inspect_plan_confirm_and_read_the_build_record(m);
}

// The same with the data root, the project, the source and the output root
// under a folder whose name is not ASCII (a Windows account's name).
TEST(ProductionRoutesEndToEnd, TheSameUnderANonAsciiFolder) {
  Machine m("\xe5\xb1\xb1\xe7\x94\xb0 \xc3\xa9");  // "山田 é" in UTF-8
  inspect_plan_confirm_and_read_the_build_record(m);
}

TEST(ProductionRoutesEndToEnd, InspectionRunAndReleaseForInspection) {
  Machine m;
  EnvironmentProvider provider(m.dir.path() / "tasks.db", m.environment);

  const Value run = provider.call("i", "inspection.requestRun",
                                  R"(,"params":{"avatarRef":{"ref":"avatar-1"},"avatarGlobalObjectId":"g-1"})");
  ASSERT_EQ(run["ok"], true) << run.dump();
  const Value task = provider.ended_task(run["value"]["taskId"].get<std::string>());
  ASSERT_EQ(task["value"]["state"], "succeeded") << task.dump();
  const std::string inspection_id = task["value"]["result"]["inspectionId"].get<std::string>();
  const Value got = provider.call("g", "inspection.get", R"(,"params":{"inspectionId":")" + inspection_id + "\"}");
  ASSERT_EQ(got["ok"], true) << got.dump();
  EXPECT_EQ(got["value"]["inspectionDocument"]["dimensions"].size(), 5u);
  EXPECT_EQ(got["value"]["inspectionDocument"]["bridge"]["editorVersion"], "");
  const Value listed = provider.call("l", "inspection.list", R"(,"params":{"avatarRef":"avatar-1"})");
  EXPECT_EQ(listed["value"]["total"], 1) << listed.dump();

  // A finished build whose record names its project. The state rule holds
  // for the hand-off only; the inspection goes on to the Editor choice, and
  // the fake editor is no Unity Editor the verification can locate.
  Value build = Value::object();
  build["schemaVersion"] = "0.3";
  build["buildId"] = "build-1";
  build["status"] = "failed";
  build["projectId"] = "project-1";
  ASSERT_TRUE(orch::write_plan_build_record(
      orch::PlanBuildRecordStore(m.data_root / "production-records" / "plan-build-records"), "build-1", build));
  const Value blocked = provider.call("h", "release.openForHandoff", R"(,"params":{"buildId":"build-1"})");
  EXPECT_EQ(blocked["error"]["code"], "kiv.release_handoff.record_state_blocked") << blocked.dump();
  EXPECT_EQ(blocked["error"]["params"]["state"], "failed");
  const Value unknown = provider.call("u", "release.openForInspection", R"(,"params":{"buildId":"build-2"})");
  EXPECT_EQ(unknown["error"]["code"], "kiv.release_handoff.build_unknown") << unknown.dump();
  const Value opened = provider.call("o", "release.openForInspection", R"(,"params":{"buildId":"build-1"})");
  EXPECT_EQ(opened["error"]["code"], "kiv.release_handoff.editor_unresolved") << opened.dump();
  provider.finish();
}

TEST(ProductionRoutesEndToEnd, ReleaseForInspectionLaunchesTheConfirmedEditor) {
  Machine m;
  // A generated Editor that the verification locates by its version
  // resource; it is no program this machine can start.
  const fs::path editor = m.dir.path() / "2022.3.22f1" / "Editor" / "Unity.exe";
  kiv::test_support::write_text(editor, kiv::test_support::build_editor_executable("2022.3.22f1", "2022.3.22.0"));
  m.environment.back() = "KIV_PRODUCTION_EDITOR=" + editor.string();
  EnvironmentProvider provider(m.dir.path() / "tasks.db", m.environment);
  Value build = Value::object();
  build["schemaVersion"] = "0.3";
  build["buildId"] = "build-1";
  build["status"] = "succeeded";
  build["projectId"] = "project-1";
  ASSERT_TRUE(orch::write_plan_build_record(
      orch::PlanBuildRecordStore(m.data_root / "production-records" / "plan-build-records"), "build-1", build));

  const Value opened = provider.call("o", "release.openForInspection", R"(,"params":{"buildId":"build-1"})");
  ASSERT_EQ(opened["ok"], true) << opened.dump();
  EXPECT_EQ(opened["value"]["schemaVersion"], "0.2");
  EXPECT_EQ(opened["value"]["operation"], "release.openForInspection");
  EXPECT_EQ(opened["value"]["correlationId"], "corr-o");
  const Value task = provider.ended_task(opened["value"]["taskId"].get<std::string>());
  ASSERT_EQ(task["value"]["state"], "failed") << task.dump();
  EXPECT_EQ(task["value"]["error"]["code"], "kiv.job.handoff_launch_failed");
  EXPECT_EQ(task["value"]["error"]["messageKey"], "errors.releaseHandoff.launchFailed");
  EXPECT_TRUE(task["value"]["error"]["params"].contains("detail"));
  provider.finish();
}

// A material plan into a folder that is not a Unity project yet (it holds
// only the fake editor's scenario) provisions it through the package
// backend: a blank project is made there, inspected by the Editor, and the
// change goes on into it.
TEST(ProductionRoutesEndToEnd, AnEmptyTargetIsProvisionedAsAUnityProject) {
  Machine m;
  const fs::path target = m.dir.path() / "home" / "Projects" / "Target";
  kiv::test_support::write_text(
      target / ".fake-unity" / "scenario.json",
      R"({"steps":[{"result":"echo","data":{"projectFingerprint":"fp-provisioned",)"
      R"("loadedAssetPaths":["Assets/Hair/x.txt"]}}]})");
  EnvironmentProvider provider(m.dir.path() / "tasks.db", m.environment);

  Value params = Value::object();
  params["sourceFolder"] = m.source.string();
  params["projectRoot"] = target.string();
  params["artifactOutputRoot"] = (m.dir.path() / "out").string();
  params["projectId"] = "project-2";
  const Value inspected =
      provider.call("i", "production.startInspection", R"(,"commandId":"cmd-insp","params":)" + params.dump());
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  const Value planned = provider.call(
      "p", "production.requestPlan",
      R"(,"commandId":"cmd-plan","params":{"inspectionId":")" +
          inspected["value"]["inspectionId"].get<std::string>() + R"(","mode":"direct_unity_package"})");
  ASSERT_EQ(planned["ok"], true) << planned.dump();
  const std::string plan_id = planned["value"]["planId"].get<std::string>();
  const Value plan = provider.call("g", "production.getPlan", R"(,"params":{"planId":")" + plan_id + "\"}");
  const std::string risk = plan["value"]["plan"]["riskDecisionRequired"] == true ? "continue" : "not_required";
  const Value confirmed = provider.call(
      "c", "production.confirmPlan",
      R"(,"commandId":"cmd-confirm","params":{"planId":")" + plan_id + R"(","riskChoice":")" + risk +
          R"(","observedRevision":)" + std::to_string(planned["value"]["revision"].get<std::uint64_t>()) + "}");
  ASSERT_EQ(confirmed["ok"], true) << confirmed.dump();
  const Value task = provider.ended_task(confirmed["value"]["task"]["taskId"].get<std::string>());
  EXPECT_EQ(task["value"]["state"], "succeeded") << task.dump();

  // The record's first Editor command inspected the provisioned project.
  const fs::path records = m.data_root / "production-records" / "material-build-records";
  std::string record_id;
  for (const auto& entry : fs::directory_iterator(records)) {
    if (entry.path().extension() == ".json") record_id = entry.path().stem().string();
  }
  auto record = orch::read_build_record(records, record_id);
  ASSERT_TRUE(record) << record_id << ": " << record.error().message;
  ASSERT_FALSE(record->bridge_jobs.empty());
  EXPECT_TRUE(record->bridge_jobs.front().command_id.ends_with("-provision-inspect"))
      << record->bridge_jobs.front().command_id;
  EXPECT_EQ(record->status, orch::BuildRecordStatus::Succeeded);

  // A Unity project is left there, beside what the folder held.
  EXPECT_TRUE(fs::is_directory(target / "Assets"));
  EXPECT_TRUE(fs::is_regular_file(target / "Packages" / "manifest.json"));
  EXPECT_TRUE(fs::is_regular_file(target / "Packages" / "vpm-manifest.json"));
  EXPECT_EQ(kiv::test_support::read_text(target / "ProjectSettings" / "ProjectVersion.txt"),
            "m_EditorVersion: 2022.3.22f1\n");
  EXPECT_TRUE(fs::is_regular_file(target / ".fake-unity" / "scenario.json"));
  provider.finish();
}

}  // namespace production_routes_e2e_test
