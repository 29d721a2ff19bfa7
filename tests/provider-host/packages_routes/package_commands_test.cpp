// Package commands through the real frame loop: their receipts, their
// refusals, and the operation records their tasks leave as results (read
// from the "task.completed" event frames).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"
#include "provider-host/packages_routes/packages_fixture.hpp"

namespace package_commands_test {

using kiv::json::Value;
using kiv::orchestrator::ErrorCategory;
using kiv::test::FakePackagesBackend;
using kiv::test::kProject;
using kiv::test::PackagesHost;
using kiv::test::text;

// Made-up folders, absolute on the running system ("/" keeps them JSON-safe).
const std::string kParent = kiv::test::absolute_test_path("C:/p");
// Used for the local repository; its text must come back unchanged in both the task record and the
// backend call.
const std::string kRepo = kiv::test::absolute_test_path("C:/Repos/Mine");
const std::string kProjects = kiv::test::absolute_test_path("C:/projects");
// Registering this folder is expected to succeed, so neither the command nor its task may insist
// that the folder exists; the fake backend has the last word.
const std::string kNoFolder = kiv::test::absolute_test_path("C:/no/such/folder");

// A null version means that none was chosen, and the backend log shows it as "com.b@*". The digest
// "d1" has to equal the digest of the fake's preview, otherwise the task ends in a preview_drift
// record.
const Value kInstall{{"projectPath", kProject},
                     {"packages", Value::array({Value{{"packageId", "com.a"}, {"version", "1.2.0"}},
                                                Value{{"packageId", "com.b"}, {"version", nullptr}}})},
                     {"confirmedDigest", "d1"}};
// The ids are not in alphabetical order, so a test can see that the request's order is kept.
const Value kRemove{{"projectPath", kProject},
                    {"packageIds", Value::array({"com.b", "com.a"})},
                    {"confirmedDigest", "d1"}};

// Sends a command and answers its task's completion payload (the result).
Value run_command(PackagesHost& h, const std::string& method, const Value& params) {
  // The receipt only says that a task was accepted; its taskId is the link to the completion event
  // that carries the result. ADD_FAILURE is used because ASSERT macros can't be used in a function
  // that returns a value. After a refusal the caller gets a null value and its own comparison then
  // fails as well.
  const Value receipt = h.ask(method, params);
  if (receipt["ok"] != true) {
    ADD_FAILURE() << method << " refused: " << text(receipt);
    return Value();
  }
  const Value completed = h.completion(receipt["value"]["taskId"]);
  // Holds for rejected operations too: a rejection is a record inside the payload, not a failed
  // task.
  EXPECT_EQ(completed["state"], "succeeded") << method;
  return completed["payload"];
}

// Sending the same command twice is not merged into one task; each request gets its own id.
TEST(PackageCommands, ReceiptAndTwoTasksForTheSameCommand) {
  PackagesHost h;
  const Value first = h.answer("e1", "packages.enableRepo", Value{{"params", {{"repoId", "r1"}}}});
  ASSERT_EQ(first["ok"], true) << text(first);
  const std::string task_id = first["value"]["taskId"];
  // The task id is generated, so it is read from the answer and spliced into the expected text.
  // The correlation id follows from the request id: "e1" gives "corr-e1".
  EXPECT_EQ(text(first["value"]), R"({"schemaVersion":"0.6","operation":"packages.enableRepo","taskId":")" +
                                      task_id + R"(","correlationId":"corr-e1"})");
  const Value second = h.answer("e2", "packages.enableRepo", Value{{"params", {{"repoId", "r1"}}}});
  ASSERT_EQ(second["ok"], true);
  EXPECT_NE(second["value"]["taskId"], task_id);
  // The task carries the request's correlation id.
  EXPECT_EQ(h.completion(task_id)["correlationId"], "corr-e1");
}

