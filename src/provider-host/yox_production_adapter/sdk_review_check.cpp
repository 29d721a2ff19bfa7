/*
 * Accepts or rejects a review as a whole, stopping at the first rule it breaks. Objects are held
 * to an exact member count and each expected key is then required, so an unknown extra member is
 * rejected without being looked for. The two list validators look only at the elements; that the
 * value is an array of permitted length is established by the helper through which the main check
 * calls them.
 */
#include "provider-host/yox_production_adapter/sdk_review_check.hpp"

#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace kiv::provider_host {

namespace detail_sdk_review_check {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

bool is_rating_word(std::string_view text) { return is_one_of(text, {"Excellent", "Good", "Medium", "Poor", "VeryPoor"}); }

// A text of `min` to 600 code points without NUL.
bool bounded_text(const json::Value& object, const char* key, std::size_t min) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  if (text.find('\0') != std::string::npos) return false;
  // Counted in code points, not bytes: 600 characters of three bytes each still pass.
  const std::size_t chars = common::code_point_count(text);
  return chars >= min && chars <= kSdkReviewTextMaxChars;
}

// Null stands for both an absent member and one that is not a string. The pointer leads into
// `object` and must not outlive it.
const std::string* text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// A count of three, together with the three keys each validator requires, rules out further
// members.
bool is_object_of_three(const json::Value& value) { return value.is_object() && value.size() == 3; }

// 64 elements pass and 65 fail before any is examined. An empty array passes, since the
// validators' loops then find nothing to reject.
bool valid_list(const json::Value& review, const char* key, bool (*valid)(const json::Value&)) {
  auto it = review.find(key);
  if (it == review.end() || !it->is_array() || it->size() > kSdkReviewListMax) return false;
  return valid(*it);
}

}  // namespace detail_sdk_review_check

bool check_review_detail(std::string_view text) {
  return text.find('\0') == std::string_view::npos && common::code_point_count(text) <= kSdkReviewTextMaxChars;
}

bool check_overall_rating(std::string_view text) {
  return text.empty() || text == "None" || detail_sdk_review_check::is_rating_word(text);
}

bool validate_readiness_issues(const json::Value& issues) {
  namespace d = detail_sdk_review_check;
  for (const json::Value& issue : issues) {
    if (!d::is_object_of_three(issue)) return false;
    const std::string* level = d::text_member(issue, "level");
    if (level == nullptr || !d::is_one_of(*level, {"error", "warning", "info"})) return false;
    if (!d::bounded_text(issue, "text", 1)) return false;
    auto can_fix = issue.find("canFix");
    if (can_fix == issue.end() || !can_fix->is_boolean()) return false;
  }
  return true;
}

bool validate_readiness_stats(const json::Value& stats) {
  namespace d = detail_sdk_review_check;
  for (const json::Value& stat : stats) {
    if (!d::is_object_of_three(stat)) return false;
    if (!d::bounded_text(stat, "category", 1)) return false;
    const std::string* rating = d::text_member(stat, "rating");
    if (rating == nullptr || !d::is_rating_word(*rating)) return false;
    // A minimum of 0 allows an empty text, but the member must still be present and a string.
    if (!d::bounded_text(stat, "text", 0)) return false;
  }
  return true;
}

std::optional<json::Value> check_sdk_review(std::optional<json::Value> review) {
  namespace d = detail_sdk_review_check;
  // Six is the number of members checked below, so a review that passes them all holds nothing
  // else.
  if (!review || !review->is_object() || review->size() != 6) return std::nullopt;
  const json::Value& r = *review;
  const std::string* state = d::text_member(r, "state");
  if (state == nullptr || !d::is_one_of(*state, {"checked", "partial"})) return std::nullopt;
  const std::string* platform = d::text_member(r, "platform");
  if (platform == nullptr || !d::is_one_of(*platform, {"", "android", "pc"})) return std::nullopt;
  const std::string* overall = d::text_member(r, "overall");
  if (overall == nullptr || !check_overall_rating(*overall)) return std::nullopt;
  const std::string* detail = d::text_member(r, "detail");
  if (detail == nullptr || !check_review_detail(*detail)) return std::nullopt;
  if (!d::valid_list(r, "issues", validate_readiness_issues)) return std::nullopt;
  if (!d::valid_list(r, "stats", validate_readiness_stats)) return std::nullopt;
  return review;
}

}  // namespace kiv::provider_host
