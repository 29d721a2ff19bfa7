// The "project." methods through the real frame loop, over a host that
// builds a project service on its task database.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project-manager/projects/project_service.hpp"
#include "provider-host/project_routes/project_routes.hpp"
#include "support/in_process_host.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"
#include "support/json_path.hpp"

namespace project_routes_frames_test {

namespace fs = std::filesystem;
using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::test::InProcessHost;
using kiv::test_support::TempDir;
using kiv::test_support::write_text;

// Fixture for these tests: a small project tree on disk, a host state whose tasks.db lies in the
// same temp directory, and two helpers that read frames. Member order matters. `project` and
// `state` are built from `tmp`, so `tmp` has to be declared first, and being destroyed last it
// keeps the directory in place until the state is released.
struct ProjectHost {
  TempDir tmp;
  fs::path project = tmp.path() / "Projects" / "Avatar";
  std::shared_ptr<HostState> state = kiv::test::make_test_host_state(tmp.path() / "tasks.db");

  // With `with_service` false the files are still written but `state->projects` stays unset, which
  // is the state WithoutTheServiceEveryProjectMethodIsUnavailable needs.
  explicit ProjectHost(bool with_service = true) {
    write_text(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
    write_text(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write_text(project / "Assets" / "a.txt", "asset");
    // json_path supplies the quotes and escapes of the path, so none are added here; a raw Windows
    // path would put bare backslashes in the JSON.
    write_text(tmp.path() / "vcc.json", R"({"userProjects":[)" + kiv::test_support::json_path(project) + "]}");
    fs::create_directories(tmp.path() / "Imports");
    if (!with_service) return;
    ProjectServiceSettings settings;
    // Settings file and editor root both lie under the temp directory, so the answers don't depend
    // on what the machine has installed. "Editors" is never created here; Queries only expects its
    // path to be reported.
    settings.vcc_settings_candidates = {tmp.path() / "vcc.json"};
    settings.editor_roots = {tmp.path() / "Editors"};
    // The service works on the host state's own task store and runtime events, so a task it starts
    // can be followed through the frames of a host built on that state.
    auto service = make_project_service(std::move(settings), state->task_store, state->runtime_events,
                                        kiv::orchestrator::make_system_clock());
    if (!service) kiv::fatal("cannot build the project service");
    state->projects = std::move(service).value();
  }

  // Sends one request and reads frames until the response with the same frameId turns up. Frames
  // passed over on the way are dropped, not kept for later, so a following completion() sees only
  // what arrives after the response.
  Value answer(InProcessHost& host, const std::string& id, const char* method, const Value& extra) {
    host.send_request(id, method, extra);
    // The bound keeps a stream of unrelated events from holding the test for ever.
    for (int i = 0; i < 20; ++i) {
      auto frame = host.next_frame();
      if (!frame) break;
      if ((*frame)["kind"] == "response" && (*frame)["frameId"] == id) return (*frame)["payload"];
    }
    // ADD_FAILURE records the failure and goes on, because gtest's fatal macros can't be used in a
    // function that returns a value. The caller then gets a null payload.
    ADD_FAILURE() << "no answer to " << id;
    return Value();
  }

  // The result of the task `task_id` from its completion event frame.
  Value completion(InProcessHost& host, const std::string& task_id) {
    // Waits for the "succeeded" event of one task. Events of other tasks and of other states are
    // skipped, so a task that ends any other way shows up here as "no completion" and not as its
    // own error.
    for (int i = 0; i < 50; ++i) {
      auto frame = host.next_frame();
      if (!frame) break;
      const Value& payload = (*frame)["payload"];
      // The kind is tested first because `payload` is const, and a const lookup in nlohmann's json
      // needs the member to exist; a response payload may have no taskId.
      if ((*frame)["kind"] == "event" && payload["taskId"] == task_id && payload["state"] == "succeeded") {
        // The event's payload is itself a wrapper with taskId and state; the task's result is the
        // payload inside it.
        return payload["payload"];
      }
    }
    ADD_FAILURE() << "no completion of " << task_id;
    return Value();
  }
};

// Wraps a value as the request's params: params({{"x", 1}}) gives {"params":{"x":1}}, and
// params(nullptr) sends an explicit null, which differs from sending no params at all.
Value params(Value p) { return Value{{"params", std::move(p)}}; }

// Each refusal must come back as a complete error with the same flags, and one host takes all the
// cases in turn, so a refused request must also leave the frame loop able to answer the next one.
TEST(ProjectFrames, ErrorsOfEveryMethod) {
  // The longest note that is accepted. The table adds one more 'n' to get 2001 characters, which
  // is refused; the unchanged text is accepted at the end of the test.
  const std::string note2000(2000, 'n');
  // Absolute paths of the running system, so that each case is refused for
  // its other fault and not at the path check.
  const std::string kP = kiv::test_support::absolute_test_path("C:\\p");
  const std::string kS = kiv::test_support::absolute_test_path("C:\\s");
  const std::string kT = kiv::test_support::absolute_test_path("C:\\t");
  // `extra` holds the members added to the request, so an empty object there means a request
  // without params.
  struct Case {
    const char* method;
    Value extra;
    const char* code;
    const char* category;
    const char* message_key;
  };
  const char* kInvalid = "kiv.project.invalid_params";
  const char* kInvalidKey = "errors.project.invalidParams";
  // For import-copy the phase and the digest depend on each other: "plan" must not carry
  // confirmedPlanDigest, "apply" must carry one that isn't empty, and another phase such as
  // "check" is refused. The last two rows get past the parameter checks and fail on a missing
  // project and an unknown method.
  const std::vector<Case> cases = {
      {"project.listProjects", params(nullptr), kInvalid, "validation", kInvalidKey},
      {"project.listProjects", params({{"x", 1}}), kInvalid, "validation", kInvalidKey},
      {"project.environmentManagers", params(Value::array()), kInvalid, "validation", kInvalidKey},
      {"project.inspectProject", params({{"projectPath", kP}, {"x", 1}}), kInvalid, "validation", kInvalidKey},
      {"project.inspectProject", Value::object(), kInvalid, "validation", kInvalidKey},
      {"project.lockStatus", params({{"projectPath", 5}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}, {"note", ""}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}, {"note", note2000 + "n"}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}, {"note", "a\nb"}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}, {"note", "a\rb"}}), kInvalid, "validation", kInvalidKey},
      {"project.setNote", params({{"projectPath", kP}, {"note", 1}}), kInvalid, "validation", kInvalidKey},
      {"project.import-copy",
       params({{"phase", "plan"}, {"sourcePath", kS}, {"targetParentDirectory", kT}, {"targetProjectName", "N"},
               {"confirmedPlanDigest", "0123456789abcdef"}}),
       kInvalid, "validation", kInvalidKey},
      {"project.import-copy",
       params({{"phase", "apply"}, {"sourcePath", kS}, {"targetParentDirectory", kT}, {"targetProjectName", "N"}}),
       kInvalid, "validation", kInvalidKey},
      {"project.import-copy",
       params({{"phase", "apply"}, {"sourcePath", kS}, {"targetParentDirectory", kT}, {"targetProjectName", "N"},
               {"confirmedPlanDigest", ""}}),
       kInvalid, "validation", kInvalidKey},
      {"project.import-copy",
       params({{"phase", "check"}, {"sourcePath", kS}, {"targetParentDirectory", kT}, {"targetProjectName", "N"}}),
       kInvalid, "validation", kInvalidKey},
      {"project.import-copy", params({{"phase", "plan"}, {"sourcePath", kS}, {"targetProjectName", "N"}}), kInvalid,
       "validation", kInvalidKey},
      {"project.inspectProject", params({{"projectPath", kiv::test_support::absolute_test_path("C:/no/such/project")}}), "kiv.project.project_not_found",
       "validation", "errors.project.projectNotFound"},
      {"project.nope", Value::object(), "kiv.provider.unknown_method", "validation", "errors.provider.unknownMethod"},
  };
  ProjectHost f;
  InProcessHost host(f.state);
  int n = 0;
  for (const auto& c : cases) {
    // Ids must differ because answer() matches on frameId. The counter runs on below for the note
    // requests.
    const std::string id = "r" + std::to_string(++n);
    SCOPED_TRACE(id + " " + c.method + " " + c.extra.dump());
    const Value payload = f.answer(host, id, c.method, c.extra);
    // Fatal, since the lines below look into "error", which a successful answer doesn't have.
    ASSERT_EQ(payload["ok"], false) << payload.dump();
    EXPECT_EQ(payload["error"]["code"], c.code);
    EXPECT_EQ(payload["error"]["category"], c.category);
    EXPECT_EQ(payload["error"]["messageKey"], c.message_key);
    // The expected correlation id follows from the request id: "corr-r1" for the first case.
    EXPECT_EQ(payload["error"]["correlationId"], "corr-" + id);
    EXPECT_EQ(payload["error"]["recoverable"], true);
    EXPECT_EQ(payload["error"]["retryable"], false);
    // These refusals carry no params, unlike the empty path below, which gives its reason there.
    EXPECT_FALSE(payload["error"].contains("params"));
  }
  // An empty path is refused as the other path faults are: with its reason.
  Value empty = f.answer(host, "empty", "project.inspectProject", params({{"projectPath", ""}}));
  EXPECT_EQ(empty["error"]["code"], kInvalid) << empty.dump();
  EXPECT_EQ(empty["error"]["params"]["reason"], "\"projectPath\" is empty") << empty.dump();
  // A path that differs only by letter case is another path.
  std::string upper = f.project.string();
  // Turns the last letter of "Avatar" into 'R', so the path still has the same length and parent
  // directory.
  upper.back() = 'R';
  EXPECT_EQ(f.answer(host, "case", "project.inspectProject", params({{"projectPath", upper}}))["error"]["code"],
            "kiv.project.project_not_found");

  // Accepted edges: a note of exactly 2000 characters, a null note.
  for (const Value& note : {Value(note2000), Value(nullptr)}) {
    const Value payload = f.answer(host, "note-" + std::to_string(++n), "project.setNote",
                                   params({{"projectPath", kiv::test_support::absolute_test_path("C:/p")}, {"note", note}}));
    // C:/p is not a project the fixture made. Here ok means that the request was accepted, whereas
    // inspectProject refuses a missing project in its answer.
    EXPECT_EQ(payload["ok"], true) << payload.dump();
  }
}

