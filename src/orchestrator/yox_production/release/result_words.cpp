/*
 * Filters the optional values of upload and local-test results. Reasons and sources go through one
 * shared list lookup, while avatar ids and SDK observations have checks of their own. Each filter
 * returns its input unchanged or nothing, so a caller cannot tell a dropped value from an absent
 * one.
 */
#include "orchestrator/yox_production/release/result_words.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include "orchestrator/yox_production/release/blueprint_id.hpp"

namespace kiv::orchestrator {

namespace detail_result_words {

// The array size must match the number of words. A size too large would leave empty entries at the
// end, and an empty reason would then count as listed; a size too small does not compile.
constexpr std::array<std::string_view, 16> kUploadFailureReasons = {
    "build",           "upload",         "timeout",          "unknown",
    "ownership",       "cancelled",      "validation",       "interrupted",
    "build_blocked",   "avatar_missing", "scene_not_saved",  "sign_in_required",
    "thumbnail_missing", "agreement_declined", "editor_unavailable", "no_publish_permission",
};

// Kept apart from the upload list because the two differ: "bridge_outdated" and
// "platform_unsupported" pass only here, while "ownership" or "thumbnail_missing" pass only for
// uploads.
constexpr std::array<std::string_view, 13> kLocalTestFailureReasons = {
    "build",          "timeout",         "unknown",          "cancelled",
    "validation",     "interrupted",     "build_blocked",    "avatar_missing",
    "scene_not_saved", "bridge_outdated", "sign_in_required", "editor_unavailable",
    "platform_unsupported",
};

constexpr std::array<std::string_view, 2> kResultSources = {"panel", "kiv_session"};

// The text when it is byte for byte one of `words`, else nothing.
template <std::size_t N>
std::optional<std::string> keep_if_listed(std::optional<std::string> text,
                                          const std::array<std::string_view, N>& words) {
  if (!text) return std::nullopt;
  // Case and spaces count: "timeout" is kept, "Timeout" and "timeout " are dropped.
  const bool listed = std::find(words.begin(), words.end(), std::string_view(*text)) != words.end();
  if (!listed) return std::nullopt;
  return text;
}

}  // namespace detail_result_words

std::optional<std::string> classify_upload_failure_reason(std::optional<std::string> reason) {
  return detail_result_words::keep_if_listed(std::move(reason), detail_result_words::kUploadFailureReasons);
}

std::optional<std::string> classify_local_test_failure_reason(std::optional<std::string> reason) {
  return detail_result_words::keep_if_listed(std::move(reason), detail_result_words::kLocalTestFailureReasons);
}

std::optional<std::string> keep_known_upload_source(std::optional<std::string> source) {
  return detail_result_words::keep_if_listed(std::move(source), detail_result_words::kResultSources);
}

std::optional<std::string> keep_known_local_test_source(std::optional<std::string> source) {
  return detail_result_words::keep_if_listed(std::move(source), detail_result_words::kResultSources);
}

std::optional<std::string> keep_valid_avatar_id(std::optional<std::string> avatar_id) {
  // The presence test must come first, since the id is dereferenced right after it.
  if (!avatar_id || !is_avatar_blueprint_id(*avatar_id)) return std::nullopt;
  return avatar_id;
}

std::optional<json::Value> keep_sdk_observation_if_checked(std::optional<json::Value> observation) {
  if (!observation || !observation->is_object()) return std::nullopt;
  const auto state = observation->find("state");
  // The type must be known before the text is taken by reference below, because `get_ref` throws
  // when the value is not a string.
  if (state == observation->end() || !state->is_string()) return std::nullopt;
  const auto& text = state->get_ref<const std::string&>();
  if (text != "checked" && text != "partial") return std::nullopt;
  // The other members of the object are passed on unexamined; only "state" was judged.
  return observation;
}

}  // namespace kiv::orchestrator