// The receipt's schemaVersion belongs to the operation: applyRemove answers 0.1 while refreshRepo
// answers 0.6. No single number fits all receipts.
TEST(PackageCommands, ReceiptVersions) {
  PackagesHost h;
  // The digest matches the one in kRemove and kInstall, and the answer below holds both item
  // arrays, so the one setup serves both apply commands.
  h.backend->preview.digest = "d1";
  h.backend->apply_answer = Value{{"applied", Value::array()}, {"removed", Value::array()}};
  // Only the receipts are checked here; the loop doesn't wait for the tasks behind them.
  const std::vector<std::tuple<const char*, Value, const char*>> commands = {
      {"packages.applyRemove", kRemove, "0.1"},
      {"packages.applyInstall", kInstall, "0.2"},
      {"packages.registerLocalPackage", Value{{"packageRoot", kNoFolder}}, "0.3"},
      {"packages.removeRepo", Value{{"repoId", "r"}}, "0.4"},
      {"packages.addRemoteRepo", Value{{"url", "u"}, {"name", "n"}}, "0.4"},
      {"packages.addLocalRepo", Value{{"path", kParent}, {"name", "n"}}, "0.4"},
      {"packages.createProject", Value{{"parent", kParent}, {"name", "n"}, {"template", "t"}}, "0.5"},
      {"packages.disableRepo", Value{{"repoId", "r"}}, "0.6"},
      {"packages.refreshRepo", Value{{"repoId", "r"}}, "0.6"},
  };
  for (const auto& [method, params, version] : commands) {
    const Value payload = h.ask(method, params);
    ASSERT_EQ(payload["ok"], true) << method << text(payload);
    EXPECT_EQ(payload["value"]["schemaVersion"], version) << method;
    EXPECT_EQ(payload["value"]["operation"], method);
  }
}

// Hands out one id, so the runtime refuses every task after the first.
class ConstantIds final : public kiv::orchestrator::TaskIdSource {
 public:
  std::string next_task_id() override { return "task-same"; }
};

TEST(PackageCommands, RefusedAcceptanceIsAPersistenceFailure) {
  PackagesHost h({.ids = std::make_shared<ConstantIds>()});
  // This first task must be accepted, because it is the one that uses up the only id.
  ASSERT_EQ(h.ask("packages.removeRepo", Value{{"repoId", "r"}})["ok"], true);
  // The runtime refuses the second task (its id is taken).
  const Value refused = h.answer("x1", "packages.enableRepo", Value{{"params", {{"repoId", "r"}}}});
  // The caller learns nothing of the clashing id. It gets a general internal error, marked
  // recoverable but not retryable, with its own correlation id.
  EXPECT_EQ(text(refused["error"]),
            R"({"contractVersion":"0.1","code":"kiv.provider.persistence_failed","category":"internal",)"
            R"("messageKey":"errors.provider.persistence","recoverable":true,"retryable":false,)"
            R"("correlationId":"corr-x1"})");
  // Apply commands are refused the same way. The error is in the direct answer, before any task
  // could report a rejected record.
  const Value apply = h.ask("packages.applyRemove", kRemove);
  EXPECT_EQ(apply["error"]["code"], "kiv.provider.persistence_failed");
}

