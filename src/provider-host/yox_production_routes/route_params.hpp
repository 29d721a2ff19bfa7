// The shared parameter readers and checks of the production routes. A
// failed reading becomes a production error with a fixed code and detail
// before any production service runs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/enumerations.hpp"
#include "orchestrator/records/task_records.hpp"
#include "orchestrator/yox_production/lines/selection_records.hpp"

namespace kiv::provider_host {

// The text of `key` when it is a JSON text of at least one byte; otherwise
// params_invalid "Missing <key>." (the same for a missing key, another JSON
// type and an empty text).
Result<std::string, orchestrator::AppErrorV1> read_required_text_param(const json::Value& params,
                                                                       std::string_view key);

// As `read_required_text_param`, for a path: one that is not an absolute path
// of this system is refused as well (a relative one would be read against the
// working directory).
Result<std::string, orchestrator::AppErrorV1> read_required_absolute_path_param(const json::Value& params,
                                                                                std::string_view key);

// Whether every member name of `params` is one of the space-separated names
// of `allowed` or `common` (whole-text comparison).
bool has_only_allowed_keys(const json::Value& params, std::string_view allowed, std::string_view common);

// Every byte an ASCII letter, digit, '_' or '-' (the empty text passes).
bool has_only_identifier_chars(std::string_view text);

// Every key 1 to 100 ASCII letters, digits, '_' or '-', every value 1 to 256
// bytes without a NUL character.
bool are_valid_material_choices(const std::map<std::string, std::string>& choices);

// Every character Unicode White_Space (an empty text is blank).
bool is_blank_text(std::string_view text);

// Whether some text is empty, longer than 600 characters (Unicode scalar
// values) or holds a NUL character.
bool any_text_empty_or_unbounded(const std::vector<std::string>& texts);

// The parameter values the arms read through the record readers: the
// record, or the reader's own message (which some arms pass on as their
// detail). An enumeration is read from its wire name as a JSON text or as
// the single key (with a null value) of an object.
Result<orchestrator::AssemblySelection, std::string> read_assembly_selection(const json::Value& value);
Result<orchestrator::RecipeApplyChoice, std::string> read_recipe_apply_choice(const json::Value& value);
Result<orchestrator::TextureRank, std::string> read_texture_rank(const json::Value& value);
Result<orchestrator::TexturePlatform, std::string> read_texture_platform(const json::Value& value);

// The picture a preview method answers: {"mediaType":"image/png","data"}
// with the PNG bytes in standard base64 with padding ("" for no bytes).
json::Value preview_image_result(std::string_view png_bytes);

}  // namespace kiv::provider_host
