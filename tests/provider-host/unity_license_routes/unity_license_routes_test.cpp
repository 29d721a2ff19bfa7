// Request checks and answers of "environment.unityLicense" and
// "environment.checkUnityLicense".
#include "provider-host/unity_license_routes/unity_license_routes.hpp"

#include <gtest/gtest.h>

#include "common/codec_io.hpp"
#include "provider-host/unity_license/license_fixture.hpp"
#include "support/test_paths.hpp"

namespace unity_license_routes_test {

using namespace kiv::provider_host;
using kiv::json::Value;
using kiv::test_support::absolute_test_path;
using kiv::test::LicenseTempDir;
using kiv::test::RecordingUnityLanes;
using kiv::test::ScriptedLicenseEnvironment;

constexpr const char* kCheck = "environment.checkUnityLicense";
constexpr const char* kQuery = "environment.unityLicense";

Value query_payload() {
  return Value{{"contractVersion", "0.1"}, {"requestId", "r-1"}, {"correlationId", "c-1"},
               {"kind", "query"},          {"method", kQuery},  {"params", {{"schemaVersion", "0.1"}}}};
}

const std::string kEditorPath = absolute_test_path("C:\\opt\\Unity\\Editor\\Unity.exe");
const std::string kShortPath = absolute_test_path("C:\\u");
const std::string kRootPath = absolute_test_path("C:\\");

Value check_payload(const std::string& path = kEditorPath, const std::string& command = "cmd-1") {
  return Value{{"contractVersion", "0.1"},
               {"requestId", "r-1"},
               {"correlationId", "c-1"},
               {"kind", "command"},
               {"method", kCheck},
               {"commandId", command},
               {"params", {{"schemaVersion", "0.1"}, {"editorPath", path}}}};
}

struct RoutesFixture {
  LicenseTempDir tmp;
  std::shared_ptr<ScriptedLicenseEnvironment> environment = std::make_shared<ScriptedLicenseEnvironment>();
  std::shared_ptr<RecordingUnityLanes> lanes = std::make_shared<RecordingUnityLanes>();
  std::shared_ptr<const UnityLicenseService> service = std::make_shared<const UnityLicenseService>(
      UnityLicenseService{tmp / "unity-license", environment, nullptr, nullptr, lanes});

