// "packages.createProject" through the built binary with a data root: a
// blank project is made inside the home folder, and the project methods read
// it once the user's Creator Companion lists it; a name that is not one
// plain folder name or a template id writes nothing; the handshake's table
// offers project creation and no templates.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "e2e/serving_provider.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_tree.hpp"

namespace create_project_e2e_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kiv::json::Value;
using kiv::test::EnvironmentProvider;

// A machine whose Creator Companion lists the project that is about to be
// created (the provider never adds it there itself).
struct CreateMachine {
  kiv::test::TempTree tree;
  fs::path projects = tree.dir("home/Projects");
  fs::path created = projects / "New Avatar";

  CreateMachine() {
    tree.file("local/VRChatCreatorCompanion/settings.json",
              Value{{"userProjects", {created.string()}}, {"userRepos", Value::array()}}.dump());
  }
  std::vector<std::string> environment() const {
    const std::string root = tree.path().string();
    return {"HOME=" + root + "/home", "LOCALAPPDATA=" + root + "/local", "APPDATA=" + root + "/roaming",
            "ProgramFiles=" + root + "/programs", "KIV_UNITY_EDITORS_ROOT=" + root + "/Editors",
            "PATH=/usr/bin:/bin", "KIV_DATA_ROOT=" + root + "/kiv/data"};
  }
};

// Sends the command and answers the finished task's snapshot.
Value created_task(EnvironmentProvider& provider, const std::string& id, const Value& params) {
  const Value receipt = provider.call(id, "packages.createProject", R"(,"kind":"command","params":)" + params.dump());
  if (receipt["ok"] != true) {
    ADD_FAILURE() << receipt.dump();
    return Value();
  }
  const std::string task_id = receipt["value"]["taskId"].get<std::string>();
  Value task;
  for (int i = 0; i < 500; ++i) {
    task = provider.call(id + "-poll" + std::to_string(i), "task.get", R"(,"params":{"taskId":")" + task_id + "\"}");
    const Value& state = task["value"]["state"];
    if (state == "succeeded" || state == "failed" || state == "cancelled") break;
    std::this_thread::sleep_for(20ms);
  }
  return task["value"];
}

std::string availability(const Value& snapshot, const std::string& operation_id) {
  for (const Value& entry : snapshot["value"]["capabilities"]["operations"]) {
    if (entry["operationId"] == operation_id) return entry["availability"].get<std::string>();
  }
  return "missing";
}

