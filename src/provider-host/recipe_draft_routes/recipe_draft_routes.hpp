// The "recipeDraft." methods: checks that the request's "kind" is the
// method's ("query" or "command"), hands the params (null when the payload
// has none) to the method's handler with the services it needs, and wraps
// the answer. A handler's short failure code E is answered as
// "kiv.recipe_draft.<E>" with the one message key "errors.recipe.draftFailed".
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct AcquisitionService;
struct ProductionRecordsService;

// "query" or "command": the kind a "recipeDraft." method must be sent with.
std::string_view recipe_draft_method_kind(std::string_view method);

// Without the acquisition services every method answers
// "kiv.recipe_draft.unavailable", whatever its kind.
json::Value handle_recipe_draft_family_request(const AcquisitionService* acquisition,
                                               const ProductionRecordsService* orchestration,
                                               std::string_view method, const json::Value& payload,
                                               std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