TEST(PackageTaskBodies, SuccessRecordsInKeyOrder) {
  PackagesHost h;
  h.backend->preview.digest = "d1";
  // Set to false so that "cacheUpdated":false in the refresh record must come from the backend and
  // can't be a fixed true.
  h.backend->cache_updated = false;
  // A created path that is not valid text: a byte that is not UTF-8 on
  // POSIX, an unpaired surrogate on Windows.
  h.backend->created = {"proj-7", kiv::common::native_paths_are_windows()
                                      ? std::filesystem::path(std::wstring(L"/projects/Ne") + wchar_t(0xD800) + L"w")
                                      : std::filesystem::path(std::string("/projects/Ne\xff") + "w")};
  // `result` is the whole completion payload as text, so key order counts; `call` is the entry the
  // fake backend is expected to have logged.
  struct Case {
    const char* method;
    Value params;
    std::string result;
    std::string call;
  };
  const Case cases[] = {
      {"packages.enableRepo", Value{{"repoId", "r1"}},
       R"({"schemaVersion":"0.6","operation":"packages.enableRepo","result":{"schemaVersion":"kiv.packages-ops/v0.6",)"
       R"("kind":"enabled","repoId":"r1"}})",
       "enable_repo(r1)"},
      {"packages.disableRepo", Value{{"repoId", "r1"}},
       R"({"schemaVersion":"0.6","operation":"packages.disableRepo","result":{"schemaVersion":"kiv.packages-ops/v0.6",)"
       R"("kind":"disabled","repoId":"r1"}})",
       "disable_repo(r1)"},
      {"packages.refreshRepo", Value{{"repoId", "r1"}},
       R"({"schemaVersion":"0.6","operation":"packages.refreshRepo","result":{"schemaVersion":"kiv.packages-ops/v0.6",)"
       R"("kind":"refreshed","repoId":"r1","cacheUpdated":false}})",
       "refresh_repo(r1)"},
      {"packages.removeRepo", Value{{"repoId", "r1"}},
       R"({"schemaVersion":"0.4","operation":"packages.removeRepo","result":{"schemaVersion":"kiv.packages-ops/v0.4",)"
       R"("kind":"removed","repoId":"r1"}})",
       "remove_repo(r1)"},
      {"packages.addLocalRepo", Value{{"path", kRepo}, {"name", "Mine"}},
       R"({"schemaVersion":"0.4","operation":"packages.addLocalRepo","result":{"schemaVersion":"kiv.packages-ops/v0.4",)"
       R"("kind":"repoReceipt","repoType":"local","path":")" + kRepo + R"(","name":"Mine"}})",
       "add_local_repo(" + kRepo + " Mine)"},
      {"packages.addRemoteRepo", Value{{"url", "https://vpm.example/index.json"}, {"name", "Ex"}},
       R"({"schemaVersion":"0.4","operation":"packages.addRemoteRepo","result":{"schemaVersion":"kiv.packages-ops/v0.4",)"
       R"("kind":"repoReceipt","repoType":"remote","url":"https://vpm.example/index.json","name":"Ex"}})",
       "add_remote_repo(https://vpm.example/index.json Ex)"},
      {"packages.createProject", Value{{"parent", kProjects}, {"name", "New"}, {"template", nullptr}},
       "{\"schemaVersion\":\"0.5\",\"operation\":\"packages.createProject\",\"result\":{\"schemaVersion\":"
       "\"kiv.packages-ops/v0.5\",\"kind\":\"created\",\"projectId\":\"proj-7\",\"projectPath\":"
       "\"/projects/Ne\xef\xbf\xbdw\"}}",
       "create_project(" + kProjects + " New <none>)"},
      {"packages.registerLocalPackage", Value{{"packageRoot", kNoFolder}},
       R"({"schemaVersion":"0.3","operation":"packages.registerLocalPackage","result":{"schemaVersion":)"
       R"("kiv.packages-ops/v0.3","kind":"registered","packageRoot":")" + kNoFolder + R"("}})",
       "register_local_package(" + kNoFolder + ")"},
  };
  // The rows share one host, so the backend's log keeps growing; each check looks for its own call
  // and not for a complete list.
  for (const Case& c : cases) {
    EXPECT_EQ(text(run_command(h, c.method, c.params)), c.result) << c.method;
    EXPECT_TRUE(h.backend->called(c.call)) << c.call;
  }
}

