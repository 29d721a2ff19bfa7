// The Unity licence methods through the real frame loop: request frames in,
// response frames out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "provider-host/unity_license/license_fixture.hpp"
#include "provider-host/unity_license/license_service.hpp"
#include "support/in_process_host.hpp"
#include "support/test_paths.hpp"

namespace unity_license_frames_test {

using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::test::InProcessHost;
using kiv::test::LicenseTempDir;
using kiv::test::RecordingUnityLanes;
using kiv::test::ScriptedLicenseEnvironment;

const std::string kEditorPath = kiv::test_support::absolute_test_path("C:\\opt\\Unity\\Editor\\Unity.exe");
const std::string kShortPath = kiv::test_support::absolute_test_path("C:\\u");

Value query(const char* kind = "query") {
  return Value{{"kind", kind}, {"params", {{"schemaVersion", "0.1"}}}};
}

Value check(const std::string& path, const std::string& command_id = "cmd-1") {
  return Value{{"kind", "command"}, {"commandId", command_id},
               {"params", {{"schemaVersion", "0.1"}, {"editorPath", path}}}};
}

struct FrameFixture {
  LicenseTempDir tmp;
  std::shared_ptr<ScriptedLicenseEnvironment> environment = std::make_shared<ScriptedLicenseEnvironment>();
  std::shared_ptr<RecordingUnityLanes> lanes = std::make_shared<RecordingUnityLanes>();
  std::shared_ptr<HostState> state = kiv::test::make_test_host_state(tmp / "tasks.db");

  explicit FrameFixture(bool with_service = true) {
    if (with_service) {
      state->unity_license = std::make_shared<const UnityLicenseService>(UnityLicenseService{
          unity_license_state_folder(tmp / "tasks.db"), environment, nullptr, nullptr, lanes});
    }
  }

  // The payload of the response to one request.
  Value answer(InProcessHost& host, const char* id, const char* method, const Value& extra) {
    host.send_request(id, method, extra);
    auto frame = host.next_frame();
    if (!frame) {
      ADD_FAILURE() << "no answer to " << id;
      return Value();
    }
    EXPECT_EQ((*frame)["kind"], "response");
    EXPECT_EQ((*frame)["frameId"], id);
    return (*frame)["payload"];
  }
};

TEST(UnityLicenseFrames, SnapshotAndCheckAnswers) {
  FrameFixture f;
  InProcessHost host(f.state);
  Value payload = f.answer(host, "q1", "environment.unityLicense", query());
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(payload["requestId"], "q1");
  EXPECT_EQ(payload["value"]["state"], "unknown");
  EXPECT_EQ(payload["value"]["nextAction"], "run_check");

  payload = f.answer(host, "c1", "environment.checkUnityLicense", check(kEditorPath));
  ASSERT_EQ(payload["ok"], true) << payload.dump();
  EXPECT_EQ(kiv::json::write_compact(payload["value"]), R"({"schemaVersion":"0.1","taskId":"task-1"})");
  ASSERT_EQ(f.lanes->accepted.size(), 1u);
  EXPECT_EQ(f.lanes->accepted[0].submission.correlation_id, "corr-c1");
  EXPECT_EQ(f.lanes->accepted[0].idempotency_key, "cmd-1");
}

TEST(UnityLicenseFrames, InvalidRequestsBeforeUnavailableService) {
  struct Case {
    const char* method;
    Value extra;
    bool with_service;
    const char* code;
    const char* category;
    std::string params = "";  // the answer's params, when it has any
  };
  const Case cases[] = {
      {"environment.unityLicense", query("command"), true, "kiv.unity_license.invalid_params", "validation"},
      {"environment.checkUnityLicense", check(std::string(4097, 'p')), true, "kiv.unity_license.invalid_params",
       "validation", R"(,"params":{"reason":"\"editorPath\" is not an absolute path"})"},
      {"environment.checkUnityLicense", check(kShortPath, std::string(257, 'c')), true,
       "kiv.unity_license.invalid_params", "validation"},
      {"environment.checkUnityLicense", check(kShortPath, ""), false, "kiv.unity_license.invalid_params", "validation"},
      {"environment.unityLicense", Value::object(), false, "kiv.unity_license.invalid_params", "validation"},
      {"environment.unityLicense", query(), false, "kiv.unity_license.unavailable", "unavailable"},
      {"environment.checkUnityLicense", check(kShortPath), false, "kiv.unity_license.unavailable", "unavailable"},
  };
  for (const auto& c : cases) {
    FrameFixture f(c.with_service);
    InProcessHost host(f.state);
    const Value payload = f.answer(host, "r1", c.method, c.extra);
    EXPECT_EQ(kiv::json::write_compact(payload),
              std::string(R"({"contractVersion":"0.1","requestId":"r1","ok":false,"error":{"contractVersion":"0.1",)") +
                  R"("code":")" + c.code + R"(","category":")" + c.category +
                  R"(","messageKey":"errors.unityLicense.failed","recoverable":true,"retryable":false,)"
                  R"("correlationId":"corr-r1")" + c.params + "}}")
        << c.method << " " << c.extra.dump().substr(0, 80);
    EXPECT_TRUE(f.lanes->accepted.empty());
  }
}

}  // namespace
