/*
 * Reads and checks request parameters for the production routes. The readers return either the
 * value or an error: the text and path readers build a finished production error, while the record
 * readers return only a message and leave the error code to their caller. The remaining checks
 * answer yes or no and leave the refusal to the arm.
 */
#include "provider-host/yox_production_routes/route_params.hpp"

#include <algorithm>

#include "common/base64.hpp"
#include "common/codec_io.hpp"
#include "common/path_text.hpp"
#include "common/unicode.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "provider-host/params/path_params.hpp"

namespace kiv::provider_host {

namespace detail_route_params {

// Whether `name` is one of the space-separated words of `list`.
bool is_listed_word(std::string_view list, std::string_view name) {
  // For "runId path" the first pass compares "runId" and drops six characters, space included; the
  // second finds no space and compares "path" as the rest.
  while (!list.empty()) {
    const auto space = list.find(' ');
    const std::string_view word = list.substr(0, space);
    if (word == name) return true;
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (space == std::string_view::npos) break;
    list.remove_prefix(space + 1);
  }
  return false;
}

// Only the message of the reader's error is kept.
template <class T>
Result<T, std::string> read_record(const json::Value& value) {
  auto read = json::from_value<T>(value);
  if (!read) return Err(std::move(read).error().message);
  return std::move(read).value();
}

}  // namespace detail_route_params

Result<std::string, orchestrator::AppErrorV1> read_required_text_param(const json::Value& params,
                                                                       std::string_view key) {
  if (params.is_object()) {
    const auto it = params.find(std::string(key));
    // The type is tested before get_ref, which needs a text. A text of spaces only is not empty
    // and passes; is_blank_text covers that case.
    if (it != params.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return Err(orchestrator::new_yox_production_error("params_invalid", "Missing " + std::string(key) + "."));
}

Result<std::string, orchestrator::AppErrorV1> read_required_absolute_path_param(const json::Value& params,
                                                                                std::string_view key) {
  KIV_TRY(std::string text, read_required_text_param(params, key));
  // The fault text comes without a full stop, which is added here.
  if (auto fault = path_param_fault(key, text)) {
    return Err(orchestrator::new_yox_production_error("params_invalid", *fault + "."));
  }
  return text;
}

// Finds unknown names only: a missing key goes unnoticed, and an empty object passes.
bool has_only_allowed_keys(const json::Value& params, std::string_view allowed, std::string_view common) {
  for (const auto& [key, value] : params.items()) {
    (void)value;
    if (!detail_route_params::is_listed_word(allowed, key) && !detail_route_params::is_listed_word(common, key)) {
      return false;
    }
  }
  return true;
}

bool has_only_identifier_chars(std::string_view text) {
  // Explicit ranges keep the test independent of the locale. Bytes of non-ASCII characters fall
  // outside them whether char is signed or not, so "é" fails.
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool are_valid_material_choices(const std::map<std::string, std::string>& choices) {
  return std::ranges::all_of(choices, [](const auto& entry) {
    const auto& [key, value] = entry;
    // The explicit empty test is needed because has_only_identifier_chars accepts an empty text.
    // An empty map passes as a whole.
    return !key.empty() && key.size() <= 100 && has_only_identifier_chars(key) && !value.empty() &&
           value.size() <= 256 && value.find('\0') == std::string::npos;
  });
}

bool is_blank_text(std::string_view text) { return common::is_blank(text); }

// True means that a text is bad, the opposite sense of are_valid_material_choices; an empty list
// gives false. Length counts characters, so 600 three-byte characters (1800 bytes) still pass.
bool any_text_empty_or_unbounded(const std::vector<std::string>& texts) {
  return std::ranges::any_of(texts, [](const std::string& text) {
    return text.empty() || text.find('\0') != std::string::npos || common::code_point_count(text) > 600;
  });
}

Result<orchestrator::AssemblySelection, std::string> read_assembly_selection(const json::Value& value) {
  return detail_route_params::read_record<orchestrator::AssemblySelection>(value);
}

Result<orchestrator::RecipeApplyChoice, std::string> read_recipe_apply_choice(const json::Value& value) {
  return detail_route_params::read_record<orchestrator::RecipeApplyChoice>(value);
}

Result<orchestrator::TextureRank, std::string> read_texture_rank(const json::Value& value) {
  return detail_route_params::read_record<orchestrator::TextureRank>(value);
}

Result<orchestrator::TexturePlatform, std::string> read_texture_platform(const json::Value& value) {
  return detail_route_params::read_record<orchestrator::TexturePlatform>(value);
}

// The bytes are not inspected and the media type is fixed, so the caller must pass a PNG.
json::Value preview_image_result(std::string_view png_bytes) {
  json::Value result = json::Value::object();
  result["mediaType"] = "image/png";
  result["data"] = common::encode_base64_standard_padded(png_bytes);
  return result;
}

}  // namespace kiv::provider_host
