// The "recipe." methods other than "recipe.exportProjectDraft": the front
// end's own recipe documents, read, listed and saved in the recipe document
// store of the production-records service, and "recipe.resolve", which
// starts the resolve task on a worker thread and answers its task id.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct AcquisitionService;
struct ProductionRecordsService;

// What the family's handlers are given: the production-records service with
// its recipe document store, and the acquisition services if any.
struct RecipeRouteServices {
  const ProductionRecordsService& orchestration;
  const AcquisitionService* acquisition;
};
using RecipeMethodRow = MethodRow<const RecipeRouteServices, json::Value>;
std::span<const RecipeMethodRow> recipe_method_table();

// Always a complete response envelope. Without the production-records
// service every method answers "kiv.recipe.unavailable"; "recipe.resolve"
// needs the acquisition services' runtime and library as well
// ("kiv.recipe.resolve_unavailable").
json::Value handle_recipe_request(const ProductionRecordsService* orchestration, const AcquisitionService* acquisition,
                                  std::string_view method, const json::Value& payload, std::string_view request_id,
                                  std::string_view correlation_id);

}  // namespace kiv::provider_host
