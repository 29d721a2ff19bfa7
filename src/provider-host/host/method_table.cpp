/*
 * Builds one flat list of method descriptions out of the tables that the method families keep.
 * Each family's rows have their own type, so `describe_method_rows` copies the common columns and
 * drops the handler; the production line's rows are converted by hand because their table has
 * another form. The list is built on the first call of `method_descriptions` and shared by later
 * ones. A family whose table is not added here does not appear in it.
 */
#include "provider-host/host/method_table.hpp"

#include <deque>
#include <string>

#include "provider-host/catalog_routes/catalog_enrichment_routes.hpp"
#include "provider-host/catalog_routes/catalog_routes.hpp"
#include "provider-host/catalog_routes/dependencies_routes.hpp"
#include "provider-host/deployment_routes/deployment_routes.hpp"
#include "provider-host/download_routes/download_routes.hpp"
#include "provider-host/download_routes/downloads_listing.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/library_routes/warehouse_routes.hpp"
#include "provider-host/manager_apps_routes/manager_apps_routes.hpp"
#include "provider-host/network_routes/network_routes.hpp"
#include "provider-host/packages_routes/packages_router.hpp"
#include "provider-host/plan_routes/inspection_routes.hpp"
#include "provider-host/plan_routes/plan_routes.hpp"
#include "provider-host/play_routes/game_window_routes.hpp"
#include "provider-host/play_routes/play_session_routes.hpp"
#include "provider-host/production_routes/production_routes.hpp"
#include "provider-host/project_routes/project_routes.hpp"
#include "provider-host/recipe_draft_routes/recipe_draft_routes.hpp"
#include "provider-host/recipe_routes/project_draft_export.hpp"
#include "provider-host/recipe_routes/recipe_routes.hpp"
#include "provider-host/scenario_routes/scenario_routes.hpp"
#include "provider-host/terms_routes/terms_routes.hpp"
#include "provider-host/tool_routes/tool_routes.hpp"
#include "provider-host/unity_license_routes/unity_license_routes.hpp"
#include "provider-host/yox_production_routes/production_router.hpp"

namespace kiv::provider_host {

namespace {

// The production line router keeps its own table (its rows carry the
// parameter keys and how each method is carried out); its methods all stand
// behind the one "yox.production" entry.
void describe_yox_production_methods(std::vector<MethodDescription>& out) {
  // A description holds its name as a view, so the joined names need an owner that outlives the
  // list. This container is static and is not changed once filled; a local one would leave the
  // views dangling.
  static const std::deque<std::string> kNames = [] {
    std::deque<std::string> names;
    for (const ProductionMethodRow& row : production_method_table()) {
      names.push_back(std::string(kYoxProductionPrefix) + std::string(row.name));
    }
    return names;
  }();
  const std::span<const ProductionMethodRow> rows = production_method_table();
  // Names and rows are paired by index, which relies on `production_method_table` giving the same
  // rows in the same order on both calls.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Whatever is not a query counts as a command, so a further kind in the production table would
    // be described as one that changes something.
    const MethodKind kind = rows[i].kind == ProductionMethodKind::Query ? MethodKind::Query : MethodKind::Command;
    out.push_back({kNames[i], MethodFamily::YoxProduction, kind, HostService::YoxProduction, "yox.production"});
  }
}

}  // namespace

std::span<const MethodDescription> method_descriptions() {
  // The initializer of a local static runs once even when several threads make the first call
  // together. The returned span points into this vector, which is not altered afterwards, so
  // callers may keep it.
  static const std::vector<MethodDescription> kDescriptions = [] {
    using F = MethodFamily;
    std::vector<MethodDescription> rows;
    // The family is given by hand beside each table and is not checked against the rows, so a
    // wrong pair would go unnoticed here. Nor are duplicates dropped: a name in two tables gives
    // two descriptions, the earlier call's first. Each table must come as a `std::span<const
    // Row>`, since template deduction does not convert a vector or an array to one.
    describe_method_rows(rows, F::Terms, terms_method_table());
    describe_method_rows(rows, F::UnityLicense, unity_license_method_table());
    describe_yox_production_methods(rows);
    describe_method_rows(rows, F::Production, production_jobs_method_table());
    describe_method_rows(rows, F::Download, download_method_table());
    describe_method_rows(rows, F::Catalog, catalog_method_table());
    // These rows are descriptions already, so they are copied as they are and keep the family and
    // service they name themselves.
    for (const MethodDescription& row : catalog_enrichment_methods()) rows.push_back(row);
    describe_method_rows(rows, F::Library, library_method_table());
    describe_method_rows(rows, F::Dependencies, dependencies_method_table());
    describe_method_rows(rows, F::Downloads, downloads_method_table());
    describe_method_rows(rows, F::RecipeDraft, recipe_draft_method_table());
    describe_method_rows(rows, F::RecipeExport, recipe_export_method_table());
    describe_method_rows(rows, F::Recipe, recipe_method_table());
    describe_method_rows(rows, F::Plan, plan_method_table());
    describe_method_rows(rows, F::Job, job_method_table());
    describe_method_rows(rows, F::Record, record_method_table());
    describe_method_rows(rows, F::Inspection, inspection_method_table());
    describe_method_rows(rows, F::Warehouse, warehouse_method_table());
    describe_method_rows(rows, F::Project, project_method_table());
    describe_method_rows(rows, F::Packages, packages_method_table());
    describe_method_rows(rows, F::InstallerTool, installer_tool_method_table());
    describe_method_rows(rows, F::ExternalTool, external_tool_method_table());
    describe_method_rows(rows, F::PlaySession, play_session_method_table());
    describe_method_rows(rows, F::Network, network_method_table());
    describe_method_rows(rows, F::Scenario, scenario_method_table());
    describe_method_rows(rows, F::Deployment, deployment_method_table());
    describe_method_rows(rows, F::GameWindow, game_window_method_table());
    describe_method_rows(rows, F::ManagerApps, manager_apps_method_table());
    describe_method_rows(rows, F::HostMethods, host_method_table());
    return rows;
  }();
  return kDescriptions;
}

}  // namespace kiv::provider_host