// Runs both apply commands on one host, so that the full order of backend calls can be compared at
// the end.
TEST(PackageTaskBodies, AppliesPreviewThenApplyWithTheConfirmedDigest) {
  PackagesHost h;
  h.backend->preview.digest = "d1";
  // The items differ in form on purpose, an object and a bare string, since the record must pass
  // them on untouched. Each command picks its own key: "removed" for applyRemove, "applied" for
  // applyInstall.
  h.backend->apply_answer = Value{{"removed", Value::array({Value{{"packageId", "com.b"}}, "free-form"})},
                                  {"applied", Value::array({Value{{"id", 1}}})}};
  // The requested ids come from the command and the removed items from the backend, and the two
  // are not reconciled: com.a was requested but is absent from removedItems, and the record is
  // still a receipt.
  EXPECT_EQ(text(run_command(h, "packages.applyRemove", kRemove)),
            R"({"schemaVersion":"0.1","operation":"packages.applyRemove","result":{"schemaVersion":)"
            R"("kiv.packages-ops/v0.1","kind":"receipt","projectPath":"C:\\Projects\\Avatar","confirmedDigest":"d1",)"
            R"("requestedPackageIds":["com.b","com.a"],"removedItems":[{"packageId":"com.b"},"free-form"]}})");
  EXPECT_EQ(text(run_command(h, "packages.applyInstall", kInstall)),
            R"({"schemaVersion":"0.2","operation":"packages.applyInstall","result":{"schemaVersion":)"
            R"("kiv.packages-ops/v0.2","kind":"receipt","projectPath":"C:\\Projects\\Avatar","confirmedDigest":"d1",)"
            R"("requestedPackages":[{"packageId":"com.a","version":"1.2.0"},{"packageId":"com.b","version":null}],)"
            R"("appliedItems":[{"id":1}]}})");
  // Each command reads the capabilities, previews again, and only then applies. The preview has to
  // come first because its digest is compared with the confirmed one; applying earlier would
  // change the project before drift could be noticed. The confirmed digest is handed on to the
  // apply call as well, so the backend can refuse drift itself.
  const std::vector<std::string> expected = {
      "project_capabilities",
      "preview_remove(" + kProject + " com.b,com.a)",
      "apply_remove(" + kProject + " com.b,com.a d1)",
      "project_capabilities",
      "preview_install(" + kProject + " com.a@1.2.0,com.b@*)",
      "apply_install(" + kProject + " com.a@1.2.0,com.b@* d1)",
  };
  // Comparing the complete list also catches an extra call, such as a second preview.
  EXPECT_EQ(h.backend->calls(), expected);
}