  Value handle(const char* method, const Value& payload, bool with_service = true) const {
    return handle_unity_license_methods(with_service ? service : nullptr, method, payload, "r-1", "c-1");
  }
};

std::string error_code(const Value& envelope) {
  if (envelope["ok"] != false) return "ok";
  return envelope["error"]["code"].get<std::string>();
}

TEST(UnityLicenseRoutes, QueryAnswersTheSnapshot) {
  RoutesFixture f;
  const auto envelope = f.handle(kQuery, query_payload());
  ASSERT_EQ(envelope["ok"], true);
  EXPECT_EQ(envelope["requestId"], "r-1");
  const auto& value = envelope["value"];
  EXPECT_EQ(value["schemaVersion"], "0.1");
  EXPECT_TRUE(value["lastCheck"].is_null());
  EXPECT_EQ(value["state"], "unknown");
  EXPECT_EQ(value["nextAction"], "run_check");
  EXPECT_TRUE(f.lanes->accepted.empty());
}

TEST(UnityLicenseRoutes, CheckAnswersTheAcceptedTask) {
  RoutesFixture f;
  const auto envelope = f.handle(kCheck, check_payload());
  ASSERT_EQ(envelope["ok"], true) << envelope.dump();
  EXPECT_EQ(kiv::json::write_compact(envelope["value"]), R"({"schemaVersion":"0.1","taskId":"task-1"})");
  ASSERT_EQ(f.lanes->accepted.size(), 1u);
  EXPECT_EQ(f.lanes->accepted[0].idempotency_key, "cmd-1");
  EXPECT_EQ(f.lanes->accepted[0].submission.correlation_id, "c-1");
  EXPECT_EQ(f.environment->resolved_paths(), std::vector<std::string>{kEditorPath});
}

TEST(UnityLicenseRoutes, RequestChecks) {
  struct Case {
    const char* name;
    const char* method;
    Value payload;
    bool accepted;
    std::string reason = "";  // of a refusal: an editor path that cannot name a file says why
  };
  auto with = [](Value payload, const char* key, Value member) {
    payload[key] = std::move(member);
    return payload;
  };
  auto without = [](Value payload, const char* key) {
    payload.erase(key);
    return payload;
  };
  auto params = [&](Value payload, Value p) { return with(std::move(payload), "params", std::move(p)); };
  const std::string c1_control = "a\xC2\x85z";  // U+0085

  const Case cases[] = {
      {"query", kQuery, query_payload(), true},
      {"query as command", kQuery, with(query_payload(), "kind", "command"), false},
      {"query with extra param", kQuery, params(query_payload(), {{"schemaVersion", "0.1"}, {"x", 1}}), false},
      {"query with any commandId", kQuery, with(query_payload(), "commandId", 5), true},
      {"query schemaVersion 0.2", kQuery, params(query_payload(), {{"schemaVersion", "0.2"}}), false},
      {"query schemaVersion number", kQuery, params(query_payload(), {{"schemaVersion", 0.1}}), false},
      {"query params missing", kQuery, without(query_payload(), "params"), false},
      {"query params array", kQuery, params(query_payload(), Value::array({"0.1"})), false},
      {"query without kind", kQuery, without(query_payload(), "kind"), false},
      {"payload not an object", kQuery, Value::array(), false},
      {"check", kCheck, check_payload(), true},
      {"check as query", kCheck, with(check_payload(), "kind", "query"), false},
      {"check without commandId", kCheck, without(check_payload(), "commandId"), false},
      {"check empty commandId", kCheck, check_payload(kShortPath, ""), false},
      {"check commandId 256 bytes", kCheck, check_payload(kShortPath, std::string(256, 'c')), true},
      {"check commandId 257 bytes", kCheck, check_payload(kShortPath, std::string(257, 'c')), false},
      {"check commandId with tab", kCheck, check_payload(kShortPath, "a\tb"), false},
      {"check commandId number", kCheck, with(check_payload(), "commandId", 1), false},
      {"check editorPath 4096 bytes", kCheck, check_payload(kRootPath + std::string(4096 - kRootPath.size(), 'p')),
       true},
      {"check relative editorPath", kCheck, check_payload("Editor/Unity"), false, "\"editorPath\" is not an absolute path"},
      {"check editorPath 4097 bytes", kCheck, check_payload(std::string(4097, 'p')), false,
       "\"editorPath\" is not an absolute path"},
      {"check empty editorPath", kCheck, check_payload(""), false, "\"editorPath\" is empty"},
      {"check editorPath with line feed", kCheck, check_payload(kRootPath + "a\nb"), false,
       "\"editorPath\" holds a control character"},
      {"check editorPath with U+0085", kCheck, check_payload(c1_control), false,
       "\"editorPath\" is not an absolute path"},
      {"check without editorPath", kCheck, params(check_payload(), {{"schemaVersion", "0.1"}, {"path", kShortPath}}),
       false},
      {"check with a third param", kCheck,
       params(check_payload(), {{"schemaVersion", "0.1"}, {"editorPath", kShortPath}, {"x", 1}}), false},
      {"any other method name is the check", "environment.unitylicense", check_payload(), true},
  };
  for (const auto& c : cases) {
    RoutesFixture f;
    const auto envelope = f.handle(c.method, c.payload);
    if (c.accepted) {
      EXPECT_EQ(envelope["ok"], true) << c.name << ": " << envelope.dump();
      continue;
    }
    const std::string params = c.reason.empty() ? "" : R"(,"params":{"reason":)" + Value(c.reason).dump() + "}";
    EXPECT_EQ(kiv::json::write_compact(envelope),
              R"({"contractVersion":"0.1","requestId":"r-1","ok":false,"error":{"contractVersion":"0.1",)"
              R"("code":"kiv.unity_license.invalid_params","category":"validation",)"
              R"("messageKey":"errors.unityLicense.failed","recoverable":true,"retryable":false,"correlationId":"c-1")" +
                  params + "}}")
        << c.name;
    // Nothing reached the service.
    EXPECT_TRUE(f.environment->resolved_paths().empty()) << c.name;
    EXPECT_EQ(f.environment->observes(), 0u) << c.name;
  }
}

TEST(UnityLicenseRoutes, WithoutTheServiceValidRequestsAreUnavailable) {
  RoutesFixture f;
  for (const auto& [method, payload] : {std::pair{kQuery, query_payload()}, std::pair{kCheck, check_payload()}}) {
    const auto envelope = f.handle(method, payload, false);
    EXPECT_EQ(error_code(envelope), "kiv.unity_license.unavailable");
    EXPECT_EQ(envelope["error"]["category"], "unavailable");
    EXPECT_EQ(envelope["error"]["messageKey"], "errors.unityLicense.failed");
  }
  EXPECT_EQ(error_code(f.handle(kCheck, check_payload(""), false)), "kiv.unity_license.invalid_params");
}

TEST(UnityLicenseRoutes, RefusedCheckKeepsCodeKeyAndCategoryOnly) {
  RoutesFixture f;
  auto refusal = kiv::orchestrator::new_app_error("kiv.task.idempotency_conflict",
                                                  kiv::orchestrator::ErrorCategory::Conflict,
                                                  "errors.task.idempotencyConflict", "task-corr");
  refusal = kiv::orchestrator::app_error_with_param(refusal, "taskId", "task-0");
  f.lanes->refusal = refusal;
  auto envelope = f.handle(kCheck, check_payload());
  EXPECT_EQ(kiv::json::write_compact(envelope["error"]),
            R"({"contractVersion":"0.1","code":"kiv.task.idempotency_conflict","category":"conflict",)"
            R"("messageKey":"errors.task.idempotencyConflict","recoverable":true,"retryable":false,"correlationId":"c-1"})");

  f.lanes->refusal.reset();
  f.environment->editors = {kiv::Err(unity_license_error(kUnityLicenseEditorUnavailable))};
  envelope = f.handle(kCheck, check_payload());
  EXPECT_EQ(error_code(envelope), "kiv.unity_license.editor_unavailable");
  EXPECT_EQ(envelope["error"]["category"], "validation");
  EXPECT_EQ(envelope["error"]["correlationId"], "c-1");

  // Without Unity work lanes the check is unavailable before the path is looked at.
  auto no_lanes = std::make_shared<const UnityLicenseService>(
      UnityLicenseService{f.tmp / "unity-license", f.environment, nullptr, nullptr, nullptr});
  const auto resolved_before = f.environment->resolved_paths().size();
  envelope = handle_unity_license_methods(no_lanes, kCheck, check_payload(), "r-1", "c-1");
  EXPECT_EQ(error_code(envelope), "kiv.unity_license.unavailable");
  EXPECT_EQ(f.environment->resolved_paths().size(), resolved_before);
}

TEST(UnityLicenseRoutes, JobErrorBuildersAreValidationErrors) {
  const auto store = unity_license_store_failed_error(std::make_error_code(std::errc::no_space_on_device));
  const auto project = unity_license_project_unavailable_error(std::string("anything"));
  EXPECT_TRUE(kiv::test::is_licence_error(store, kUnityLicenseStoreFailed));
  EXPECT_TRUE(kiv::test::is_licence_error(project, kUnityLicenseProjectUnavailable));
  EXPECT_FALSE(store.field_path.has_value());
  EXPECT_FALSE(project.redacted_context.has_value());
}

}  // namespace
