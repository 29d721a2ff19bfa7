#include "provider-host/protocol/envelopes.hpp"

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_errors.hpp"

namespace kiv::provider_host {

namespace {
constexpr const char* kContractVersion = "0.1";
}

json::Value build_ok_response_envelope(std::string_view request_id, json::Value value) {
  json::Value out = json::Value::object();
  out["contractVersion"] = kContractVersion;
  out["requestId"] = std::string(request_id);
  out["ok"] = true;
  out["value"] = std::move(value);
  return out;
}

json::Value build_error_response_envelope(std::string_view request_id,
                                          std::string_view correlation_id, std::string_view code,
                                          std::string_view message_key, std::string_view category,
                                          const EnvelopeParams& params) {
  json::Value error = json::Value::object();
  error["contractVersion"] = kContractVersion;
  error["code"] = std::string(code);
  error["category"] = std::string(category);
  error["messageKey"] = std::string(message_key);
  error["recoverable"] = true;
  error["retryable"] = false;
  error["correlationId"] = std::string(correlation_id);
  if (!params.empty()) {
    json::Value p = json::Value::object();
    for (const auto& [name, value] : params) p[name] = json::to_value(value);
    error["params"] = std::move(p);
  }
  json::Value out = json::Value::object();
  out["contractVersion"] = kContractVersion;
  out["requestId"] = std::string(request_id);
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

json::Value build_busy_response_envelope(std::string_view request_id, std::string_view correlation_id,
                                         std::string_view code, std::string_view message_key,
                                         const EnvelopeParams& params) {
  json::Value out = build_error_response_envelope(request_id, correlation_id, code, message_key, "conflict", params);
  out["error"]["retryable"] = true;
  return out;
}

json::Value build_error_response_envelope(std::string_view request_id,
                                          std::string_view correlation_id,
                                          const orchestrator::AppErrorV1& error) {
  EnvelopeParams params;
  if (error.params) params.assign(error.params->begin(), error.params->end());
  return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key,
                                       orchestrator::to_string(error.category), params);
}

std::optional<json::Value> journal_recovery_response(std::string_view request_id, std::string_view correlation_id,
                                                     const orchestrator::AppErrorV1& refusal) {
  if (!orchestrator::task_errors::is_journal_recovery_required(refusal)) return std::nullopt;
  return build_error_response_envelope(request_id, correlation_id, refusal);
}

}  // namespace kiv::provider_host
