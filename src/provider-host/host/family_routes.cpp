/*
 * Serves a request by its method family, through a table indexed with the family's enum value.
 * `serve_method_family` first asks whether the library file was replaced, and a refusal there ends
 * the request before a handler runs. Otherwise the table entry picks the needed services out of
 * the host state and calls the family's handler. The service builders lend pointers and callbacks
 * that depend on the host state, while `library_request_answer` makes a callable that owns shares
 * and can answer library and warehouse requests apart from it.
 */
#include "provider-host/host/family_routes.hpp"

#include <array>
#include <memory>
#include <string>
#include <unordered_set>

#include "acquisition/library_download/download_service.hpp"
#include "provider-host/catalog_routes/catalog_routes.hpp"
#include "provider-host/catalog_routes/dependencies_routes.hpp"
#include "provider-host/deployment_routes/deployment_routes.hpp"
#include "provider-host/download_routes/download_routes.hpp"
#include "provider-host/download_routes/downloads_listing.hpp"
#include "provider-host/host/capability_table.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/task_events.hpp"
#include "provider-host/library_routes/library_routes.hpp"
#include "provider-host/library_routes/warehouse_routes.hpp"
#include "provider-host/manager_apps_routes/manager_apps_routes.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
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
#include "zov-store/zov_store.hpp"

