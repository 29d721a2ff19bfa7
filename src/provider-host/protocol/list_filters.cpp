#include "provider-host/protocol/list_filters.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "common/unicode.hpp"

namespace kiv::provider_host {

namespace {

const std::string* list_filters_string_member(const json::Value& doc, const char* key) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool text_condition(const std::optional<std::string>& filter, const std::string* member) {
  return !filter || (member != nullptr && *member == *filter);
}

}  // namespace

bool matches_plan_list_filter(const PlanListFilter& filter, const json::Value& document) {
  if (!text_condition(filter.recipe_id, list_filters_string_member(document, "recipeId"))) return false;
  if (!text_condition(filter.status, list_filters_string_member(document, "status"))) return false;
  if (filter.text.empty()) return true;
  const std::string* title = list_filters_string_member(document, "title");
  return title != nullptr && common::to_lower_full(*title).find(filter.text) != std::string::npos;
}

bool matches_record_list_filter(const PlanListFilter& filter, const json::Value& document) {
  if (!text_condition(filter.recipe_id, list_filters_string_member(document, "recipeId"))) return false;
  if (!text_condition(filter.status, list_filters_string_member(document, "status"))) return false;
  if (filter.text.empty()) return true;
  for (const char* key : {"buildId", "planId", "status", "finishedAt"}) {
    const std::string* text = list_filters_string_member(document, key);
    if (text != nullptr && common::to_lower_full(*text).find(filter.text) != std::string::npos) return true;
  }
  return false;
}

bool matches_inspection_list_filter(const InspectionListFilter& filter,
                                    const json::Value& document) {
  const std::string* ref = nullptr;
  if (document.is_object()) {
    auto avatar = document.find("avatarRef");
    if (avatar != document.end()) ref = list_filters_string_member(*avatar, "ref");
  }
  return text_condition(filter.avatar_ref, ref) &&
         text_condition(filter.overall_status, list_filters_string_member(document, "overallStatus"));
}

std::optional<std::pair<std::int64_t, std::string>> parse_integer_keyed_entry(
    const std::pair<std::string, std::string>& entry) {
  std::string_view key = entry.first;
  bool negative = false;
  if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
    negative = key.front() == '-';
    key.remove_prefix(1);
  }
  if (key.empty()) return std::nullopt;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse with the sign attached so that the most negative value fits.
  std::string digits = negative ? "-" + std::string(key) : std::string(key);
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return std::make_pair(value, entry.second);
}

}  // namespace kiv::provider_host
