// The project path of a request whose params are exactly {"projectPath":
// non-empty text}: read by the project routes, and echoed by the project and
// package handlers in the params of their error records so that the front
// end can tell which project a failure concerns.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

// The text when the payload's "params" is an object whose only member is
// "projectPath" and its value a non-empty absolute path of this system
// (a relative one would be read against the working directory); none
// otherwise.
std::optional<std::string> project_path_param(const json::Value& payload);

// Why a sole non-empty "projectPath" text is no path to use (path_param_fault),
// or none (also when the params have another form).
std::optional<std::string> project_path_param_fault(const json::Value& payload);

// {"projectPath": the text} for a sole non-empty "projectPath" of any form;
// none otherwise.
std::optional<EnvelopeParams> error_params_with_project_path(const json::Value& payload);

}  // namespace kiv::provider_host