// The missing service is noticed before the method name is looked at: "project.nope" gives
// unavailable here, but unknown_method when the service is there.
TEST(ProjectFrames, WithoutTheServiceEveryProjectMethodIsUnavailable) {
  ProjectHost f(false);
  InProcessHost host(f.state);
  for (const char* method : {"project.listProjects", "project.nope"}) {
    const Value payload = f.answer(host, method, method, Value::object());
    EXPECT_EQ(payload["error"]["code"], "kiv.project.unavailable");
    EXPECT_EQ(payload["error"]["category"], "unavailable");
    EXPECT_EQ(payload["error"]["messageKey"], "errors.project.unavailable");
  }
}

// These methods return their result in the response itself, so no completion event is awaited.
TEST(ProjectFrames, Queries) {
  ProjectHost f;
  InProcessHost host(f.state);
  Value payload = f.answer(host, "l", "project.listProjects", params(Value::object()));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(payload["value"]["schemaVersion"], "0.1");
  EXPECT_EQ(payload["value"]["operation"], "project.listProjects");
  EXPECT_EQ(payload["value"]["result"]["projects"][0]["path"], f.project.string());

  payload = f.answer(host, "i", "project.inspectProject", params({{"projectPath", f.project.string()}}));
  // Refers into `payload`, so it may be used only until `payload` is assigned again for the next
  // request.
  const Value& record = payload["value"]["result"];
  EXPECT_EQ(record["unityVersion"], "2022.3.22f1");
  // back() is the value of the last member, and the next check reads its key. Together they pin
  // schemaVersion to the end of the record; with sorted keys "unityVersion" would come after it.
  EXPECT_EQ(record.back(), "kiv.project-inspection/v0.2");
  EXPECT_EQ((--record.end()).key(), "schemaVersion");

  payload = f.answer(host, "e", "project.environmentManagers", Value::object());
  EXPECT_EQ(payload["value"]["result"]["schemaVersion"], "kiv.environment-managers-snapshot/v0.1");
  EXPECT_EQ(payload["value"]["result"]["editorRoots"][0], (f.tmp.path() / "Editors").string());

  payload = f.answer(host, "s1", "project.lockStatus", params({{"projectPath", f.project.string()}}));
  // Comparing the whole text also fixes the order of the members and rules out extra ones.
  EXPECT_EQ(kiv::json::write_compact(payload["value"]["result"]),
            R"({"schemaVersion":"kiv.project-inspection/v0.2","projectPath":)" + kiv::test_support::json_path(f.project) +
                R"(,"mutationStatus":"none"})");
  // The marker appears between two calls on the same host, so the second answer can change only if
  // the status is looked up again for each call.
  write_text(f.project / ".kiv" / "pending-mutation.json",
             R"({"markerVersion":2,"mutationKind":"material_intake","holder":{"channel":"provider","profile":"default","pid":1,"instanceId":"x","acquiredAt":"t"}})");
  payload = f.answer(host, "s2", "project.lockStatus", params({{"projectPath", f.project.string()}}));
  EXPECT_EQ(payload["value"]["result"]["mutationStatus"], "unreadable");
}

