#include "provider-host/library_routes/warehouse_routes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/warehouse/warehouse_download_adopt.hpp"
#include "acquisition/warehouse/warehouse_maintenance.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_methods.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/library_routes/library_import_routes.hpp"
#include "provider-host/params/library_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "zov-store/warehouse_items.hpp"

namespace kiv::provider_host {

namespace detail_warehouse_routes {

namespace warehouse = acquisition::warehouse;
using zov_store::ArtifactMode;

struct Request {
  const AcquisitionService& service;
  std::string_view method;
  const json::Value& payload;
  std::string_view request_id;
  std::string_view correlation_id;

  json::Value invalid() const { return warehouse_invalid_params_response(request_id, correlation_id); }
  json::Value store_failed() const { return warehouse_store_failed_response(request_id, correlation_id); }
  // A task command the runtime refused.
  json::Value refused(const orchestrator::AppErrorV1& refusal) const {
    if (auto answer = journal_recovery_response(request_id, correlation_id, refusal)) return std::move(*answer);
    return store_failed();
  }
  json::Value unavailable() const {
    return family_unavailable_response(MethodFamily::Warehouse, request_id, correlation_id);
  }
  json::Value not_found() const {
    return build_error_response_envelope(request_id, correlation_id, "kiv.warehouse.entry_not_found",
                                         "errors.warehouse.entryNotFound", "validation", {});
  }
  // The params member, or none when the payload has none.
  const json::Value* params() const {
    if (!payload.is_object()) return nullptr;
    auto it = payload.find("params");
    return it == payload.end() ? nullptr : &*it;
  }
  // The params object read as the method's record; none when it is absent
  // or the record's reader refuses it.
  template <class Params>
  std::optional<Params> record() const {
    const json::Value* all = params();
    if (all == nullptr) return std::nullopt;
    auto read = json::from_value<Params>(*all);
    if (!read) return std::nullopt;
    return std::move(read).value();
  }
  // "/params/warehouseItemId" as a non-empty text; other members are ignored.
  std::optional<std::string> warehouse_item_id() const {
    auto read = record<library::WarehouseItemIdParam>();
    if (!read || read->warehouse_item_id.empty()) return std::nullopt;
    return std::move(read->warehouse_item_id);
  }
  ArtifactMode configured_default() const {
    return service.default_artifact_mode_generate_vpm ? ArtifactMode::GenerateVpm
                                                      : ArtifactMode::UseOriginalUnitypackage;
  }
  // The stored global default, else the configured one; none on a store failure.
  std::optional<ArtifactMode> global_default() const {
    auto stored = zov_store::read_warehouse_default_artifact_mode(*service.library);
    if (!stored) return std::nullopt;
    return stored->value_or(configured_default());
  }
  json::Value task_answer(const orchestrator::CommandAcceptedV1& accepted) const {
    json::Value value = json::Value::object();
    value["schemaVersion"] = "0.5";
    value["operation"] = std::string(method);
    value["taskId"] = accepted.task_id;
    value["correlationId"] = std::string(correlation_id);
    return build_ok_response_envelope(request_id, std::move(value));
  }
  json::Value plain_answer(json::Value value) const { return build_ok_response_envelope(request_id, std::move(value)); }
};

std::optional<ArtifactMode> read_mode_text(const std::string& text) {
  auto mode = zov_store::parse_artifact_mode(text);
  if (!mode) return std::nullopt;
  return *mode;
}

json::Value list_entries(const Request& r) {
  const json::Value* params = r.params();
  if (params == nullptr || !params->is_object() || !params->empty()) return r.invalid();
  const auto mode = r.global_default();
  if (!mode) return r.store_failed();
  auto cards = zov_store::list_warehouse_items_with_artifacts(*r.service.library, *mode);
  if (!cards) return r.store_failed();
  json::Value entries = json::Value::array();
  for (const auto& card : *cards) entries.push_back(json::to_value(card));
  json::Value result = json::Value::object();
  result["entries"] = std::move(entries);
  return build_operation_result_response(r.request_id, r.method, std::move(result));
}

// The same answer as `list_entries`, as its compact text in pieces: each
// entry is converted and written in turn, and let go once written, so that
// a large library's listing never stands whole as a value beside its text,
// and no piece outgrows a mebibyte by more than an entry (a text grown
// whole would hold its old and new room at once). The text round the
// entries is the envelope's own over an empty list.
std::vector<std::string> list_entries_text(const Request& r) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  const json::Value* params = r.params();
  if (params == nullptr || !params->is_object() || !params->empty()) return {json::write_compact(r.invalid())};
  const auto mode = r.global_default();
  if (!mode) return {json::write_compact(r.store_failed())};
  auto cards = zov_store::list_warehouse_items_with_artifacts(*r.service.library, *mode);
  if (!cards) return {json::write_compact(r.store_failed())};
  json::Value result = json::Value::object();
  result["entries"] = json::Value::array();
  std::vector<std::string> pieces{
      json::write_compact(build_operation_result_response(r.request_id, r.method, std::move(result)))};
  // The envelope ends with the list and the three objects round it.
  constexpr std::string_view kEnd = "[]}}}";
  if (!pieces.back().ends_with(kEnd)) fatal("the listing's envelope does not end with its entries");
  pieces.back().resize(pieces.back().size() - kEnd.size());
  pieces.back() += '[';
  for (std::size_t i = 0; i < cards->size(); ++i) {
    if (pieces.back().size() >= kPiece) {
      pieces.emplace_back();
      pieces.back().reserve(kPiece + kPiece / 4);
    }
    if (i != 0) pieces.back() += ',';
    json::append_compact(pieces.back(), json::to_value((*cards)[i]));
    (*cards)[i] = zov_store::WarehouseEntryCard();
  }
  pieces.back() += "]}}}";
  return pieces;
}

json::Value entry_detail(const Request& r) {
  const auto params = r.record<library::WarehouseItemParams>();
  if (!params || params->warehouse_item_id.empty()) return r.invalid();
  const auto mode = r.global_default();
  if (!mode) return r.store_failed();
  auto detail = zov_store::read_warehouse_item_detail(*r.service.library, params->warehouse_item_id, *mode);
  if (!detail) return r.store_failed();
  if (!*detail) return r.not_found();
  json::Value result = json::Value::object();
  result["entry"] = json::to_value(**detail);
  return build_operation_result_response(r.request_id, r.method, std::move(result));
}

json::Value set_artifact_mode(const Request& r) {
  const auto id = r.warehouse_item_id();
  if (!id) return r.invalid();
  const auto mode_param = r.record<library::ArtifactModeParam>();
  if (!mode_param) return r.invalid();
  std::optional<ArtifactMode> mode;
  if (mode_param->mode) {
    mode = read_mode_text(*mode_param->mode);
    if (!mode) return r.invalid();
  }
  auto set = zov_store::set_warehouse_item_artifact_mode(*r.service.library, *id, mode);
  if (!set) {
    if (set.error().kind == zov_store::ZovStoreError::Kind::UnknownWarehouseItem) return r.not_found();
    return r.store_failed();
  }
  // The write stays even when the read-back below fails.
  const auto fallback = r.global_default();
  if (!fallback) return r.store_failed();
  auto detail = zov_store::read_warehouse_item_detail(*r.service.library, *id, *fallback);
  if (!detail || !*detail) return r.store_failed();
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.5";
  value["operation"] = "warehouse.setArtifactMode";
  value["warehouseItemId"] = *id;
  value["effectiveMode"] = std::string(zov_store::stored_text((*detail)->effective_artifact_mode));
  return r.plain_answer(std::move(value));
}

json::Value set_global_default_mode(const Request& r) {
  const auto mode_param = r.record<library::ArtifactModeParam>();
  const auto mode = mode_param && mode_param->mode ? read_mode_text(*mode_param->mode) : std::nullopt;
  if (!mode) return r.invalid();
  if (!zov_store::set_warehouse_default_artifact_mode(*r.service.library, *mode)) return r.store_failed();
  auto stored = zov_store::read_warehouse_default_artifact_mode(*r.service.library);
  if (!stored || !*stored) return r.store_failed();
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.5";
  value["operation"] = "warehouse.setGlobalDefaultMode";
  value["globalDefaultMode"] = std::string(zov_store::stored_text(**stored));
  return r.plain_answer(std::move(value));
}

Result<orchestrator::CommandAcceptedV1, orchestrator::AppErrorV1> accept_delete(const Request& r, std::string item_id,
                                                                                ArtifactMode mode) {
  warehouse::DeleteOriginalsRequest request;
  request.correlation_id = std::string(r.correlation_id);
  request.warehouse_item_id = std::move(item_id);
  request.default_artifact_mode = mode;
  request.warehouse_root = r.service.data_root;
  request.library = r.service.stored_copies;
  return warehouse::accept_delete_originals_task(r.service.runtime, r.service.library, std::move(request));
}

// "warehouse.generateVpm" and "warehouse.deleteOriginals": no idempotency
// key, so every request starts a new task.
json::Value generate_vpm(const Request& r) {
  auto id = r.warehouse_item_id();
  if (!id) return r.invalid();
  const auto mode = r.global_default();
  if (!mode) return r.store_failed();
  if (!r.service.vpm_generation) return r.unavailable();
  warehouse::GenerateVpmRequest request;
  request.correlation_id = std::string(r.correlation_id);
  request.warehouse_item_id = std::move(*id);
  request.warehouse_root = r.service.data_root;
  request.default_artifact_mode = *mode;
  auto accepted = warehouse::accept_generate_vpm_task(r.service.runtime, r.service.library, r.service.vpm_generation,
                                                      std::move(request));
  if (!accepted) return r.refused(accepted.error());
  return r.task_answer(*accepted);
}

json::Value delete_originals(const Request& r) {
  auto id = r.warehouse_item_id();
  if (!id) return r.invalid();
  const auto mode = r.global_default();
  if (!mode) return r.store_failed();
  auto accepted = accept_delete(r, std::move(*id), *mode);
  if (!accepted) return r.refused(accepted.error());
  return r.task_answer(*accepted);
}

// Every item holding a copy mapped to the product gets its own task. The
// mode is the same global default "warehouse.deleteOriginals" reads: with
// only the configured default, originals that the user's stored default
// keeps would be deleted.
json::Value delete_originals_by_product(const Request& r) {
  const auto product_param = r.record<library::ProductIdParam>();
  if (!product_param || product_param->product_id.empty()) return r.invalid();
  const std::string& product = product_param->product_id;
  auto items = zov_store::list_warehouse_items_of_product(*r.service.library, product);
  if (!items) return r.store_failed();
  if (items->empty()) return r.not_found();
  const auto mode = r.global_default();
  if (!mode) return r.store_failed();
  std::uint64_t accepted = 0;
  for (std::string& item : *items) {
    if (accept_delete(r, std::move(item), *mode)) ++accepted;
  }
  json::Value result = json::Value::object();
  result["productId"] = product;
  result["deletedItemCount"] = accepted;
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.5";
  value["operation"] = "warehouse.deleteOriginalsByProduct";
  value["result"] = std::move(result);
  return r.plain_answer(std::move(value));
}

json::Value import_downloads(const Request& r) {
  auto params = r.record<library::DownloadIdsParams>();
  if (!params || params->download_ids.empty()) return r.invalid();
  for (const std::string& id : params->download_ids) {
    if (id.empty()) return r.invalid();
  }
  warehouse::ImportDownloadsRequest request;
  request.correlation_id = std::string(r.correlation_id);
  request.warehouse_root = r.service.data_root;
  request.download_ids = std::move(params->download_ids);
  auto accepted = warehouse::accept_import_downloads_task(r.service.runtime, r.service.library, r.service.clock,
                                                          std::move(request));
  if (!accepted) return r.refused(accepted.error());
  return r.task_answer(*accepted);
}

template <json::Value (*serve)(const Request&)>
json::Value warehouse_arm(const AcquisitionService& service, const MethodCall& call) {
  return serve(Request{service, call.method, call.payload, call.request_id, call.correlation_id});
}

json::Value import_folder(const AcquisitionService& service, const MethodCall& call) {
  return handle_library_import_request(service, ImportMethod::WarehouseImport, call.payload, call.request_id,
                                       call.correlation_id);
}

constexpr auto kWarehouseQuery = MethodKind::Query;
constexpr auto kWarehouseCommand = MethodKind::Command;
constexpr auto kWarehouse = HostService::Warehouse;

constexpr WarehouseMethodRow kWarehouseMethods[] = {
    {"warehouse.import", kWarehouseCommand, kWarehouse, "", import_folder},
    {"warehouse.listEntries", kWarehouseQuery, kWarehouse, "", warehouse_arm<list_entries>},
    {"warehouse.entryDetail", kWarehouseQuery, kWarehouse, "", warehouse_arm<entry_detail>},
    {"warehouse.setArtifactMode", kWarehouseCommand, kWarehouse, "", warehouse_arm<set_artifact_mode>},
    {"warehouse.setGlobalDefaultMode", kWarehouseCommand, kWarehouse, "", warehouse_arm<set_global_default_mode>},
    {"warehouse.generateVpm", kWarehouseCommand, kWarehouse, "", warehouse_arm<generate_vpm>},
    {"warehouse.deleteOriginals", kWarehouseCommand, kWarehouse, "", warehouse_arm<delete_originals>},
    {"warehouse.deleteOriginalsByProduct", kWarehouseCommand, kWarehouse, "",
     warehouse_arm<delete_originals_by_product>},
    {"warehouse.importDownloads", kWarehouseCommand, kWarehouse, "", warehouse_arm<import_downloads>},
};

}  // namespace detail_warehouse_routes

std::span<const WarehouseMethodRow> warehouse_method_table() { return detail_warehouse_routes::kWarehouseMethods; }

std::vector<std::string> warehouse_list_entries_text(const AcquisitionService* service, const json::Value& payload,
                                                     std::string_view request_id, std::string_view correlation_id) {
  if (service == nullptr || !service->library || !service->runtime) {
    return {json::write_compact(family_unavailable_response(MethodFamily::Warehouse, request_id, correlation_id))};
  }
  return detail_warehouse_routes::list_entries_text(
      detail_warehouse_routes::Request{*service, "warehouse.listEntries", payload, request_id, correlation_id});
}

json::Value handle_warehouse_request(const AcquisitionService* service, std::string_view method,
                                     const json::Value& payload, std::string_view request_id,
                                     std::string_view correlation_id) {
  if (service == nullptr || !service->library || !service->runtime) {
    return family_unavailable_response(MethodFamily::Warehouse, request_id, correlation_id);
  }
  const WarehouseMethodRow* row = find_method_row(warehouse_method_table(), method);
  if (row == nullptr) return unknown_method_response(request_id, correlation_id);
  return row->handle(*service, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
