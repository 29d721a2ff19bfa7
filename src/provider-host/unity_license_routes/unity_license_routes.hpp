// The two Unity licence methods: "environment.unityLicense" (a query that
// answers the licence snapshot) and "environment.checkUnityLicense" (a
// command that starts a licence check as a task). The request is checked
// in full before the licence service is consulted.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "common/result.hpp"
#include "provider-host/host/method_table.hpp"
#include "provider-host/unity_license/license_service.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kUnityLicenseMethod = "environment.unityLicense";
inline constexpr std::size_t kMaxEditorPathBytes = 4096;
inline constexpr std::size_t kMaxLicenseCommandIdBytes = 256;

// A checked request: the query, or the check with its editor path and command id.
// The family's methods over the license service; a handler runs once the
// request was read and the service is there.
using UnityLicenseMethodRow = MethodRow<const std::shared_ptr<const UnityLicenseService>, json::Value>;
std::span<const UnityLicenseMethodRow> unity_license_method_table();

struct UnityLicenseRequest {
  bool is_check = false;
  std::string editor_path;
  std::string command_id;
};

// Reads the payload of either method ("environment.unityLicense" when the
// name is exactly that, the check otherwise). Params must be an object with
// "schemaVersion" equal to "0.1" and nothing else for the query, and
// "editorPath" (1 to 4096 bytes, no control character) besides for the
// check; "kind" must be "query" or "command"; the check's "commandId" must
// be 1 to 256 bytes without control characters. The error text says which
// rule refused (for logs and tests); the answer is always invalid params.
Result<UnityLicenseRequest, std::string> read_unity_license_request(std::string_view method,
                                                                    const json::Value& payload);

// The response envelope of a request: invalid params, then unavailable
// when there is no licence service, then the snapshot or the acceptance of
// the check (a refusal keeps its code, message key and category, with the
// request's correlation id and no params).
json::Value handle_unity_license_methods(const std::shared_ptr<const UnityLicenseService>& service,
                                         std::string_view method, const json::Value& payload,
                                         std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