// Follows the two-step copy: the plan task yields a digest, and the apply request hands that
// digest back to confirm it. Both steps answer at once with a task id, and the outcome comes later
// as an event.
TEST(ProjectFrames, ImportCopyPlanThenApplyAndANoteTask) {
  ProjectHost f;
  InProcessHost host(f.state);
  Value request = {{"phase", "plan"},
                   {"sourcePath", f.project.string()},
                   {"targetParentDirectory", (f.tmp.path() / "Imports").string()},
                   {"targetProjectName", "Copy"}};
  Value payload = f.answer(host, "p", "project.import-copy", params(request));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  const Value& receipt = payload["value"];
  EXPECT_EQ(receipt["schemaVersion"], "0.2");
  EXPECT_EQ(receipt["operation"], "project.import-copy");
  EXPECT_EQ(receipt["correlationId"], "corr-p");
  Value result = f.completion(host, receipt["taskId"].get<std::string>());
  ASSERT_EQ(result["result"]["kind"], "plan") << result.dump();

  request["phase"] = "apply";
  // Added only now, since a plan request that carries a digest is refused.
  request["confirmedPlanDigest"] = result["result"]["planDigest"];
  payload = f.answer(host, "a", "project.import-copy", params(request));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  result = f.completion(host, payload["value"]["taskId"].get<std::string>());
  ASSERT_EQ(result["result"]["kind"], "receipt") << result.dump();
  // The link records the correlation of the apply request, not "corr-p" of the plan.
  EXPECT_EQ(result["result"]["sourceLink"]["taskCorrelation"], "corr-a");
  EXPECT_TRUE(fs::exists(f.tmp.path() / "Imports" / "Copy" / "Assets" / "a.txt"));

  payload = f.answer(host, "n", "project.setNote", params({{"projectPath", f.project.string()}, {"note", "hi"}}));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  result = f.completion(host, payload["value"]["taskId"].get<std::string>());
  EXPECT_EQ(result["operation"], "project.setNote");
  // The task still ends as succeeded, the only state completion() accepts; what became of the note
  // is told by `guard`.
  EXPECT_EQ(result["result"]["guard"], "not_kiv_native");
}

}  // namespace
