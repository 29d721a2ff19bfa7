#include "provider-host/library_routes/library_routes.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>

#include "acquisition/download_service.hpp"
#include "acquisition/library_removal.hpp"
#include "acquisition/library_list.hpp"
#include "acquisition/product_files.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "provider-host/host/host_state.hpp"
#include "provider-host/library_routes/library_download_routes.hpp"
#include "provider-host/library_routes/library_import_routes.hpp"
#include "provider-host/library_routes/migration_groups_route.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_routes {

namespace view = acquisition::library_view;

json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code) {
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, {});
}

json::Value answer(std::string_view request_id, std::string_view correlation_id,
                   Result<json::Value, view::Code> result) {
  if (!result) return library_error(request_id, correlation_id, result.error());
  return build_ok_response_envelope(request_id, std::move(result).value());
}

Result<json::Value, view::Code> list_library(const LibraryViewService& service, const json::Value& params) {
  auto& store = *service.downloads->library_store;
  // The stored default, read on every request: the user may have changed it
  // since the last one.
  KIV_TRY(const auto mode, view::resolve_default_artifact_mode(store, service.configured_default_mode));
  const view::LibraryViewInputs inputs{store, service.managed_root, mode, *service.downloads,
                                       service.marketplace_host};
  return view::handle_library_list(inputs, params);
}


// The error of one method group: its code "kiv.library." + `code`, the
// group's fixed message key.
json::Value group_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                        std::string_view message_key, std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code), message_key,
                                       category, {});
}

bool kind_is(const json::Value& payload, std::string_view expected) {
  auto kind = payload.find("kind");
  return kind != payload.end() && kind->is_string() && kind->get_ref<const std::string&>() == expected;
}

