#include "provider-host/unity_license_routes/unity_license_routes.hpp"

#include <nlohmann/json.hpp>

#include "common/path_text.hpp"
#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/unity_license/license_check.hpp"
#include "provider-host/unity_license/license_errors.hpp"
#include "provider-host/unity_license/license_snapshot.hpp"

namespace kiv::provider_host {

namespace {

// A text member of 1 to `max_bytes` bytes without control characters.
std::optional<std::string> bounded_text(const json::Value& object, const char* key, std::size_t max_bytes) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.empty() || text.size() > max_bytes || common::contains_control(text)) return std::nullopt;
  return text;
}

// Why the request's "editorPath" cannot name the Editor, or none: a text
// that names no path, then one outside the member's limits (a control
// character such as a line break, more than kMaxEditorPathBytes bytes).
std::optional<std::string> editor_path_fault(const json::Value& payload) {
  if (auto fault = payload_path_param_fault(payload, "editorPath")) return fault;
  const std::string* text = payload_text_param(payload, "editorPath");
  if (text == nullptr) return std::nullopt;
  if (common::contains_control(*text)) return std::string("\"editorPath\" holds a control character");
  if (text->size() > kMaxEditorPathBytes) {
    return "\"editorPath\" is longer than " + std::to_string(kMaxEditorPathBytes) + " bytes";
  }
  return std::nullopt;
}

json::Value error_envelope(std::string_view request_id, std::string_view correlation_id,
                           const orchestrator::AppErrorV1& error) {
  return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key,
                                       orchestrator::to_string(error.category), {});
}

using LicenseServicePtr = std::shared_ptr<const UnityLicenseService>;

json::Value observe_unity_license(const LicenseServicePtr& service, const MethodCall& call) {
  return build_ok_response_envelope(call.request_id, json::to_value(observe_unity_license_snapshot(*service)));
}

json::Value check_unity_license(const LicenseServicePtr& service, const MethodCall& call) {
  // The check's members, which the request reader accepted.
  auto request = read_unity_license_request(call.method, call.payload);
  auto accepted = start_unity_license_check(service, request->editor_path, call.correlation_id, request->command_id);
  if (!accepted) return error_envelope(call.request_id, call.correlation_id, accepted.error());
  return build_ok_response_envelope(call.request_id, std::move(accepted).value());
}

constexpr UnityLicenseMethodRow kUnityLicenseMethods[] = {
    {kUnityLicenseMethod, MethodKind::Query, HostService::UnityLicense, "environment.unityLicense",
     observe_unity_license},
    {"environment.checkUnityLicense", MethodKind::Command, HostService::UnityLicenseCheck,
     "environment.checkUnityLicense", check_unity_license},
};

}  // namespace

std::span<const UnityLicenseMethodRow> unity_license_method_table() { return kUnityLicenseMethods; }

Result<UnityLicenseRequest, std::string> read_unity_license_request(std::string_view method,
                                                                    const json::Value& payload) {
  UnityLicenseRequest request;
  // A name outside the table is read as a check.
  const UnityLicenseMethodRow* row = find_method_row(unity_license_method_table(), method);
  request.is_check = row == nullptr || row->kind == MethodKind::Command;
  if (!payload.is_object()) return Err(std::string("payload is not an object"));

  const auto params = payload.find("params");
  if (params == payload.end() || !params->is_object()) return Err(std::string("params is not an object"));
  if (!has_schema_version(*params, kUnityLicenseSchemaVersion)) {
    return Err(std::string("schemaVersion is not \"0.1\""));
  }
  if (!request.is_check) {
    if (params->size() != 1) return Err(std::string("params has other members"));
  } else {
    if (params->size() != 2) return Err(std::string("params needs exactly schemaVersion and editorPath"));
    auto path = bounded_text(*params, "editorPath", kMaxEditorPathBytes);
    if (!path) return Err(std::string("editorPath refused"));
    if (auto fault = path_param_fault("editorPath", *path)) return Err(std::move(*fault));
    request.editor_path = std::move(*path);
  }

  const std::string_view wanted_kind = request.is_check ? "command" : "query";
  if (!request_kind_is(payload, wanted_kind)) {
    return Err("kind is not \"" + std::string(wanted_kind) + "\"");
  }
  if (request.is_check) {
    auto command_id = bounded_text(payload, "commandId", kMaxLicenseCommandIdBytes);
    if (!command_id) return Err(std::string("commandId refused"));
    request.command_id = std::move(*command_id);
  }
  return request;
}

json::Value handle_unity_license_methods(const std::shared_ptr<const UnityLicenseService>& service,
                                         std::string_view method, const json::Value& payload,
                                         std::string_view request_id, std::string_view correlation_id) {
  auto request = read_unity_license_request(method, payload);
  if (!request) {
    // An editor path that cannot name a file says why, whatever else is
    // wrong with the request; the other refusals carry no reason.
    const UnityLicenseMethodRow* row = find_method_row(unity_license_method_table(), method);
    const bool check = row == nullptr || row->kind == MethodKind::Command;
    auto reason = check ? editor_path_fault(payload) : std::nullopt;
    const orchestrator::AppErrorV1 error = unity_license_error(kUnityLicenseInvalidParams);
    return build_error_response_envelope(request_id, correlation_id, error.code, error.message_key,
                                         orchestrator::to_string(error.category),
                                         reason ? reason_params(std::move(*reason)) : EnvelopeParams{});
  }
  if (!service) return error_envelope(request_id, correlation_id, unity_license_error(kUnityLicenseUnavailable));

  const UnityLicenseMethodRow* row = find_method_row(unity_license_method_table(), method);
  const auto handle = row != nullptr ? row->handle : check_unity_license;
  return handle(service, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