// The rejected record of a command whose backend refused, drifted or broke
// its contract; the task itself always succeeds.
TEST(PackageTaskBodies, RejectedRecords) {
  // `record` is only the inner "result" object, without the operation name around it.
  // `apply_called` says whether the backend's apply step was reached before the rejection.
  struct Case {
    const char* name;
    const char* method;
    Value params;
    std::function<void(FakePackagesBackend&)> setup;
    const char* record;
    bool apply_called;
  };
  // Makes a setup step that lets one backend operation fail with the given code. The lambda keeps
  // plain pointers, which is fine for the string literals passed here because they live as long as
  // the program. The fake's message key is "errors.fake." plus the code, which is why the code
  // appears twice in each detail text.
  auto fail = [](const char* op, const char* code) {
    return [op, code](FakePackagesBackend& b) { b.failures[op] = FakePackagesBackend::error(code); };
  };
  // The guard depends on both the operation and the port code. For the apply commands a digest
  // mismatch or kiv.vpm.preview_drift gives preview_drift; for refreshRepo the same code is only
  // execution_failed. A package_not_installed code means package_not_found for a removal, but
  // execution_failed for an install. Comparison is exact: digest "D1" doesn't match "d1", and
  // "preview_drift2" isn't taken for drift. Two rows need the R"x( delimiter because their text
  // contains a closing parenthesis followed by a quote, which would end a plain raw string.
  const Case cases[] = {
      {"enable fails", "packages.enableRepo", Value{{"repoId", "r1"}}, fail("enable_repo", "kiv.vpm.repo_not_found"),
       R"({"schemaVersion":"kiv.packages-ops/v0.6","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"port code kiv.vpm.repo_not_found: )"
       R"(errors.fake.kiv.vpm.repo_not_found"})",
       false},
      {"simple op keeps drift as failure", "packages.refreshRepo", Value{{"repoId", "r1"}},
       fail("refresh_repo", "kiv.vpm.preview_drift"),
       R"({"schemaVersion":"kiv.packages-ops/v0.6","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"port code kiv.vpm.preview_drift: )"
       R"(errors.fake.kiv.vpm.preview_drift"})",
       false},
      {"create fails", "packages.createProject", Value{{"parent", kParent}, {"name", "n"}, {"template", "t"}},
       fail("create_project", "kiv.vpm.template_missing"),
       R"({"schemaVersion":"kiv.packages-ops/v0.5","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"port code kiv.vpm.template_missing: )"
       R"(errors.fake.kiv.vpm.template_missing"})",
       false},
      {"drift", "packages.applyRemove", kRemove, [](FakePackagesBackend& b) { b.preview.digest = "d2"; },
       R"({"schemaVersion":"kiv.packages-ops/v0.1","kind":"rejected","guard":"preview_drift",)"
       R"("code":"kiv.packages.preview_drift","detail":"confirmed digest d1 does not match the re-computed )"
       R"(preview digest d2"})",
       false},
      {"install drift", "packages.applyInstall", kInstall, [](FakePackagesBackend& b) { b.preview.digest = "D1"; },
       R"({"schemaVersion":"kiv.packages-ops/v0.2","kind":"rejected","guard":"preview_drift",)"
       R"("code":"kiv.packages.preview_drift","detail":"confirmed digest d1 does not match the re-computed )"
       R"(preview digest D1"})",
       false},
      {"removed not an array", "packages.applyRemove", kRemove,
       [](FakePackagesBackend& b) { b.apply_answer = Value{{"removed", Value::object()}}; },
       R"({"schemaVersion":"kiv.packages-ops/v0.1","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"the backend result carried no `removed` item array )"
       R"x((port contract: {\"removed\": items})"})x",
       true},
      {"apply answer not an object", "packages.applyInstall", kInstall,
       [](FakePackagesBackend& b) { b.apply_answer = Value::array({Value{{"applied", Value::array()}}}); },
       R"({"schemaVersion":"kiv.packages-ops/v0.2","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"the backend result carried no `applied` item array )"
       R"x((port contract: {\"applied\": items})"})x",
       true},
      {"remove not installed", "packages.applyRemove", kRemove, fail("preview_remove", "kiv.vpm.package_not_installed"),
       R"({"schemaVersion":"kiv.packages-ops/v0.1","kind":"rejected","guard":"package_not_found",)"
       R"("code":"kiv.packages.package_not_found","detail":"port code kiv.vpm.package_not_installed: )"
       R"(errors.fake.kiv.vpm.package_not_installed"})",
       false},
      {"install: not installed is a failure", "packages.applyInstall", kInstall,
       fail("apply_install", "kiv.vpm.package_not_installed"),
       R"({"schemaVersion":"kiv.packages-ops/v0.2","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"port code kiv.vpm.package_not_installed: )"
       R"(errors.fake.kiv.vpm.package_not_installed"})",
       true},
      {"install no match", "packages.applyInstall", kInstall, fail("preview_install", "kiv.vpm.no_matching_package"),
       R"({"schemaVersion":"kiv.packages-ops/v0.2","kind":"rejected","guard":"package_not_found",)"
       R"("code":"kiv.packages.package_not_found","detail":"port code kiv.vpm.no_matching_package: )"
       R"(errors.fake.kiv.vpm.no_matching_package"})",
       false},
      {"apply refuses with drift", "packages.applyRemove", kRemove, fail("apply_remove", "kiv.vpm.preview_drift"),
       R"({"schemaVersion":"kiv.packages-ops/v0.1","kind":"rejected","guard":"preview_drift",)"
       R"("code":"kiv.packages.preview_drift","detail":"port code kiv.vpm.preview_drift: )"
       R"(errors.fake.kiv.vpm.preview_drift"})",
       true},
      {"longer drift code", "packages.applyRemove", kRemove, fail("apply_remove", "kiv.vpm.preview_drift2"),
       R"({"schemaVersion":"kiv.packages-ops/v0.1","kind":"rejected","guard":"execution_failed",)"
       R"("code":"kiv.packages.execution_failed","detail":"port code kiv.vpm.preview_drift2: )"
       R"(errors.fake.kiv.vpm.preview_drift2"})",
       true},
  };
  for (const Case& c : cases) {
    // Many rows share a method, so the row's name is what identifies a failure.
    SCOPED_TRACE(c.name);
    // A new host for each row keeps scripted failures and logged calls from carrying over to the
    // next.
    PackagesHost h;
    // These defaults would let both apply commands succeed. They must be set before `setup` runs,
    // because a row may overwrite them, for example with digest "d2".
    h.backend->preview.digest = "d1";
    h.backend->apply_answer = Value{{"removed", Value::array()}, {"applied", Value::array()}};
    c.setup(*h.backend);
    const Value result = run_command(h, c.method, c.params);
    EXPECT_EQ(text(result["result"]), c.record);
    // An apply call counts even when it fails or its answer is malformed. In the "removed not an
    // array" row the backend has already been asked to apply, so a rejected record does not prove
    // that nothing was changed.
    EXPECT_EQ(h.backend->called("apply_"), c.apply_called);
  }
}

