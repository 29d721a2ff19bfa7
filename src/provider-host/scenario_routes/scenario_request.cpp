#include "provider-host/scenario_routes/scenario_request.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/scenario_routes/scenario_routes.hpp"

namespace kiv::provider_host {

namespace {

const json::Value& scenario_request_member_or_null(const json::Value& object, const char* key) {
  static const json::Value null_value;
  if (!object.is_object()) return null_value;
  const auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

// Exactly two members, one of them "schemaVersion" and the other `second`.
bool has_version_and(const json::Value& params, const char* second) {
  return params.size() == 2 && params.contains("schemaVersion") && params.contains(second);
}

template <class T>
Result<T, std::string> read_member(const json::Value& params, const char* key) {
  auto r = json::from_value<T>(params[key]);
  if (!r) return Err(std::string(key) + ": " + r.error().message);
  return std::move(r).value();
}

}  // namespace

std::optional<ScenarioMethod> scenario_method_from_name(std::string_view method) {
  const std::span<const ScenarioMethodRow> rows = scenario_method_table();
  const ScenarioMethodRow* row = find_method_row(rows, method);
  if (row == nullptr) return std::nullopt;
  return static_cast<ScenarioMethod>(row - rows.data());
}

Result<ScenarioRequest, std::string> read_scenario_request(ScenarioMethod method,
                                                           const json::Value& payload) {
  if (!request_kind_is(payload, "query")) {
    return Err(std::string("kind is not \"query\""));
  }
  const auto& params = scenario_request_member_or_null(payload, "params");
  if (!params.is_object()) return Err(std::string("params is not an object"));

  switch (method) {
    case ScenarioMethod::ListPlaySetups:
      if (params.size() != 1 || !has_schema_version(params, "0.2")) {
        return Err(std::string("params is not {\"schemaVersion\":\"0.2\"}"));
      }
      return ScenarioRequest(ListPlaySetupsRequest{});

    case ScenarioMethod::GetScenarioSop: {
      const auto& version = scenario_request_member_or_null(params, "schemaVersion");
      if (!version.is_string() || version.get_ref<const std::string&>().size() != 3) {
        return Err(std::string("schemaVersion is not a three-byte text"));
      }
      const auto& v = version.get_ref<const std::string&>();
      if (v == "0.2") {
        if (!has_version_and(params, "selection")) {
          return Err(std::string("version 0.2 wants schemaVersion and selection only"));
        }
        KIV_TRY(auto selection, read_member<project_manager::PlaySetupSelection>(params, "selection"));
        return ScenarioRequest(PlaySetupGuideRequest{selection});
      }
      if (v == "0.1") {
        if (!has_version_and(params, "scenario")) {
          return Err(std::string("version 0.1 wants schemaVersion and scenario only"));
        }
        KIV_TRY(auto sop, read_member<scenario::ScenarioSopParams>(params, "scenario"));
        return ScenarioRequest(SoftwareCheckRequest{sop});
      }
      return Err("unknown schemaVersion " + v);
    }

    case ScenarioMethod::CheckScenarioEnvironment: {
      if (!has_version_and(params, "intent") || params["schemaVersion"] != json::Value("0.1")) {
        return Err(std::string("params is not {\"schemaVersion\":\"0.1\",\"intent\":...}"));
      }
      KIV_TRY(auto intent, read_member<orchestrator::DeploymentIntent>(params, "intent"));
      return ScenarioRequest(ScenarioEnvironmentRequest{std::move(intent)});
    }
  }
  return Err(std::string("unknown method"));
}

json::Value scenario_validation_response(std::string_view request_id,
                                         std::string_view correlation_id, std::string_view code) {
  return build_error_response_envelope(request_id, correlation_id, code, kScenarioMessageKey,
                                       orchestrator::to_string(orchestrator::ErrorCategory::Validation), {});
}

json::Value scenario_unavailable_response(std::string_view request_id, std::string_view correlation_id) {
  return build_error_response_envelope(request_id, correlation_id, kScenarioUnavailableCode,
                                       kScenarioMessageKey,
                                       orchestrator::to_string(orchestrator::ErrorCategory::Unavailable), {});
}

}  // namespace kiv::provider_host
