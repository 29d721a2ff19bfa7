#include "provider-host/protocol/method_routes.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

struct Row {
  enum class Match : std::uint8_t { Prefix, Exact };
  Match match;
  std::string_view text;
  MethodFamily family;
};

using enum Row::Match;

// The routing table, in the order it is tried.
constexpr std::array kRows = {
    Row{Prefix, "terms.", MethodFamily::Terms},
    Row{Exact, "environment.unityLicense", MethodFamily::UnityLicense},
    Row{Exact, "environment.checkUnityLicense", MethodFamily::UnityLicense},
    Row{Prefix, "yox.production.", MethodFamily::YoxProduction},
    Row{Prefix, "production.", MethodFamily::Production},
    Row{Prefix, "download.", MethodFamily::Download},
    Row{Prefix, "catalog.", MethodFamily::Catalog},
    Row{Prefix, "library.", MethodFamily::Library},
    Row{Prefix, "dependencies.", MethodFamily::Dependencies},
    Row{Prefix, "downloads.", MethodFamily::Downloads},
    Row{Prefix, "recipeDraft.", MethodFamily::RecipeDraft},
    Row{Exact, "recipe.exportProjectDraft", MethodFamily::RecipeExport},
    Row{Prefix, "recipe.", MethodFamily::Recipe},
    Row{Prefix, "plan.", MethodFamily::Plan},
    Row{Prefix, "job.", MethodFamily::Job},
    Row{Prefix, "record.", MethodFamily::Record},
    Row{Prefix, "inspection.", MethodFamily::Inspection},
    Row{Prefix, "warehouse.", MethodFamily::Warehouse},
    Row{Prefix, "project.", MethodFamily::Project},
    Row{Prefix, "packages.", MethodFamily::Packages},
    Row{Exact, "tools.actInstaller", MethodFamily::InstallerTool},
    Row{Exact, "tools.observeInstaller", MethodFamily::InstallerTool},
    Row{Exact, "tools.actConnection", MethodFamily::ExternalTool},
    Row{Exact, "tools.observeConnection", MethodFamily::ExternalTool},
    Row{Exact, "environment.startPlay", MethodFamily::PlaySession},
    Row{Exact, "environment.stopPlay", MethodFamily::PlaySession},
    Row{Exact, "environment.observePlay", MethodFamily::PlaySession},
    Row{Exact, "environment.checkNetwork", MethodFamily::Network},
    Row{Exact, "environment.testWebsites", MethodFamily::Network},
    Row{Exact, "environment.listPlaySetups", MethodFamily::Scenario},
    Row{Exact, "environment.getScenarioSop", MethodFamily::Scenario},
    Row{Exact, "environment.checkScenarioEnvironment", MethodFamily::Scenario},
    Row{Exact, "environment.planDeployment", MethodFamily::Deployment},
    Row{Exact, "environment.executeDeployment", MethodFamily::Deployment},
    Row{Exact, "environment.observeGameWindow", MethodFamily::GameWindow},
    Row{Exact, "environment.inspectManagerApps", MethodFamily::ManagerApps},
};

}  // namespace

MethodFamily route_method(std::string_view method) {
  for (const Row& row : kRows) {
    const bool hit = row.match == Prefix ? method.starts_with(row.text) : method == row.text;
    if (hit) return row.family;
  }
  return MethodFamily::HostMethods;
}

UnavailableError family_unavailable_error(MethodFamily family) {
  switch (family) {
    case MethodFamily::Terms:
      return {"kiv.terms.unavailable", "errors.terms.failed"};
    case MethodFamily::UnityLicense:
      return {"kiv.unity_license.unavailable", "errors.unityLicense.failed"};
    case MethodFamily::YoxProduction:
      return {"kiv.yox_production.unavailable", "errors.yoxProduction.unavailable"};
    case MethodFamily::Production:
      return {"kiv.production.unavailable", "errors.production.unavailable"};
    case MethodFamily::Download:
      return {"kiv.download.unavailable", "errors.download.unavailable"};
    case MethodFamily::Catalog:
    case MethodFamily::Dependencies:
      return {"kiv.catalog.unavailable", "errors.catalog.unavailable"};
    case MethodFamily::Library:
      return {"kiv.library.unavailable", "errors.library.downloadFailed"};
    case MethodFamily::Downloads:
      return {"kiv.downloads.unavailable", "errors.downloads.unavailable"};
    case MethodFamily::RecipeDraft:
      return {"kiv.recipe_draft.unavailable", "errors.recipe.draftFailed"};
    case MethodFamily::RecipeExport:
      return {"kiv.recipe_export.unavailable", "errors.recipeExport.unavailable"};
    case MethodFamily::Recipe:
      return {"kiv.recipe.unavailable", "errors.recipe.unavailable"};
    case MethodFamily::Plan:
      return {"kiv.plan.unavailable", "errors.plan.unavailable"};
    case MethodFamily::Job:
      return {"kiv.job.unavailable", "errors.job.unavailable"};
    case MethodFamily::Record:
      return {"kiv.record.unavailable", "errors.record.unavailable"};
    case MethodFamily::Inspection:
      return {"kiv.inspection.unavailable", "errors.inspection.unavailable"};
    case MethodFamily::Warehouse:
      return {"kiv.warehouse.unavailable", "errors.warehouse.unavailable"};
    case MethodFamily::Project:
      return {"kiv.project.unavailable", "errors.project.unavailable"};
    case MethodFamily::Packages:
      return {"kiv.packages.unavailable", "errors.packages.unavailable"};
    case MethodFamily::InstallerTool:
      return {"kiv.installer_tool.unavailable", "errors.externalTool.unavailable"};
    case MethodFamily::ExternalTool:
      return {"kiv.external_tool.unavailable", "errors.externalTool.unavailable"};
    case MethodFamily::PlaySession:
      return {"kiv.play_session.unavailable", "errors.playSession.unavailable"};
    case MethodFamily::Network:
      return {"kiv.network.unavailable", "errors.network.failed"};
    case MethodFamily::Scenario:
      return {"kiv.scenario.unavailable", "errors.scenario.failed"};
    case MethodFamily::Deployment:
      return {"kiv.deployment.unavailable", "errors.deployment.failed"};
    case MethodFamily::GameWindow:
      return {"kiv.game_window.unavailable", "errors.gameWindow.unavailable"};
    case MethodFamily::ManagerApps:
      return {"kiv.manager_apps.unavailable", "errors.playSession.unavailable"};
    case MethodFamily::HostMethods:
      break;
  }
  fatal("the host methods family has no unavailable answer");
}

json::Value family_unavailable_response(MethodFamily family, std::string_view request_id,
                                        std::string_view correlation_id) {
  const UnavailableError error = family_unavailable_error(family);
  return build_error_response_envelope(request_id, correlation_id, error.code,
                                       error.message_key, "unavailable", {});
}

json::Value plan_unavailable_error_response(std::string_view request_id,
                                            std::string_view correlation_id) {
  return family_unavailable_response(MethodFamily::Plan, request_id, correlation_id);
}

json::Value job_unavailable_error_response(std::string_view request_id,
                                           std::string_view correlation_id) {
  return family_unavailable_response(MethodFamily::Job, request_id, correlation_id);
}

json::Value record_unavailable_error_response(std::string_view request_id,
                                              std::string_view correlation_id) {
  return family_unavailable_response(MethodFamily::Record, request_id, correlation_id);
}

}  // namespace kiv::provider_host