// The payload's "commandId" when it is a non-empty text.
std::optional<std::string> command_id_of(const json::Value& payload) {
  auto id = payload.find("commandId");
  if (id == payload.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

using zov_store::ZovStoreError;

// How a library store failure answers: a refusal with its own code where
// the group names it (with its category), any other refusal
// "invalid_params", an unknown entry "entry_not_found", an unobserved
// product "source_not_found", anything else "store_failed".
struct StoreAnswer {
  std::string code;
  std::string_view category;
};
StoreAnswer classify_store_error(const ZovStoreError& error, std::initializer_list<std::string_view> validation,
                                 std::initializer_list<std::string_view> conflict) {
  using Kind = ZovStoreError::Kind;
  if (error.kind == Kind::Rejected) {
    for (std::string_view code : validation) {
      if (error.detail == code) return {std::string(code), "validation"};
    }
    for (std::string_view code : conflict) {
      if (error.detail == code) return {std::string(code), "conflict"};
    }
    return {"invalid_params", "validation"};
  }
  if (error.kind == Kind::UnknownWarehouseItem) return {"entry_not_found", "validation"};
  if (error.kind == Kind::UnobservedTarget) return {"source_not_found", "validation"};
  return {"store_failed", "internal"};
}

struct RecordRequest {
  HostState& state;
  const AcquisitionService& service;
  std::string_view method;
  const json::Value& payload;
  const json::Value& params;
  std::string_view request_id;
  std::string_view correlation_id;

  json::Value error(std::string_view code, std::string_view key, std::string_view category = "validation") const {
    return group_error(request_id, correlation_id, code, key, category);
  }
  template <class T>
  json::Value answer(const zov_store::ZovResult<T>& result, std::string_view key,
                     std::initializer_list<std::string_view> validation,
                     std::initializer_list<std::string_view> conflict) const {
    if (!result) {
      const StoreAnswer mapped = classify_store_error(result.error(), validation, conflict);
      return error(mapped.code, key, mapped.category);
    }
    return build_ok_response_envelope(request_id, json::to_value(*result));
  }
  std::string now() const { return state.clock->format_now_rfc3339_millis(); }
};

constexpr std::string_view kRecordRemovalKey = "errors.library.recordRemovalFailed";
constexpr std::string_view kMetadataKey = "errors.library.metadataFailed";

json::Value remove_cards(const RecordRequest& r) {
  auto command = json::from_value<zov_store::RemoveLibraryCards>(r.params);
  const auto command_id = command_id_of(r.payload);
  if (!kind_is(r.payload, "command") || !command || !command_id) return r.error("invalid_params", kRecordRemovalKey);
  return r.answer(zov_store::remove_library_cards(*r.service.library, *command, *command_id, r.now()),
                  kRecordRemovalKey, {"card_not_found"}, {"record_conflict"});
}

// "library.entryMetadata", "library.removeLocalEntries" and
// "library.updateEntryMetadata": the common checks, then each method's own.
json::Value entry_records(const RecordRequest& r) {
  const auto invalid = [&] { return r.error("invalid_params", kMetadataKey); };
  const bool query = r.method == "library.entryMetadata";
  if (!r.params.is_object() || !kind_is(r.payload, query ? "query" : "command")) return invalid();
  auto schema = r.params.find("schemaVersion");
  if (schema == r.params.end() || !schema->is_string() || schema->get_ref<const std::string&>() != "0.1") {
    return invalid();
  }
  if (query) {
    auto entry = r.params.find("entryId");
    if (r.params.size() != 2 || entry == r.params.end() || !entry->is_string() ||
        entry->get_ref<const std::string&>().empty()) {
      return invalid();
    }
    return r.answer(zov_store::read_library_entry_metadata(*r.service.library, entry->get_ref<const std::string&>()),
                    kMetadataKey, {"entry_not_local"}, {"metadata_conflict"});
  }
  const auto command_id = command_id_of(r.payload);
  if (r.method == "library.removeLocalEntries") {
    auto command = json::from_value<zov_store::RemoveLocalEntries>(r.params);
    if (!command || !command_id) return invalid();
    return r.answer(zov_store::remove_local_entries(*r.service.library, *command, *command_id, r.now()),
                    kRecordRemovalKey, {"entry_not_local"}, {"record_conflict"});
  }
  // Both nullable members must be sent, null or not.
  if (r.params.size() != 6 || !r.params.contains("productId") || !r.params.contains("thumbnailRef")) return invalid();
  auto update = json::from_value<zov_store::LibraryEntryMetadataUpdate>(r.params);
  if (!update || !command_id) return invalid();
  return r.answer(zov_store::update_library_entry_metadata(*r.service.library, *update, *command_id, r.now()),
                  kMetadataKey, {"entry_not_local"}, {"metadata_conflict"});
}

// "library.importFolders", "library.importPaths", "library.importGroups":
// kind, schema version and key set, then the import routes.
json::Value import_family(const RecordRequest& r) {
  const auto invalid = [&] { return warehouse_invalid_params_response(r.request_id, r.correlation_id); };
  if (!kind_is(r.payload, "command") || !r.params.is_object()) return invalid();
  const bool paths = r.method == "library.importPaths";
  const bool groups = r.method == "library.importGroups";
  auto schema = r.params.find("schemaVersion");
  if (schema == r.params.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != (paths ? "0.2" : "0.1")) {
    return invalid();
  }
  const std::string_view list_key = groups ? "groups" : paths ? "sourcePaths" : "sourceFolders";
  for (const auto& item : r.params.items()) {
    if (item.key() != "schemaVersion" && item.key() != "autoGenerate" && item.key() != list_key) return invalid();
  }
  if (groups) return handle_migration_groups_request(r.service, r.payload, r.request_id, r.correlation_id);
  return handle_library_import_request(r.service, r.payload, r.request_id, r.correlation_id, true);
}

bool is_import_method(std::string_view method) {
  return method == "library.importFolders" || method == "library.importPaths" || method == "library.importGroups";
}

bool is_entry_record_method(std::string_view method) {
  return method == "library.entryMetadata" || method == "library.removeLocalEntries" ||
         method == "library.updateEntryMetadata";
}

bool is_removal_method(std::string_view method) {
  return method == "library.removalPreview" || method == "library.removalStatus" ||
         method == "library.pendingRemovals" || method == "library.removeFiles" ||
         method == "library.resolveRemoval";
}

// The removal family: the kind each method needs, then the removal
// dispatcher with the reference stores that exist (the recipe drafts, and the
// saved recipes of the production service); the impact on references is
// complete only when both are there.
json::Value removal_family(HostState& state, const AcquisitionService& acquisition, std::string_view method,
                           const json::Value& payload, const json::Value& params, std::string_view request_id,
                           std::string_view correlation_id) {
  constexpr std::string_view kRemovalKey = "errors.library.removalFailed";
  const bool query =
      method == "library.removalPreview" || method == "library.removalStatus" || method == "library.pendingRemovals";
  if (!kind_is(payload, query ? "query" : "command")) {
    return group_error(request_id, correlation_id, "invalid_params", kRemovalKey, "validation");
  }
  acquisition::removal::ReferenceStores stores;
  stores.drafts = acquisition.recipe_drafts.get();
  std::optional<orchestrator::StoredRecipeStore> saved_recipes;
  if (state.yox_production) {
    saved_recipes = orchestrator::saved_recipe_store(*state.yox_production);
    stores.saved_recipes = &*saved_recipes;
  }
  stores.full_coverage = stores.drafts != nullptr && stores.saved_recipes != nullptr;
  auto result = acquisition::removal::route_library_removal_method(*state.library_downloads, method, params, stores);
  if (result) return build_ok_response_envelope(request_id, std::move(result).value());
  const std::string& code = result.error();
  const std::string_view category =
      code == "file_busy" || code == "preview_changed" || code == "removal_conflict" ? "conflict"
      : code == "store_failed" || code == "reference_read_failed"                 ? "internal"
                                                                                  : "validation";
  return group_error(request_id, correlation_id, code, kRemovalKey, category);
}

}  // namespace detail_library_routes

json::Value handle_library_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id) {
  using namespace detail_library_routes;
  const AcquisitionService* acquisition = state.acquisition.get();
  static const json::Value kNoParams;
  auto params_it = payload.find("params");
  const json::Value& params = params_it == payload.end() ? kNoParams : *params_it;
  if (acquisition != nullptr && acquisition->library &&
      (method == "library.removeCards" || is_entry_record_method(method) ||
       (is_import_method(method) && acquisition->runtime))) {
    const RecordRequest r{state, *acquisition, method, payload, params, request_id, correlation_id};
    if (method == "library.removeCards") return remove_cards(r);
    if (is_import_method(method)) return import_family(r);
    return entry_records(r);
  }
  if (is_removal_method(method) && acquisition != nullptr && acquisition->library && state.library_downloads) {
    return removal_family(state, *acquisition, method, payload, params, request_id, correlation_id);
  }
  if (is_library_download_method(method)) {
    // Only the status query is served without the download service.
    if (method != "library.downloadStatus" && state.library_downloads && !state.downloads) {
      return library_error(request_id, correlation_id, "invalid_params");
    }
    return handle_library_download_request(state, method, payload, request_id, correlation_id);
  }
  if (method == "library.list" || method == "library.productFiles") {
    const LibraryViewService* service = state.library_views.get();
    if (service == nullptr || !service->downloads || !service->downloads->library_store) {
      return family_unavailable_response(MethodFamily::Library, request_id, correlation_id);
    }
    if (!kind_is(payload, "query")) return library_error(request_id, correlation_id, "invalid_params");
    if (method == "library.list") return answer(request_id, correlation_id, list_library(*service, params));
    return answer(request_id, correlation_id,
                  view::handle_library_product_files(params, *service->downloads->library_store,
                                                     service->managed_root, service->marketplace_host));
  }
  // The removal, record and import methods need the library services.
  if (acquisition == nullptr || !acquisition->library || is_removal_method(method) || is_import_method(method) ||
      method == "library.removeCards" || is_entry_record_method(method)) {
    return family_unavailable_response(MethodFamily::Library, request_id, correlation_id);
  }
  // Any other name is a download method that the download service does not know.
  return library_error(request_id, correlation_id, "invalid_params");
}

}  // namespace kiv::provider_host