TEST(CreateProjectEndToEnd, ABlankProjectIsMadeAndReadRefusalsWriteNothing) {
  CreateMachine machine;
  EnvironmentProvider provider(machine.tree.path() / "tasks.db", machine.environment());

  const Value snapshot = provider.call("a", "application.getSnapshot", R"(,"params":{})");
  EXPECT_EQ(availability(snapshot, "packages.createOps"), "available");
  EXPECT_EQ(availability(snapshot, "packages.templatesOps"), "unavailable");

  // What the parameters show is refused at once, each with its reason.
  struct AtOnce {
    Value params;
    std::string reason;
  };
  std::vector<AtOnce> at_once = {
      {Value{{"parent", machine.projects.string()}, {"name", "../x"}, {"template", nullptr}},
       "the project name is refused: the name holds one of the characters"},
      {Value{{"parent", machine.projects.string()}, {"name", "a:b"}, {"template", nullptr}},
       "the project name is refused: the name holds one of the characters"},
      {Value{{"parent", machine.projects.string()}, {"name", "CON"}, {"template", nullptr}},
       "the project name is refused: the name is a Windows device name"},
      // Device names, the superscript digits included.
      {Value{{"parent", machine.projects.string()}, {"name", "COM\u00B9"}, {"template", nullptr}},
       "the project name is refused: the name is a Windows device name"},
      {Value{{"parent", machine.projects.string()}, {"name", "LPT\u00B2.txt"}, {"template", nullptr}},
       "the project name is refused: the name is a Windows device name"},
      {Value{{"parent", "Projects"}, {"name", "Avatar"}, {"template", nullptr}}, "\"parent\" is not an absolute path"},
      {Value{{"parent", machine.projects.string() + std::string(1, '\0') + "x"}, {"name", "Avatar"},
             {"template", nullptr}},
       "\"parent\" holds a NUL character"},
      // Longer than a file name may be on both systems.
      {Value{{"parent", machine.projects.string()}, {"name", std::string(256, 'a')}, {"template", nullptr}},
       "the project name is refused: the name is longer than 255 "},
  };
  // 86 three-byte letters: 258 bytes, which Linux refuses, 86 UTF-16 units,
  // which Windows takes.
  if (!kiv::test::provider_under_wine()) {
    std::string letters;
    for (int i = 0; i < 86; ++i) letters += "\u3042";
    at_once.push_back({Value{{"parent", machine.projects.string()}, {"name", letters}, {"template", nullptr}},
                       "the project name is refused: the name is longer than 255 bytes"});
  }
  int n = 0;
  for (const AtOnce& c : at_once) {
    SCOPED_TRACE(c.params.dump());
    const Value answer =
        provider.call("q" + std::to_string(n++), "packages.createProject", R"(,"kind":"command","params":)" + c.params.dump());
    EXPECT_EQ(answer["error"]["code"], "kiv.packages.invalid_params") << answer.dump();
    EXPECT_TRUE(answer["error"]["params"]["reason"].get<std::string>().starts_with(c.reason)) << answer.dump();
  }

  // What only the backend can tell: the task succeeds with the record of its
  // refusal, each with its own code and, beside the "port code" detail, the
  // backend's reason, which says what to change.
  struct InTask {
    Value params;
    std::string code;
    std::string reason;
  };
  const fs::path not_a_folder = machine.tree.file("home/notes.txt", "notes");
  std::vector<InTask> refused = {
      {Value{{"parent", machine.projects.string()}, {"name", "Avatar"}, {"template", "com.vrchat.template"}},
       "kiv.vpm.template_missing", "no project template is offered"},
      {Value{{"parent", machine.tree.path().string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused", "the folder path is outside the allowed folders"},
      {Value{{"parent", (machine.projects / ".." / "Projects").string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused", "the folder path holds a dot component"},
      // A device name among the parent's folders.
      {Value{{"parent", (machine.projects / "COM\u00B9").string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused", "the folder path is refused: "},
      {Value{{"parent", (machine.projects / "Missing").string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused", "the parent folder does not exist"},
      {Value{{"parent", not_a_folder.string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused", "the parent folder is not a folder"},
  };
  // On Linux a backslash is a name character no Windows folder can hold.
  if (!kiv::test::provider_under_wine()) {
    refused.push_back({Value{{"parent", machine.projects.string() + "/a\\b"}, {"name", "Avatar"}, {"template", nullptr}},
                       "kiv.packages.input_refused", "the folder path holds a backslash"});
  }
  for (const InTask& c : refused) {
    SCOPED_TRACE(c.params.dump());
    const Value task = created_task(provider, "r" + std::to_string(n++), c.params);
    EXPECT_EQ(task["state"], "succeeded") << task.dump();
    const Value& record = task["result"]["result"];
    EXPECT_EQ(record["kind"], "rejected") << task.dump();
    EXPECT_TRUE(record["detail"].get<std::string>().starts_with("port code " + c.code + ": ")) << task.dump();
    ASSERT_TRUE(record["reason"].is_string()) << task.dump();
    EXPECT_TRUE(record["reason"].get<std::string>().starts_with(c.reason)) << task.dump();
  }
  EXPECT_TRUE(fs::is_empty(machine.projects));
  EXPECT_FALSE(fs::exists(machine.tree.path() / "home" / "x"));
  EXPECT_FALSE(fs::exists(machine.tree.path() / "Avatar"));

  const Value task = created_task(
      provider, "c", Value{{"parent", machine.projects.string()}, {"name", "New Avatar"}, {"template", nullptr}});
  ASSERT_EQ(task["state"], "succeeded") << task.dump();
  const Value& record = task["result"]["result"];
  EXPECT_EQ(record["kind"], "created") << task.dump();
  EXPECT_EQ(record["projectPath"], machine.created.string());
  EXPECT_TRUE(record["projectId"].get<std::string>().starts_with("sha256:")) << record.dump();
  EXPECT_TRUE(fs::is_directory(machine.created / "Assets"));

  const Value inspected =
      provider.call("i", "project.inspectProject", R"(,"params":{"projectPath":")" + machine.created.string() + "\"}");
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  const Value& project = inspected["value"]["result"];
  EXPECT_EQ(project["unityVersion"], "2022.3.22f1") << project.dump();
  EXPECT_EQ(project["manifestPresent"], true);
  EXPECT_EQ(project["manifestSchemaOk"], true);
  EXPECT_EQ(project["dependencies"], Value::array());
  EXPECT_EQ(project["locked"], Value::array());

  // The project is there now: a second creation overwrites nothing and says so.
  const Value again = created_task(
      provider, "c2", Value{{"parent", machine.projects.string()}, {"name", "New Avatar"}, {"template", nullptr}});
  EXPECT_EQ(again["result"]["result"]["kind"], "rejected") << again.dump();
  EXPECT_NE(again["result"]["result"]["detail"].get<std::string>().find("kiv.project.target_exists"), std::string::npos)
      << again.dump();
  EXPECT_NE(again["result"]["result"].value("reason", std::string()).find("already exists"), std::string::npos)
      << again.dump();
  provider.finish();
}

// Every parameter that names a path goes through one check before anything
// runs: an empty path, a relative path (read against the working directory),
// a path with a NUL (cut short by every system call) and, on Linux, a drive
// path (relative there) are refused at once with the family's invalid-params error and a
// reason that names the parameter; no task is made.
TEST(CreateProjectEndToEnd, PathParametersAreRefusedBeforeAnythingRuns) {
  CreateMachine machine;
  EnvironmentProvider provider(machine.tree.path() / "tasks.db", machine.environment());
  const std::string abs = kiv::test::provider_path(machine.projects / "New Avatar");
  const Value packages = Value::array({Value{{"packageId", "com.example.a"}, {"version", nullptr}}});
  struct Route {
    std::string method;
    Value params;  // valid but for the path parameter
    std::string key;
  };
  const std::vector<Route> routes = {
      {"environment.verifyEditor", Value{{"path", abs}}, "path"},
      {"project.lockStatus", Value{{"projectPath", abs}}, "projectPath"},
      {"project.inspectProject", Value{{"projectPath", abs}}, "projectPath"},
      {"project.setNote", Value{{"projectPath", abs}, {"note", "n"}}, "projectPath"},
      {"project.import-copy",
       Value{{"phase", "plan"}, {"sourcePath", abs}, {"targetParentDirectory", abs}, {"targetProjectName", "Copy"}},
       "sourcePath"},
      {"project.import-copy",
       Value{{"phase", "plan"}, {"sourcePath", abs}, {"targetParentDirectory", abs}, {"targetProjectName", "Copy"}},
       "targetParentDirectory"},
      {"packages.listInstalled", Value{{"projectPath", abs}}, "projectPath"},
      {"packages.packageCatalog", Value{{"projectPath", abs}, {"packageId", "com.example.a"}}, "projectPath"},
      {"packages.previewInstall", Value{{"projectPath", abs}, {"packages", packages}}, "projectPath"},
      {"packages.previewRemove", Value{{"projectPath", abs}, {"packageIds", {"com.example.a"}}}, "projectPath"},
      {"packages.applyInstall", Value{{"projectPath", abs}, {"packages", packages}, {"confirmedDigest", "d"}},
       "projectPath"},
      {"packages.applyRemove",
       Value{{"projectPath", abs}, {"packageIds", {"com.example.a"}}, {"confirmedDigest", "d"}}, "projectPath"},
      {"packages.registerLocalPackage", Value{{"packageRoot", abs}}, "packageRoot"},
      {"packages.addLocalRepo", Value{{"path", abs}, {"name", "Local"}}, "path"},
      {"packages.createProject", Value{{"parent", abs}, {"name", "Avatar"}, {"template", nullptr}}, "parent"},
      {"production.startInspection",
       Value{{"sourceFolder", abs}, {"projectRoot", abs}, {"artifactOutputRoot", abs}, {"projectId", "p"}},
       "sourceFolder"},
      {"production.startInspection",
       Value{{"sourceFolder", abs}, {"projectRoot", abs}, {"artifactOutputRoot", abs}, {"projectId", "p"}},
       "projectRoot"},
      {"production.startInspection",
       Value{{"sourceFolder", abs}, {"projectRoot", abs}, {"artifactOutputRoot", abs}, {"projectId", "p"}},
       "artifactOutputRoot"},
      {"recipe.exportProjectDraft", Value{{"projectPath", abs}}, "projectPath"},
  };
  struct Bad {
    std::string value;
    std::string reason;
  };
  std::vector<Bad> bad = {{"", "is empty"},
                          {"rel/x", "is not an absolute path"},
                          {abs + std::string(1, '\0') + "/x", "holds a NUL character"}};
  if (!kiv::test::provider_under_wine()) bad.push_back({"C:\\x", "is not an absolute path"});
  int n = 0;
  for (const Route& route : routes) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(route.method + " " + route.key + " " + b.reason);
      Value params = route.params;
      params[route.key] = b.value;
      const std::string id = std::to_string(n++);
      const Value answer = provider.call("p" + id, route.method,
                                         R"(,"kind":"command","commandId":"c)" + id + R"(","params":)" + params.dump());
      ASSERT_EQ(answer["ok"], false) << answer.dump();
      EXPECT_TRUE(answer["error"]["code"].get<std::string>().ends_with("invalid_params")) << answer.dump();
      const Value reason = answer["error"].value("params", Value::object()).value("reason", Value());
      EXPECT_EQ(reason, "\"" + route.key + "\" " + b.reason) << answer.dump();
    }
  }
  // A target name longer than a file name may be is refused before a plan:
  // 256 bytes everywhere, 86 three-byte letters (258 bytes) on Linux.
  std::vector<std::string> long_names = {std::string(256, 'a')};
  if (!kiv::test::provider_under_wine()) {
    std::string letters;
    for (int i = 0; i < 86; ++i) letters += "\u3042";
    long_names.push_back(letters);
  }
  for (const std::string& name : long_names) {
    const Value params{{"phase", "plan"}, {"sourcePath", abs}, {"targetParentDirectory", abs},
                       {"targetProjectName", name}};
    const Value answer = provider.call("n" + std::to_string(n++), "project.import-copy",
                                       R"(,"kind":"command","commandId":"cn","params":)" + params.dump());
    EXPECT_EQ(answer["error"]["code"], "kiv.project.invalid_params") << answer.dump();
    const Value reason = answer["error"].value("params", Value::object()).value("reason", Value());
    ASSERT_TRUE(reason.is_string()) << answer.dump();
    EXPECT_TRUE(reason.get<std::string>().starts_with("the project name is refused: the name is longer than 255 "))
        << answer.dump();
  }
  const Value tasks = provider.call("l", "task.list", R"(,"params":{})");
  EXPECT_EQ(tasks["value"]["tasks"], Value::array()) << tasks.dump();
  provider.finish();
}

}  // namespace create_project_e2e_test
