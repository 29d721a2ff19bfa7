// Filters of the plan, build-record and inspection list queries, and the
// integer-keyed entry parser of the library routes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct PlanListFilter {
  std::optional<std::string> recipe_id;
  std::optional<std::string> status;
  std::string text;  // already lower-cased by the handler; empty when not given
};

struct InspectionListFilter {
  std::optional<std::string> avatar_ref;
  std::optional<std::string> overall_status;
};

bool matches_plan_list_filter(const PlanListFilter& filter, const json::Value& document);
// A non-empty search text matches a build record whose "buildId", "planId",
// "status" or "finishedAt" text holds it in any letter case.
bool matches_record_list_filter(const PlanListFilter& filter, const json::Value& document);
bool matches_inspection_list_filter(const InspectionListFilter& filter, const json::Value& document);

// Keeps a pair whose key is a decimal signed 64-bit integer (one optional
// sign, then ASCII digits only).
std::optional<std::pair<std::int64_t, std::string>> parse_integer_keyed_entry(
    const std::pair<std::string, std::string>& entry);

}  // namespace kiv::provider_host
