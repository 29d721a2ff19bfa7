// The filters an upload or local-test result passes through before a line
// records it: each keeps a value only when it is one of the words the system
// knows (or has the expected form) and otherwise drops it, so that only this
// fixed vocabulary is recorded. An absent value stays absent; nothing fails.
#pragma once

#include <optional>
#include <string>

#include "common/json.hpp"

namespace kiv::orchestrator {

// Exactly one of the 16 upload failure reasons.
std::optional<std::string> classify_upload_failure_reason(std::optional<std::string> reason);
// Exactly one of the 13 local-test failure reasons.
std::optional<std::string> classify_local_test_failure_reason(std::optional<std::string> reason);

// Exactly "panel" or "kiv_session", the sources the editor bridge reports.
std::optional<std::string> keep_known_upload_source(std::optional<std::string> source);
std::optional<std::string> keep_known_local_test_source(std::optional<std::string> source);

// An avatar id of the form `is_avatar_blueprint_id` accepts.
std::optional<std::string> keep_valid_avatar_id(std::optional<std::string> avatar_id);

// An SDK sign-in or review observation: kept whole when it is an object
// whose "state" is the text "checked" or "partial".
std::optional<json::Value> keep_sdk_observation_if_checked(std::optional<json::Value> observation);

}  // namespace kiv::orchestrator
