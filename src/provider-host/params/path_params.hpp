// The one check of every request parameter that names a file or folder on
// this machine ("projectPath", "parent", "path", "packageRoot", "sourcePath",
// "sourceFolder", ...). The path is used as given, so it must be whole and
// mean the same whatever the process's working directory: a NUL would cut
// it short in every system call (the answer would be about a shorter path),
// and a relative path would be read against the working directory. Every
// route runs it before anything is planned or a task exists, and refuses
// with its family's invalid-params error and the reason (`reason_params`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

// Why `text`, the value of the parameter `key`, cannot name a path, or none:
// it is empty, holds a NUL character, is not valid UTF-8, or is not an
// absolute path of this system (common::is_absolute_path_text: on Linux
// "C:\x" is relative). The reason names the parameter.
std::optional<std::string> path_param_fault(std::string_view key, std::string_view text);

// The member `key` of the payload's "params" object when it is text; null
// when the payload, its "params" or the member is absent or of another kind.
const std::string* payload_text_param(const json::Value& payload, std::string_view key);

// The fault of the member `key` of the payload's "params" object when it is
// a text that cannot name a path (the empty text among them), or none. For
// a refusal whose reader stopped before the path's own check: the answer
// still says what is wrong with the path.
std::optional<std::string> payload_path_param_fault(const json::Value& payload, std::string_view key);

// {"reason": reason}: the params of an invalid-params answer that says why.
EnvelopeParams reason_params(std::string reason);

}  // namespace kiv::provider_host
