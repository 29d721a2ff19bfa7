// The production method router: every "yox.production." request ends here.
//
// The router owns what all production methods share: the method table (each
// method's kind, its required and optional parameter keys, how it is carried
// out and its arm), the order of the common checks every request passes
// before its arm runs (that order is wire behaviour: it decides which error
// a faulty request gets), and the mapping of the outcome into the response
// envelope. The arms read their remaining parameters themselves.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kYoxProductionPrefix = "yox.production.";

enum class ProductionMethodKind { Query, Command };
// At once on the calling thread, as a Unity work lane task, or on the read
// workers when the frame loop recognises the request as a read query.
enum class ProductionCarriedOut { AtOnce, Lane, ReadWorker };

// What the common checks hand an arm besides the params object.
struct ProductionArmInput {
  const YoxProductionRoutes& routes;
  std::string_view method;  // the full name
  const json::Value& payload;
  const json::Value& params;
  // Material id -> source id, in ascending byte order of the id; empty when
  // "materialChoices" is absent.
  std::map<std::string, std::string> material_choices;
  bool recipe_differences_confirmed = false;
  std::optional<std::string> avatar_global_object_id;
  std::optional<std::string> revision_id;
  std::optional<std::string> plan_digest;
};

using ProductionArm = ProductionRouteOutcome (*)(const ProductionArmInput& input);

// One method of the family. Key lists are space-separated names in the
// order the table keeps them. A row without an arm answers
// "kiv.yox_production.unavailable" once the request passed the checks.
struct ProductionMethodRow {
  std::string_view name;  // without "yox.production."
  ProductionMethodKind kind;
  std::string_view required;
  std::string_view optional;
  ProductionCarriedOut carried_out;
  ProductionArm arm;
};

// The router's own methods, in table order.
std::span<const ProductionMethodRow> production_method_table();

// The row of a full method name ("yox.production.get"); none for a name
// outside the table.
const ProductionMethodRow* find_production_method(std::string_view method);

// The router: sibling handlers, then the common checks in their order, then
// the method's arm.
ProductionRouteOutcome route_yox_production_method(const YoxProductionRoutes& routes, std::string_view method,
                                                   const json::Value& payload);

// The entry: the response envelope of one production request. Without
// routes (the process has no production service) every request answers
// "kiv.yox_production.unavailable" with category "unavailable".
json::Value dispatch_yox_production_request(const std::shared_ptr<const YoxProductionRoutes>& routes,
                                            std::string_view method, const json::Value& payload,
                                            std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