// --- the inspection-run and hand-off bodies -----------------------------------

class ScriptedLauncher final : public kiv::provider_host::ReleaseHandoffLauncher {
 public:
  // The answer's meaning shows in LaunchOutcomes: false is a handshake that arrived, true is one
  // that timed out, and an error text is a launch that failed.
  explicit ScriptedLauncher(kiv::Result<bool, std::string> answer) : answer_(std::move(answer)) {}
  kiv::Result<bool, std::string> launch_and_await_handshake(const kiv::provider_host::HandoffLaunch&) override {
    // Counted before the scripted answer is returned, so a failing launch counts as well.
    ++launches;
    return answer_;
  }
  // Atomic, so that a test can read the count even if the body ran on another thread.
  std::atomic<int> launches{0};

 private:
  kiv::Result<bool, std::string> answer_;
};

// Accepts `body` on the host's runtime and answers its completion payload.
Value run_body(PackagesHost& h, kiv::orchestrator::TaskBody body) {
  // Skips the request frames and hands a body straight to the runtime. Unlike run_command it
  // returns the whole completion, state included, because its callers also examine failed tasks.
  kiv::orchestrator::TaskCommand command;
  command.correlation_id = "corr-body";
  command.body = std::move(body);
  auto accepted = kiv::orchestrator::accept_task_command(h.runtime, std::move(command));
  if (!accepted) {
    ADD_FAILURE() << "not accepted";
    return Value();
  }
  // The events reach the frame loop with the next line it reads.
  h.host->send_line(R"({"frameVersion":"0.1","frameId":"hs","kind":"handshake"})");
  return h.completion(accepted->task_id);
}

// The correlation id here differs from the "corr-body" of the task command, so a test can tell
// which of the two an error carries.
kiv::provider_host::HandoffLaunch handoff() {
  return {"build-1", "proj-1", "/opt/Unity/Editor/Unity", "2022.3.22f1", "corr-handoff"};
}

TEST(HandoffBodies, LaunchOutcomes) {
  PackagesHost h;
  // 1,700,000,000,123 ms after the epoch is 2023-11-14T22:13:20.123Z. The odd milliseconds show
  // that occurredAt keeps them.
  auto clock = std::make_shared<kiv::orchestrator::FakeClock>(
      kiv::orchestrator::SystemTime(std::chrono::milliseconds(1'700'000'000'123)));
  // Makes a new launcher for each outcome; the body shares ownership of it, so it lives on after
  // the lambda returns.
  auto body = [&](kiv::Result<bool, std::string> answer) {
    return kiv::provider_host::make_handoff_launch_body(std::make_shared<ScriptedLauncher>(std::move(answer)),
                                                        &kiv::provider_host::build_release_handoff_record,
                                                        clock, handoff());
  };
  // False means no timeout, so this is the success case. Its payload is the hand-off record, with
  // the build, project and editor taken from the launch data and the time from the clock.
  Value done = run_body(h, body(false));
  EXPECT_EQ(done["state"], "succeeded");
  EXPECT_EQ(text(done["payload"]),
            R"({"schemaVersion":"0.2","buildId":"build-1","projectId":"proj-1","editor":{"exePath":)"
            R"("/opt/Unity/Editor/Unity","version":"2022.3.22f1"},"occurredAt":"2023-11-14T22:13:20.123Z"})");

  // True means the editor was started but its handshake didn't come in time. There is no launcher
  // text to pass on, so the error has no params.
  done = run_body(h, body(true));
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["payload"]["code"], "kiv.task.timeout");
  EXPECT_EQ(done["payload"]["category"], "external_failure");
  EXPECT_EQ(done["payload"]["messageKey"], "errors.releaseHandoff.handshakeTimeout");
  EXPECT_FALSE(done["payload"].contains("params"));

  // The launcher's text ends up unchanged in params.detail. The error carries the hand-off's
  // correlation id and not the one of the task command.
  done = run_body(h, body(kiv::Err(std::string("Unity.exe not found"))));
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["payload"]["code"], "kiv.job.handoff_launch_failed");
  EXPECT_EQ(done["payload"]["category"], "external_failure");
  EXPECT_EQ(done["payload"]["messageKey"], "errors.releaseHandoff.launchFailed");
  EXPECT_EQ(done["payload"]["correlationId"], "corr-handoff");
  EXPECT_EQ(done["payload"]["params"]["detail"], "Unity.exe not found");
}

