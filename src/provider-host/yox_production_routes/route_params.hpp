// The shared parameter readers and checks of the production routes. A
// failed reading becomes a production error with a fixed code and detail
// before any production service runs.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::provider_host {

// The text of `key` when it is a JSON text of at least one byte; otherwise
// params_invalid "Missing <key>." (the same for a missing key, another JSON
// type and an empty text).
Result<std::string, orchestrator::AppErrorV1> read_required_text_param(const json::Value& params,
                                                                       std::string_view key);

// Whether every member name of `params` is one of the space-separated names
// of `allowed` or `common` (whole-text comparison).
bool has_only_allowed_keys(const json::Value& params, std::string_view allowed, std::string_view common);

// Every byte an ASCII letter, digit, '_' or '-' (the empty text passes).
bool has_only_identifier_chars(std::string_view text);

// Every key 1 to 100 ASCII letters, digits, '_' or '-', every value 1 to 256
// bytes without a NUL character.
bool are_valid_material_choices(const std::map<std::string, std::string>& choices);

}  // namespace kiv::provider_host
