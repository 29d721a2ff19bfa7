// The one form every method family's table takes: a row per method with
// its name, its kind, the host service it needs, the capability entry it
// stands behind and its handler. A family finds a request's row with
// `find_method_row`; the capability table reads every family's rows through
// `method_descriptions` (method_table.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/protocol/dispatch_outcome.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

// Whether a method only reads (query) or changes something (command).
enum class MethodKind : std::uint8_t { Query, Command };

// The service that answers a method. A method's capability entry is
// available exactly when its service is there (capability_table.cpp reads
// the same handles the method's handler reads before it answers its
// family's "unavailable" error).
enum class HostService : std::uint8_t {
  Host,                   // the host's own methods, the game window and the tasks: always there
  NetworkProbe,           // the network probe
  ManagerApps,            // the environment service and its clock
  PlaySessions,           // the play session service
  ToolSessions,           // the tool session tables
  Deployment,             // the environment service's deployment service
  ScenarioGuides,         // the scenario guides
  ScenarioPlanner,        // the scenario installation planner
  ProductionRecords,      // the production-records service
  Inspections,            // its plan service
  InspectionRuns,         // the plan service with its task runtime
  ProductionJobs,         // the production jobs service
  RecipeDocuments,        // the plan service with its recipe document store
  ProjectDraftExport,     // the project draft exporter, available, and the projects
  DependencyQueries,      // the dependency query service, available
  Catalog,                // the acquisition service with its library
  CatalogEnrichment,      // ... and its catalog enrichment handler
  LibraryDownloads,       // the library downloads and the browser downloads
  LibraryDownloadStatus,  // the library downloads
  LibraryViews,           // the library views over a download library store
  LibraryRecords,         // the acquisition service with its library
  LibraryImports,         // ... and its task runtime
  LibraryRemoval,         // ... and the library downloads
  RecipeDrafts,           // ... and its recipe draft store
  LegacyRecipeDocuments,  // ... its recipe draft store and the recipe document store
  Projects,               // the project service
  Packages,               // the package backend and its context, and each probe of the backend:
  PackagesQueries,
  PackagesRemove,
  PackagesInstall,
  PackagesCreate,
  PackagesRegister,
  PackagesRepoOps,
  PackagesRepoCatalog,
  PackagesTemplates,
  PackagesRepoLifecycle,
  YoxProduction,          // the production line engine's routes
  Terms,                  // the terms refresh service
  UnityLicense,           // the Unity license service
  UnityLicenseCheck,      // ... with its Unity lanes
  Downloads,              // the browser downloads (no capability entry)
  Warehouse,              // the acquisition service (no capability entry)
  Plans,                  // the plan service (no capability entry)
  ReleaseHandoff,         // the release handoff (no capability entry)
  Count,
};

// One request as its handler receives it: its method, its payload and its
// request and correlation ids.
using MethodCall = RequestContext;

inline MethodCall method_call(std::string_view method, const json::Value& payload, std::string_view request_id,
                              std::string_view correlation_id) {
  return MethodCall{std::string(method), payload, std::string(request_id), std::string(correlation_id)};
}

// The services of a family whose handlers need none from the host.
struct NoServices {};

// One method of a family. `Services` is what the family's handlers are
// given (the services its rows name, never the whole host); `Answer` is
// what they return. `operation` is the capability entry the method stands
// behind, empty when it has none.
template <class Services, class Answer>
struct MethodRow {
  using Handler = Answer (*)(Services& services, const MethodCall& call);
  std::string_view name;
  MethodKind kind;
  HostService service;
  std::string_view operation;
  Handler handle;
};

// The row named `method`, or null. Names compare exactly.
template <class Row>
const Row* find_method_row(std::span<const Row> rows, std::string_view method) {
  for (const Row& row : rows) {
    if (row.name == method) return &row;
  }
  return nullptr;
}

// Whether `method` names a row.
template <class Row>
bool has_method_row(std::span<const Row> rows, std::string_view method) {
  return find_method_row(rows, method) != nullptr;
}

// A row as the tables describe it, without its handler.
struct MethodDescription {
  std::string_view name;
  MethodFamily family;
  MethodKind kind;
  HostService service;
  std::string_view operation;
};

template <class Row>
void describe_method_rows(std::vector<MethodDescription>& out, MethodFamily family, std::span<const Row> rows) {
  for (const Row& row : rows) out.push_back({row.name, family, row.kind, row.service, row.operation});
}

// Every family's rows, family by family in the routing order. Built once.
std::span<const MethodDescription> method_descriptions();

}  // namespace kiv::provider_host
