// Which method family serves a request, by its method name, and the
// "unavailable" answer each family gives when its service is absent.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

// The method families, in the order their rows are tried.
enum class MethodFamily : std::uint8_t {
  Terms,          // prefix "terms."
  UnityLicense,   // "environment.unityLicense", "environment.checkUnityLicense"
  YoxProduction,  // prefix "yox.production."
  Production,     // prefix "production."
  Download,       // prefix "download."
  Catalog,        // prefix "catalog."
  Library,        // prefix "library."
  Dependencies,   // prefix "dependencies."
  Downloads,      // prefix "downloads."
  RecipeDraft,    // prefix "recipeDraft."
  RecipeExport,   // "recipe.exportProjectDraft"
  Recipe,         // prefix "recipe."
  Plan,           // prefix "plan."
  Job,            // prefix "job."
  Record,         // prefix "record."
  Inspection,     // prefix "inspection."
  Warehouse,      // prefix "warehouse."
  Project,        // prefix "project."
  Packages,       // prefix "packages."
  InstallerTool,  // "tools.actInstaller", "tools.observeInstaller"
  ExternalTool,   // "tools.actConnection", "tools.observeConnection"
  PlaySession,    // "environment.startPlay", "environment.stopPlay", "environment.observePlay"
  Network,        // "environment.checkNetwork", "environment.testWebsites"
  Scenario,       // "environment.listPlaySetups", "environment.getScenarioSop",
                  // "environment.checkScenarioEnvironment"
  Deployment,     // "environment.planDeployment", "environment.executeDeployment"
  GameWindow,     // "environment.observeGameWindow"
  ManagerApps,    // "environment.inspectManagerApps"
  HostMethods,    // everything else, the empty method included
};

// The first row that matches: a prefix row when the method starts with the
// prefix (the prefix alone included), an exact row on the whole name.
// Comparisons are exact and case-sensitive.
MethodFamily route_method(std::string_view method);

// The error a family answers with when its service is absent (category
// "unavailable"). Not defined for `HostMethods`, which is always served.
struct UnavailableError {
  std::string_view code;
  std::string_view message_key;
};
UnavailableError family_unavailable_error(MethodFamily family);

// The error envelope of `family_unavailable_error`.
json::Value family_unavailable_response(MethodFamily family, std::string_view request_id,
                                        std::string_view correlation_id);

// The named answers of the production-records families.
json::Value plan_unavailable_error_response(std::string_view request_id,
                                            std::string_view correlation_id);
json::Value job_unavailable_error_response(std::string_view request_id,
                                           std::string_view correlation_id);
json::Value record_unavailable_error_response(std::string_view request_id,
                                              std::string_view correlation_id);

}  // namespace kiv::provider_host
