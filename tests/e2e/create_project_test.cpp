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
  const std::vector<AtOnce> at_once = {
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
      {Value{{"parent", "Projects"}, {"name", "Avatar"}, {"template", nullptr}},
       "the parent folder is not an absolute path"},
  };
  int n = 0;
  for (const AtOnce& c : at_once) {
    SCOPED_TRACE(c.params.dump());
    const Value answer =
        provider.call("q" + std::to_string(n++), "packages.createProject", R"(,"kind":"command","params":)" + c.params.dump());
    EXPECT_EQ(answer["error"]["code"], "kiv.packages.invalid_params") << answer.dump();
    EXPECT_TRUE(answer["error"]["params"]["reason"].get<std::string>().starts_with(c.reason)) << answer.dump();
  }

  // What only the backend can tell: the task succeeds with the record of its
  // refusal, each with its own code.
  struct InTask {
    Value params;
    std::string code;
  };
  const std::vector<InTask> refused = {
      {Value{{"parent", machine.projects.string()}, {"name", "Avatar"}, {"template", "com.vrchat.template"}},
       "kiv.vpm.template_missing"},
      {Value{{"parent", machine.tree.path().string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused"},
      // A device name among the parent's folders.
      {Value{{"parent", (machine.projects / "COM\u00B9").string()}, {"name", "Avatar"}, {"template", nullptr}},
       "kiv.packages.input_refused"},
  };
  for (const InTask& c : refused) {
    SCOPED_TRACE(c.params.dump());
    const Value task = created_task(provider, "r" + std::to_string(n++), c.params);
    EXPECT_EQ(task["state"], "succeeded") << task.dump();
    EXPECT_EQ(task["result"]["result"]["kind"], "rejected") << task.dump();
    EXPECT_NE(task["result"]["result"]["detail"].get<std::string>().find(c.code), std::string::npos) << task.dump();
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
  provider.finish();
}

// A path the front end sends must be absolute: a relative one would be read
// against the provider's working directory. Every method that takes one
// refuses it before anything runs.
TEST(CreateProjectEndToEnd, RelativePathsAreRefusedBeforeAnythingRuns) {
  CreateMachine machine;
  EnvironmentProvider provider(machine.tree.path() / "tasks.db", machine.environment());
  const std::string relative = "home/Projects/New Avatar";
  const std::vector<std::pair<std::string, Value>> cases = {
      {"environment.verifyEditor", Value{{"path", "Editor/Unity"}}},
      {"project.lockStatus", Value{{"projectPath", relative}}},
      {"project.inspectProject", Value{{"projectPath", relative}}},
      {"project.setNote", Value{{"projectPath", relative}, {"note", "n"}}},
      {"packages.listInstalled", Value{{"projectPath", relative}}},
      {"packages.packageCatalog", Value{{"projectPath", relative}, {"packageId", "com.example.a"}}},
      {"packages.previewInstall",
       Value{{"projectPath", relative}, {"packages", {{{"packageId", "com.example.a"}, {"version", nullptr}}}}}},
      {"packages.previewRemove", Value{{"projectPath", relative}, {"packageIds", {"com.example.a"}}}},
      {"packages.registerLocalPackage", Value{{"packageRoot", "home/pkg"}}},
      {"packages.addLocalRepo", Value{{"path", "home/repo.json"}, {"name", "Local"}}},
  };
  int n = 0;
  for (const auto& [method, params] : cases) {
    SCOPED_TRACE(method);
    const std::string id = std::to_string(n++);
    const Value answer =
        provider.call("p" + id, method, R"(,"kind":"command","commandId":"c)" + id + R"(","params":)" + params.dump());
    ASSERT_EQ(answer["ok"], false) << answer.dump();
    EXPECT_TRUE(answer["error"]["code"].get<std::string>().ends_with("invalid_params")) << answer.dump();
  }
  provider.finish();
}

}  // namespace create_project_e2e_test