namespace kiv::provider_host {

namespace {

using Answer = DispatchResult;
using FamilyServe = Answer (*)(HostState& state, const RequestContext& request);

// Handlers that return a bare JSON envelope go through here to become a dispatch outcome. An error
// envelope is wrapped the same way, so to the dispatcher it is a response like any other.
Answer respond(json::Value envelope) { return DispatchOutcome::response(std::move(envelope)); }

// The plan service of the production-records families; without it the
// family answers its "unavailable" error.
template <json::Value (*handle)(const PlanService&, std::string_view, const json::Value&, std::string_view,
                                std::string_view),
          MethodFamily family>
Answer serve_plan_family(HostState& state, const RequestContext& request) {
  // Either the records service or its plan service may be absent, and both cases end in the same
  // null. The pointer is borrowed from the host state for this call.
  const PlanService* plans = state.production_records ? state.production_records->plans.get() : nullptr;
  if (plans == nullptr) {
    return respond(family_unavailable_response(family, request.request_id, request.correlation_id));
  }
  // The handler takes the service by reference, so the null test has to come before this call. The
  // handler is a template argument, which gives each family a plain function of its own that fits
  // `FamilyServe`.
  return respond(handle(*plans, request.method, request.payload, request.request_id, request.correlation_id));
}

struct FamilyRoute {
  // Compared with the entry's index at compile time; serving a request goes by the index alone.
  MethodFamily family;
  // A plain function pointer, so the lambdas in the table must not capture anything. What a route
  // needs has to come from the state or the request.
  FamilyServe serve;
};

// In the order of `MethodFamily`.
constexpr std::array kFamilyRoutes = {
    FamilyRoute{MethodFamily::Terms,
                [](HostState& state, const RequestContext& r) {
                  // A missing acquisition service does not stop the request: the handler is called
                  // with a null terms service.
                  return respond(handle_terms_request(state.acquisition ? state.acquisition->terms : nullptr,
                                                      r.method, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::UnityLicense,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_unity_license_methods(state.unity_license, r.method, r.payload,
                                                              r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::YoxProduction,
                [](HostState& state, const RequestContext& r) {
                  return respond(dispatch_yox_production_request(state.yox_production_routes, r.method, r.payload,
                                                                 r.request_id, r.correlation_id));
                }},
    // Without the production jobs service every method answers
    // "kiv.production.unavailable".
    FamilyRoute{MethodFamily::Production,
                [](HostState& state, const RequestContext& r) {
                  // The services are built anew for each request and live until the handler
                  // returns. Their snapshot callback refers to `state`, so they must not be stored
                  // beyond the call.
                  return respond(handle_production_request(production_route_services(state), r.method, r.payload,
                                                           r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Download,
                [](HostState& state, const RequestContext& r) {
                  // The browser download service is passed as a borrowed pointer, null when the
                  // host has none; the task services are passed either way.
                  return respond(handle_download_request(host_tasks(state), state.downloads.get(), r.method, r.payload,
                                                         r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Catalog,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_catalog_request(state.acquisition.get(), host_tasks(state), r.method, r.payload,
                                                        r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Library,
                [](HostState& state, const RequestContext& r) {
                  // Ends in the same handler as the callable of `library_request_answer`, so a
                  // change to the services given here has to be made there too.
                  return respond(handle_library_request(library_route_services(state), r.method, r.payload,
                                                        r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Dependencies,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_dependencies_request(state.acquisition.get(), r.method, r.payload,
                                                             r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Downloads,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_downloads_request(state.acquisition.get(), r.method, r.payload,
                                                          r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::RecipeDraft,
                [](HostState& state, const RequestContext& r) {
                  // Drafts draw on two services that can be absent independently of each other, so
                  // either pointer may be null.
                  return respond(handle_recipe_draft_family_request(state.acquisition.get(),
                                                                    state.production_records.get(), r.method,
                                                                    r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::RecipeExport,
                [](HostState& state, const RequestContext& r) {
                  // The method name is not passed on, so the handler has the payload and the two
                  // ids to go by.
                  return respond(handle_recipe_export_request(state.production_records.get(), state.projects.get(),
                                                              r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Recipe,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_recipe_request(state.production_records.get(), state.acquisition.get(),
                                                       r.method, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Plan, serve_plan_family<handle_plan_request, MethodFamily::Plan>},
    FamilyRoute{MethodFamily::Job, serve_plan_family<handle_job_request, MethodFamily::Job>},
    FamilyRoute{MethodFamily::Record, serve_plan_family<handle_record_request, MethodFamily::Record>},
    FamilyRoute{MethodFamily::Inspection, serve_plan_family<handle_inspection_request, MethodFamily::Inspection>},
    FamilyRoute{MethodFamily::Warehouse,
                [](HostState& state, const RequestContext& r) {
                  // Here "warehouse.listEntries" is served like the family's other methods, as a
                  // JSON value; the text form belongs to the callable of `library_request_answer`.
                  return respond(handle_warehouse_request(state.acquisition.get(), r.method, r.payload,
                                                          r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Project,
                [](HostState& state, const RequestContext& r) {
                  return respond(
                      handle_project_methods(state.projects, r.method, r.payload, r.request_id, r.correlation_id));
                }},
    // Without a package backend the router answers "kiv.packages.unavailable".
    FamilyRoute{MethodFamily::Packages,
                [](HostState& state, const RequestContext& r) -> Answer {
                  // The payload goes before the method in this call, the other way round than in
                  // the warehouse route. The result is not passed through `respond`: the declared
                  // return type makes it an `Answer`.
                  return handle_packages_methods(state.packages_backend, state.packages_context, r.payload,
                                                 r.method, r.request_id, r.correlation_id);
                }},
    FamilyRoute{MethodFamily::InstallerTool,
                [](HostState& state, const RequestContext& r) {
                  // Shares `tool_sessions` with the external tool route below, so both families
                  // work on the same session state.
                  return respond(
                      handle_installer_tool_request(state.tool_sessions, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::ExternalTool,
                [](HostState& state, const RequestContext& r) {
                  return respond(
                      handle_external_tool_request(state.tool_sessions, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::PlaySession,
                [](HostState& state, const RequestContext& r) {
                  return respond(
                      handle_play_session_request(state.play_sessions, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Network,
                [](HostState& state, const RequestContext& r) {
                  return respond(
                      handle_network_methods(state.network_probe, r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Scenario,
                [](HostState& state, const RequestContext& r) {
                  // The pair of services is a temporary that lasts until the handler returns.
                  return respond(handle_scenario_methods(
                      ScenarioRouteServices{state.scenario_guides, state.scenario_planner}, r.method, r.payload,
                      r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::Deployment,
                [](HostState& state, const RequestContext& r) {
                  // The deployment service hangs under the environment service, so without an
                  // environment the handler gets null. The ids come first in this call, before the
                  // method and the payload.
                  return respond(handle_deployment_request(
                      state.environment ? state.environment->deployment_service : nullptr, r.request_id,
                      r.correlation_id, r.method, r.payload));
                }},
    FamilyRoute{MethodFamily::GameWindow,
                [](HostState&, const RequestContext& r) {
                  // Needs nothing from the host state; the unnamed parameter is there to fit
                  // `FamilyServe`.
                  return respond(handle_game_window_request(r.payload, r.request_id, r.correlation_id));
                }},
    FamilyRoute{MethodFamily::ManagerApps,
                [](HostState& state, const RequestContext& r) {
                  return respond(handle_manager_apps_request(state.environment.get(), r.payload, r.request_id,
                                                             r.correlation_id));
                }},
    FamilyRoute{MethodFamily::HostMethods,
                [](HostState& state, const RequestContext& r) {
                  DispatchResult served =
                      handle_application_environment_overlay_task_methods(host_method_services(state), r);
                  // A failed result is turned into an outcome for this request here, with its ids
                  // at hand, while a success goes on unchanged.
                  if (!served) return Answer(respond_persistence_error(r, served.error()));
                  return served;
                }},
};

// Runs at compile time. Swapping the first two routes would put UnityLicense, value 1, at index 0
// and give false. A family added to the middle of the enum without a route shifts the values after
// it and is found the same way.
constexpr bool family_routes_in_order() {
  for (std::size_t i = 0; i < kFamilyRoutes.size(); ++i) {
    if (static_cast<std::size_t>(kFamilyRoutes[i].family) != i) return false;
  }
  // The size is measured from HostMethods, so that enumerator has to stay the last one. With its
  // value at 27 the table must have 28 routes.
  return kFamilyRoutes.size() == static_cast<std::size_t>(MethodFamily::HostMethods) + 1;
}
static_assert(family_routes_in_order(), "one route per family, in the order of MethodFamily");

// The store failure a family that reads or writes the library answers
// with; none for the other families.
struct LibraryStoreFailure {
  // Both views refer to string literals, so the struct can be copied and returned freely.
  std::string_view code;
  std::string_view message_key;
};
std::optional<LibraryStoreFailure> library_store_failure(MethodFamily family) {
  switch (family) {
    case MethodFamily::Terms: return LibraryStoreFailure{"kiv.terms.store_failed", "errors.terms.failed"};
    case MethodFamily::Download: return LibraryStoreFailure{"kiv.download.store_failed", "errors.download.storeFailed"};
    case MethodFamily::Catalog:
    case MethodFamily::Dependencies:
      return LibraryStoreFailure{"kiv.catalog.store_failed", "errors.catalog.storeFailed"};
    case MethodFamily::Library:
      return LibraryStoreFailure{"kiv.library.store_failed", "errors.library.downloadFailed"};
    case MethodFamily::Downloads:
      return LibraryStoreFailure{"kiv.warehouse.store_failed", "errors.warehouse.storeFailed"};
    case MethodFamily::RecipeDraft:
      return LibraryStoreFailure{"kiv.recipe_draft.store_failed", "errors.recipe.draftFailed"};
    case MethodFamily::Warehouse:
      return LibraryStoreFailure{"kiv.warehouse.storeFailed", "errors.warehouse.storeFailed"};
    // No failure here means no check for a replaced file: `replaced_library_refusal` returns
    // before it touches the store. A new family over the library needs a case above to be covered.
    default: return std::nullopt;
  }
}

zov_store::ZovStore* library_store_of(const HostState& state) {
  // The acquisition service's store is preferred and the download service's is the fallback. A
  // service that exists without a store counts as absent. The callable in `library_request_answer`
  // follows the same order, so that both ways check the same store.
  if (state.acquisition && state.acquisition->library) return state.acquisition->library.get();
  if (state.library_downloads && state.library_downloads->library_store) {
    return state.library_downloads->library_store.get();
  }
  return nullptr;
}

// A library file replaced or removed while in use answers every request of
// the families over the library with their store failure and the reason,
// before the family reads anything: a read through the old connection
// would mix the old file's pages with the new file's log.
std::optional<json::Value> replaced_library_answer(const HostState& state, MethodFamily family,
                                                   const RequestContext& request) {
  zov_store::ZovStore* store = library_store_of(state);
  // Without a library there is no file to check, and the family's handler deals with the missing
  // service.
  if (store == nullptr) return std::nullopt;
  return replaced_library_refusal(*store, family, request.request_id, request.correlation_id);
}

}  // namespace

// Gives a complete error envelope when the request must be refused, and nothing when it may go on.
// It takes the store and the ids rather than the host state, so that the callable of
// `library_request_answer` can use it too.
std::optional<json::Value> replaced_library_refusal(zov_store::ZovStore& library, MethodFamily family,
                                                    std::string_view request_id, std::string_view correlation_id) {
  const auto failure = library_store_failure(family);
  if (!failure) return std::nullopt;
  // Never waits behind a long read of the library (a worker's, a task's):
  // while another holder has the store, the family's own statements look
  // for a replaced file themselves.
  auto in_place = library.check_file_in_place_if_free();
  // There are three results: nothing when another holder has the store, success when the file is
  // in place, and an error when it is not. The first two let the request go on; past this line
  // there is an error to read.
  if (!in_place || *in_place) return std::nullopt;
  return build_error_response_envelope(request_id, correlation_id, failure->code, failure->message_key, "internal",
                                       reason_params(std::move(*in_place).error().message));
}

HostMethodServices host_method_services(HostState& state) {
  // Both callbacks keep a reference to `state`, so the services must not outlive it. The snapshot
  // is built when a handler asks for it and shows the state of that moment.
  HostMethodServices services{host_tasks(state),
                              [&state](const orchestrator::StoredTask& task) {
                                return build_task_snapshot_value(state, task);
                              },
                              [&state] { return build_capability_operations(state); }};
  // These pointers are borrowed, and a service the host lacks becomes null. A handler has to test
  // a pointer before using it.
  services.acquisition = state.acquisition.get();
  services.library_download_batches = state.library_download_batches.get();
  services.production_jobs = state.production_jobs.get();
  services.downloads = state.downloads.get();
  services.environment = state.environment.get();
  services.editor_verifier = state.editor_verifier.get();
  services.production_records = state.production_records.get();
  return services;
}

LibraryRouteServices library_route_services(HostState& state) {
  // The members are filled by position, in the order also used in `library_request_answer`. Of the
  // browser downloads the handler learns just whether they exist.
  return LibraryRouteServices{host_tasks(state),          state.acquisition.get(),
                              state.library_downloads.get(), state.downloads != nullptr,
                              state.yox_production.get(),    state.library_views.get()};
}

// The services are picked when this is called, not when a request comes: one set or replaced in
// the host state later is not seen by a callable made before.
std::function<WorkerPayload(const json::Value& payload)> library_request_answer(HostState& state) {
  // Shares of what the reads use, so that none refers to the host state.
  struct Shares {
    std::shared_ptr<orchestrator::TaskStore> task_store;
    std::shared_ptr<RuntimeEvents> runtime_events;
    std::shared_ptr<orchestrator::Clock> clock;
    // A copy of the set, so later changes to the one in the host state do not reach it.
    std::unordered_set<std::string> unfinished_at_start;
    std::shared_ptr<const AcquisitionService> acquisition;
    std::shared_ptr<acquisition::library_download::LibraryDownloadService> library_downloads;
    // A flag instead of a share, since the handler asks just for presence; the callable does not
    // keep the browser download service alive.
    bool browser_downloads = false;
    std::shared_ptr<const YoxProductionService> yox_production;
    std::shared_ptr<const LibraryViewService> library_views;
  };
  // One constant block is shared by all copies of the callable, so copying it copies a single
  // pointer. The services live at least as long as the last copy.
  auto shares = std::make_shared<const Shares>(Shares{state.task_store, state.runtime_events, state.clock,
                                                      state.unfinished_at_start, state.acquisition,
                                                      state.library_downloads, state.downloads != nullptr,
                                                      state.yox_production, state.library_views});
  return [shares](const json::Value& payload) -> WorkerPayload {
    // A missing member and one of another type both give the fallback: a numeric "requestId" of 42
    // is answered under the id "invalid" instead of throwing.
    const auto text = [&](const char* key, const char* fallback) {
      const auto it = payload.find(key);
      return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    const std::string method = text("method", "");
    const std::string request_id = text("requestId", "invalid");
    const std::string correlation_id = text("correlationId", "invalid");
    // The family chooses both the refusal's error code and the handler below.
    const MethodFamily family = route_method(method);
    // `library_store_of` needs the host state, so its choice is repeated here over the shares.
    zov_store::ZovStore* store = shares->acquisition && shares->acquisition->library ? shares->acquisition->library.get()
                                 : shares->library_downloads ? shares->library_downloads->library_store.get()
                                                              : nullptr;
    if (store != nullptr) {
      // The check comes before every branch below, the text listing included, so none of them
      // reads from a replaced file it has found.
      if (auto refused = replaced_library_refusal(*store, family, request_id, correlation_id)) return std::move(*refused);
    }
    // Tested before the family, so that this method takes the text form whatever family it routes
    // to.
    if (method == "warehouse.listEntries") {
      // The listing of every copy is written as text as it is made.
      WorkerPayload answer;
      answer.text = warehouse_list_entries_text(shares->acquisition.get(), payload, request_id, correlation_id);
      return answer;
    }
    if (family == MethodFamily::Warehouse) {
      return handle_warehouse_request(shares->acquisition.get(), method, payload, request_id, correlation_id);
    }
    const HostTasks tasks{shares->task_store, shares->runtime_events, shares->clock, shares->unfinished_at_start};
    // Built for each call from pointers into `shares`, which the callable holds, so they stay
    // valid until the handler returns.
    const LibraryRouteServices services{tasks,
                                        shares->acquisition.get(),
                                        shares->library_downloads.get(),
                                        shares->browser_downloads,
                                        shares->yox_production.get(),
                                        shares->library_views.get()};
    // Whatever is not a warehouse request ends here, whichever family it has. The caller must
    // therefore hand over library and warehouse requests alone: a catalog request would reach the
    // library handler.
    return handle_library_request(services, method, payload, request_id, correlation_id);
  };
}

ProductionRouteServices production_route_services(HostState& state) {
  return ProductionRouteServices{
      host_tasks(state), state.production_jobs, state.provider_instance_id,
      [&state](const orchestrator::StoredTask& task) { return build_task_snapshot_value(state, task); }};
}

DispatchResult serve_method_family(MethodFamily family, HostState& state, const RequestContext& request) {
  // Comes before the table so that a handler does not start on a replaced file. Families without a
  // store failure, such as Project, pass straight through.
  if (auto refused = replaced_library_answer(state, family, request)) return respond(std::move(*refused));
  // The index is not checked at run time. The compile-time check on the table gives each value
  // from 0 to HostMethods its own route, so `family` must be one of those enumerators.
  return kFamilyRoutes[static_cast<std::size_t>(family)].serve(state, request);
}

}  // namespace kiv::provider_host