TEST(HandoffBodies, CancelledBeforeTheLaunchNeverStartsTheEditor) {
  PackagesHost h;
  // The scripted answer would mean success, so an empty outcome can only come from stopping before
  // the launch.
  auto launcher = std::make_shared<ScriptedLauncher>(false);
  auto body = kiv::provider_host::make_handoff_launch_body(
      launcher, &kiv::provider_host::build_release_handoff_record,
      std::make_shared<kiv::orchestrator::FakeClock>(), handoff());
  // A task the runtime no longer knows must stop, as a cancelled one does.
  kiv::orchestrator::TaskContext context{"task-gone", h.runtime};
  // The body is called directly, because a task accepted through run_body would be known to the
  // runtime. The outcome is an empty optional inside a successful result, which is neither a
  // payload nor an error.
  auto outcome = body.run_once(context);
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->has_value());
  EXPECT_EQ(launcher->launches, 0);
}

// The body adds nothing of its own: a value from the run becomes the payload as it is, and an
// error becomes the failed task's payload.
TEST(InspectionRunBody, ReturnsTheRunsOutcome) {
  PackagesHost h;
  kiv::provider_host::InspectionRunRequest request{"/projects/Avatar", "second", Value{{"guid", "g"}}, "gid-1",
                                                   "corr-insp"};
  // Captured by reference, so it must outlive the run. It is read only after run_body has returned
  // the completion, by which time the run has filled it.
  std::string seen;
  auto ok_run = [&seen](const kiv::provider_host::InspectionRunRequest& r)
      -> kiv::Result<Value, kiv::orchestrator::AppErrorV1> {
    // Joins all fields of the request into one line, so a single comparison shows that each
    // arrived unchanged and in its own place.
    seen = r.project_path.string() + " " + r.configured_text + " " + text(r.avatar_ref) + " " +
           r.avatar_global_object_id + " " + r.correlation_id;
    // No schema version or operation name is wrapped around this; the payload is exactly this
    // object.
    return Value{{"inspection", "done"}};
  };
  Value done = run_body(h, kiv::provider_host::make_inspection_run_body(ok_run, request));
  EXPECT_EQ(done["state"], "succeeded");
  EXPECT_EQ(text(done["payload"]), R"({"inspection":"done"})");
  EXPECT_EQ(seen, R"(/projects/Avatar second {"guid":"g"} gid-1 corr-insp)");

  auto failing = [](const kiv::provider_host::InspectionRunRequest&)
      -> kiv::Result<Value, kiv::orchestrator::AppErrorV1> {
    // The message key is the part checked below; it has to pass through the body without being
    // swapped for a general one.
    return kiv::Err(kiv::orchestrator::new_app_error("kiv.inspection.bridge_failed", ErrorCategory::ExternalFailure,
                                                     "errors.inspection.bridgeFailed", "corr-insp"));
  };
  // The request was passed without std::move the first time, so it can be used again here.
  done = run_body(h, kiv::provider_host::make_inspection_run_body(failing, request));
  EXPECT_EQ(done["state"], "failed");
  EXPECT_EQ(done["payload"]["messageKey"], "errors.inspection.bridgeFailed");
}

}  // namespace
