#include "provider-host/catalog_routes/catalog_routes.hpp"

#include <nlohmann/json.hpp>

#include "acquisition/catalog_sync/booth_search.hpp"
#include "acquisition/catalog_sync/library_sync.hpp"
#include "acquisition/catalog_sync/order_page.hpp"
#include "common/codec_io.hpp"
#include "provider-host/catalog_routes/catalog_enrichment_routes.hpp"
#include "provider-host/catalog_routes/library_page_ingest.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "zov-store/catalog.hpp"
#include "zov-store/local_artifacts.hpp"

namespace kiv::provider_host {

namespace detail_catalog_routes {

struct CatalogRequest {
  const HostTasks& tasks;
  const AcquisitionService& service;
  std::string_view method;
  const json::Value& payload;
  const json::Value& params;  // null when absent
  bool has_params;
  std::string kind;           // empty when absent or not a text
  std::string_view request_id;
  std::string_view correlation_id;
};

// "kiv.catalog." and a handler's short code; internal only for
// "store_failed".
json::Value handler_refusal(const CatalogRequest& r, std::string_view code, std::string_view message_key) {
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(r.request_id, r.correlation_id, "kiv.catalog." + std::string(code),
                                       message_key, category, {});
}

json::Value invalid_params(const CatalogRequest& r) {
  return catalog_invalid_params_response(r.request_id, r.correlation_id);
}

json::Value store_failed(const CatalogRequest& r) { return respond_catalog_store_failed(r.request_id, r.correlation_id); }

json::Value product_not_found(const CatalogRequest& r) {
  return build_error_response_envelope(r.request_id, r.correlation_id, "kiv.catalog.product_not_found",
                                       "errors.catalog.productNotFound", "validation", {});
}

// The product id of "catalog.detail" and "catalog.productDownloadables": an
// object holding only a text "productId".
std::optional<std::string> read_product_id_params(const CatalogRequest& r) {
  if (!r.params.is_object() || r.params.size() != 1) return std::nullopt;
  const auto id = r.params.find("productId");
  if (id == r.params.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

json::Value list_products(const CatalogRequest& r) {
  if (!r.has_params) return invalid_params(r);
  auto filter = zov_store::read_catalog_list_params(r.params);
  if (!filter) return invalid_params(r);
  auto listed = zov_store::list_catalog_products(*r.service.library, *filter);
  if (!listed) return store_failed(r);
  return build_operation_result_response(r.request_id, r.method, json::to_value(*listed));
}

json::Value product_detail(const CatalogRequest& r) {
  const auto id = read_product_id_params(r);
  if (!id) return invalid_params(r);
  auto detail = zov_store::read_catalog_product_detail(*r.service.library, *id);
  if (!detail) return store_failed(r);
  if (!*detail) return product_not_found(r);
  return build_operation_result_response(r.request_id, r.method,
                                         json::to_value(zov_store::CatalogDetailResult{std::move(**detail)}));
}

json::Value catalog_status(const CatalogRequest& r) {
  if (!r.params.is_object() || !r.params.empty()) return invalid_params(r);
  auto status = zov_store::read_catalog_status(*r.service.library);
  if (!status) return store_failed(r);
  return build_operation_result_response(r.request_id, r.method, json::to_value(*status));
}

json::Value product_downloadables(const CatalogRequest& r) {
  const auto id = read_product_id_params(r);
  if (!id) return invalid_params(r);
  auto detail = zov_store::read_catalog_product_detail(*r.service.library, *id);
  if (!detail) return store_failed(r);
  if (!*detail) return product_not_found(r);
  auto downloadables = zov_store::list_product_downloadables(*r.service.library, *id);
  if (!downloadables) return store_failed(r);
  json::Value items = json::Value::array();
  for (auto& [downloadable_id, anchor_text] : *downloadables) {
    json::Value item = json::Value::object();
    item["downloadableId"] = downloadable_id;
    item["fileName"] = std::move(anchor_text);
    items.push_back(std::move(item));
  }
  json::Value result = json::Value::object();
  result["productId"] = *id;
  result["items"] = std::move(items);
  return build_product_downloadables_response(r.request_id, std::move(result));
}

json::Value search_products(const CatalogRequest& r) {
  if (r.kind != "query") return invalid_params(r);
  auto found = acquisition::booth_search::parse_marketplace_search_page(r.params, r.service.settings.marketplace_host);
  if (!found) {
    // Both parser codes take the "unavailable" key and the validation category.
    return build_error_response_envelope(r.request_id, r.correlation_id, "kiv.catalog." + found.error(),
                                         "errors.catalog.unavailable", "validation", {});
  }
  return build_ok_response_envelope(r.request_id, std::move(found).value());
}

json::Value ingest_orders_page(const CatalogRequest& r) {
  if (r.kind != "command") return invalid_params(r);
  auto ingested = acquisition::order_page::ingest_orders_page(*r.service.library, r.params, r.service.settings);
  if (!ingested) return handler_refusal(r, ingested.error(), "errors.catalog.syncFailed");
  return build_ok_response_envelope(r.request_id, std::move(ingested).value());
}

json::Value library_page(const CatalogRequest& r) {
  return handle_library_page_ingest_request(r.tasks, r.service, r.payload, r.request_id, r.correlation_id);
}

const json::Value& no_params() {
  static const json::Value kNull;
  return kNull;
}

// The request as the catalog handlers read it.
template <json::Value (*serve)(const CatalogRequest&)>
json::Value catalog_arm(const CatalogRouteServices& services, const MethodCall& call) {
  const json::Value& payload = call.payload;
  const auto params_it = payload.is_object() ? payload.find("params") : payload.end();
  const bool has_params = payload.is_object() && params_it != payload.end();
  std::string kind;
  if (payload.is_object()) {
    if (auto k = payload.find("kind"); k != payload.end() && k->is_string()) kind = k->get<std::string>();
  }
  const CatalogRequest r{services.tasks,
                         services.acquisition,
                         call.method,
                         payload,
                         has_params ? *params_it : no_params(),
                         has_params,
                         std::move(kind),
                         call.request_id,
                         call.correlation_id};
  return serve(r);
}

json::Value library_sync(const CatalogRouteServices& services, const MethodCall& call) {
  return handle_library_sync_request(services.tasks, services.acquisition, call.method, call.payload,
                                     call.request_id, call.correlation_id);
}

json::Value finish_library_sync(const CatalogRouteServices& services, const MethodCall& call);

constexpr auto kCatalogQuery = MethodKind::Query;
constexpr auto kCatalogCommand = MethodKind::Command;
constexpr auto kCatalogService = HostService::Catalog;

constexpr CatalogMethodRow kCatalogMethods[] = {
    {"catalog.list", kCatalogQuery, kCatalogService, "", catalog_arm<list_products>},
    {"catalog.detail", kCatalogQuery, kCatalogService, "", catalog_arm<product_detail>},
    {"catalog.status", kCatalogQuery, kCatalogService, "", catalog_arm<catalog_status>},
    {"catalog.productDownloadables", kCatalogQuery, kCatalogService, "", catalog_arm<product_downloadables>},
    {"catalog.searchProducts", kCatalogQuery, kCatalogService, "catalog.searchProducts",
     catalog_arm<search_products>},
    {"catalog.ingestOrdersPage", kCatalogCommand, kCatalogService, "catalog.ingestOrdersPage",
     catalog_arm<ingest_orders_page>},
    {"catalog.beginLibrarySync", kCatalogCommand, kCatalogService, "catalog.beginLibrarySync", library_sync},
    {"catalog.librarySyncStatus", kCatalogQuery, kCatalogService, "catalog.librarySyncStatus", library_sync},
    {"catalog.finishLibrarySync", kCatalogCommand, kCatalogService, "catalog.finishLibrarySync",
     finish_library_sync},
    {"catalog.ingestLibraryPage", kCatalogCommand, kCatalogService, "catalog.ingestLibraryPage",
     catalog_arm<library_page>},
};

// The library sync's answer, or its refusal envelope.
Result<json::Value, json::Value> library_sync_result(const HostTasks& tasks, const AcquisitionService& service,
                                                     std::string_view method, const json::Value& payload,
                                                     std::string_view request_id, std::string_view correlation_id) {
  const CatalogMethodRow* row = find_method_row(std::span<const CatalogMethodRow>(kCatalogMethods), method);
  const std::string_view expected = row != nullptr && row->kind == MethodKind::Query ? "query" : "command";
  if (!request_kind_is(payload, expected)) {
    return Err(catalog_invalid_params_response(request_id, correlation_id));
  }
  const auto params_it = payload.find("params");
  const json::Value params = params_it == payload.end() ? json::Value() : *params_it;
  bool inspect = false;
  if (params.is_object()) {
    if (const auto run_id = params.find("runId"); run_id != params.end() && run_id->is_string()) {
      inspect = tasks.unfinished_at_start.contains(run_id->get_ref<const std::string&>());
    }
  }
  const std::string now = tasks.clock->format_now_rfc3339_millis();
  auto events = tasks.events;
  acquisition::catalog_sync::LibrarySyncContext context{
      *tasks.store, *service.library, service.settings,
      [events](orchestrator::TaskEvent event) { enqueue_runtime_event(*events, std::move(event)); }};
  auto result = acquisition::catalog_sync::handle_catalog_library_sync_method(method, params, now, inspect, context);
  if (!result) {
    const std::string_view category = result.error() == "store_failed" ? "internal" : "validation";
    return Err(build_error_response_envelope(request_id, correlation_id, "kiv.catalog." + result.error(),
                                             "errors.catalog.syncFailed", category, {}));
  }
  return std::move(result).value();
}

// A finished sync that succeeded reconciles the stored library copies.
json::Value finish_library_sync(const CatalogRouteServices& services, const MethodCall& call) {
  auto result = library_sync_result(services.tasks, services.acquisition, call.method, call.payload,
                                    call.request_id, call.correlation_id);
  if (!result) return std::move(result).error();
  if (result->is_object()) {
    const auto state = result->find("state");
    const bool succeeded = state != result->end() && state->is_string() &&
                           (*state == "succeeded" || *state == "succeeded_with_warnings");
    if (succeeded && services.acquisition.reconcile_sources) {
      const auto run_id = result->find("runId");
      const std::string key =
          "sync:" + (run_id != result->end() && run_id->is_string() ? run_id->get<std::string>() : call.correlation_id);
      if (!services.acquisition.reconcile_sources(key)) {
        return respond_catalog_store_failed(call.request_id, call.correlation_id);
      }
    }
  }
  return build_ok_response_envelope(call.request_id, std::move(result).value());
}

}  // namespace detail_catalog_routes

std::span<const CatalogMethodRow> catalog_method_table() { return detail_catalog_routes::kCatalogMethods; }

json::Value handle_library_sync_request(const HostTasks& tasks, const AcquisitionService& service, std::string_view method,
                                        const json::Value& payload, std::string_view request_id,
                                        std::string_view correlation_id) {
  auto result =
      detail_catalog_routes::library_sync_result(tasks, service, method, payload, request_id, correlation_id);
  if (!result) return std::move(result).error();
  return build_ok_response_envelope(request_id, std::move(result).value());
}

json::Value handle_catalog_request(const AcquisitionService* service, const HostTasks& tasks, std::string_view method,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id) {
  using namespace detail_catalog_routes;
  if (service == nullptr || !service->library) {
    return family_unavailable_response(MethodFamily::Catalog, request_id, correlation_id);
  }
  const MethodCall call = method_call(method, payload, request_id, correlation_id);
  if (has_method_row(catalog_enrichment_methods(), method)) {
    if (!service->catalog_enrichment) {
      return family_unavailable_response(MethodFamily::Catalog, request_id, correlation_id);
    }
    return service->catalog_enrichment->handle_catalog_enrichment_request(method, payload, request_id,
                                                                         correlation_id);
  }
  const CatalogMethodRow* row = find_method_row(catalog_method_table(), method);
  if (row == nullptr) return unknown_method_response(request_id, correlation_id);
  return row->handle(CatalogRouteServices{tasks, *service}, call);
}

}  // namespace kiv::provider_host
