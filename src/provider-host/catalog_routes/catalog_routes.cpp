#include "provider-host/catalog_routes/catalog_routes.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/booth_search.hpp"
#include "acquisition/library_sync.hpp"
#include "acquisition/order_page.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_catalog_routes {

struct CatalogRequest {
  HostState& state;
  const CatalogService& service;
  std::string_view method;
  const json::Value& params;
  std::string_view request_id;
  std::string_view correlation_id;
};

json::Value catalog_error(const CatalogRequest& r, std::string_view code, std::string_view message_key) {
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(r.request_id, r.correlation_id, "kiv.catalog." + std::string(code),
                                       message_key, category, {});
}

json::Value invalid_kind(const CatalogRequest& r) {
  return build_error_response_envelope(r.request_id, r.correlation_id, "kiv.catalog.invalid_params",
                                       "errors.catalog.invalidParams", "validation", {});
}

json::Value answer(const CatalogRequest& r, Result<json::Value, std::string> result, std::string_view message_key) {
  if (!result) return catalog_error(r, result.error(), message_key);
  return build_ok_response_envelope(r.request_id, std::move(result).value());
}

bool is_sync_method(std::string_view method) {
  return method == "catalog.beginLibrarySync" || method == "catalog.librarySyncStatus" ||
         method == "catalog.finishLibrarySync" || method == "catalog.ingestLibraryPage";
}

json::Value handle_library_sync(const CatalogRequest& r) {
  bool inspect = false;
  if (r.params.is_object() && !r.state.unfinished_at_start.empty()) {
    auto run_id = r.params.find("runId");
    if (run_id != r.params.end() && run_id->is_string()) {
      inspect = r.state.unfinished_at_start.contains(run_id->get_ref<const std::string&>());
    }
  }
  auto events = r.state.runtime_events;
  acquisition::catalog_sync::LibrarySyncContext context{
      *r.state.task_store, *r.service.library, r.service.settings,
      [events](orchestrator::TaskEvent event) { enqueue_runtime_event(*events, std::move(event)); }};
  const std::string now = r.state.clock->format_now_rfc3339_millis();
  auto result = acquisition::catalog_sync::handle_catalog_library_sync_method(r.method, r.params, now, inspect, context);
  if (result && r.method == "catalog.finishLibrarySync" && r.service.reconcile_sources) {
    const std::string state = (*result)["state"].get<std::string>();
    if (state == "succeeded" || state == "succeeded_with_warnings") {
      if (!r.service.reconcile_sources("sync:" + (*result)["runId"].get<std::string>())) {
        return catalog_error(r, "store_failed", "errors.catalog.storeFailed");
      }
    }
  }
  return answer(r, std::move(result), "errors.catalog.syncFailed");
}

}  // namespace detail_catalog_routes

json::Value handle_catalog_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_catalog_routes;
  const CatalogService* service = state.catalog.get();
  if (service == nullptr || !service->library) {
    return family_unavailable_response(MethodFamily::Catalog, request_id, correlation_id);
  }
  static const json::Value kNoParams;
  auto params_it = payload.find("params");
  const json::Value& params = params_it == payload.end() ? kNoParams : *params_it;
  std::string kind;
  if (auto k = payload.find("kind"); k != payload.end() && k->is_string()) kind = k->get<std::string>();
  const CatalogRequest r{state, *service, method, params, request_id, correlation_id};

  if (method == "catalog.searchProducts") {
    if (kind != "query") return invalid_kind(r);
    return answer(r, acquisition::booth_search::parse_marketplace_search_page(params, service->settings.marketplace_host),
                  "errors.catalog.unavailable");
  }
  if (method == "catalog.ingestOrdersPage") {
    if (kind != "command") return invalid_kind(r);
    return answer(r, acquisition::order_page::ingest_orders_page(*service->library, params, service->settings),
                  "errors.catalog.syncFailed");
  }
  if (is_sync_method(method)) {
    // Library pages outside a run (schema "0.1" and "0.2") are not served here.
    if (method == "catalog.ingestLibraryPage") {
      auto schema = params.is_object() ? params.find("schemaVersion") : params.end();
      if (!params.is_object() || schema == params.end() || *schema != "0.3") {
        return family_unavailable_response(MethodFamily::Catalog, request_id, correlation_id);
      }
    }
    const std::string expected = method == "catalog.librarySyncStatus" ? "query" : "command";
    if (kind != expected) return invalid_kind(r);
    return handle_library_sync(r);
  }
  return family_unavailable_response(MethodFamily::Catalog, request_id, correlation_id);
}

}  // namespace kiv::provider_host
