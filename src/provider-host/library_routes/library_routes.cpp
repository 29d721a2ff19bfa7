/*
 * Routes the "library." methods through one table that pairs each name with a handler. A handler
 * is an arm template, which checks that the services it needs are there and answers the family's
 * "unavailable" error if not, then passes the request to the function that does the work. Record
 * and import methods share a request bundle, while removals, downloads and views have arms of
 * their own. Results and failures are turned into envelopes here, each group with its own message
 * key and its own mapping of codes to categories. A name the table does not hold is refused at the
 * end.
 */
#include "provider-host/library_routes/library_routes.hpp"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>

#include "acquisition/library_download/download_service.hpp"
#include "acquisition/library_view/library_list.hpp"
#include "acquisition/library_view/product_files.hpp"
#include "acquisition/removal/library_removal.hpp"
#include "common/codec_io.hpp"
#include "orchestrator/runtime/task_errors.hpp"
#include "orchestrator/time/clock.hpp"
#include "orchestrator/yox_production/recipes/recipe_store.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/library_routes/library_download_routes.hpp"
#include "provider-host/library_routes/library_import_routes.hpp"
#include "provider-host/library_routes/migration_groups_route.hpp"
#include "provider-host/params/library_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/params/versioned_params.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"
#include "zov-store/library_cards.hpp"
#include "zov-store/library_entry_metadata.hpp"

namespace kiv::provider_host {

namespace detail_library_routes {

namespace view = acquisition::library_view;

// Used by the views and for general refusals. A journal that needs recovery keeps its own error;
// any other code gets the "kiv.library." prefix, and only "store_failed" counts as internal.
json::Value library_error(std::string_view request_id, std::string_view correlation_id, std::string_view code) {
  if (code == orchestrator::task_errors::kJournalRecoveryRequiredCode) {
    return build_error_response_envelope(request_id, correlation_id, orchestrator::task_errors::journal_recovery_required());
  }
  const std::string_view category = code == "store_failed" ? "internal" : "validation";
  return build_error_response_envelope(request_id, correlation_id, "kiv.library." + std::string(code),
                                       "errors.library.downloadFailed", category, {});
}

// Closes a view request: a failure goes through library_error, a value is moved into the success
// envelope.
json::Value answer(std::string_view request_id, std::string_view correlation_id,
                   Result<json::Value, view::Code> result) {
  if (!result) return library_error(request_id, correlation_id, result.error());
  return build_ok_response_envelope(request_id, std::move(result).value());
}

Result<json::Value, view::Code> list_library(const LibraryViewService& service, const json::Value& params) {
  // Dereferenced without a test: view_arm has already made sure that both the downloads and their
  // store exist.
  auto& store = *service.downloads->library_store;
  // The stored default, read on every request: the user may have changed it
  // since the last one.
  KIV_TRY(const auto mode, view::resolve_default_artifact_mode(store, service.configured_default_mode));
  // Built anew for each request from the mode just read, so it must not be kept between requests.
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

using zov_store::ZovStoreError;

// How a library store failure answers: a refusal with its own code where
// the group names it (with its category), any other refusal
// "invalid_params", an unknown entry "entry_not_found", an unobserved
// product "source_not_found", anything else "store_failed".
struct StoreAnswer {
  std::string code;
  std::string_view category;
};
// The caller lists the refusal codes its group names, split by category. With "entry_not_local"
// under validation and "metadata_conflict" under conflict, a refusal "metadata_conflict" keeps its
// code and becomes a conflict, while a refusal "other" becomes "invalid_params".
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
    // A refusal the group did not list is not passed on by name, so a new store code stays hidden
    // until a caller adds it to a list.
    return {"invalid_params", "validation"};
  }
  if (error.kind == Kind::UnknownWarehouseItem) return {"entry_not_found", "validation"};
  if (error.kind == Kind::UnobservedTarget) return {"source_not_found", "validation"};
  // Whatever kind is left counts as a failure of the store, not of the request.
  return {"store_failed", "internal"};
}

// What a record or import function needs of one request, gathered so that they all share one
// signature. It holds references and views and owns nothing: it must not outlive the call it was
// built for.
struct RecordRequest {
  const HostTasks& tasks;
  const AcquisitionService& service;
  std::string_view method;
  const json::Value& payload;
  const json::Value& params;
  std::string_view request_id;
  std::string_view correlation_id;

  // The category defaults to validation, which fits the parameter checks; `answer` passes the
  // mapped one instead.
  json::Value error(std::string_view code, std::string_view key, std::string_view category = "validation") const {
    return group_error(request_id, correlation_id, code, key, category);
  }
  template <class T>
  json::Value answer(const zov_store::ZovResult<T>& result, std::string_view key,
                     std::initializer_list<std::string_view> validation,
                     std::initializer_list<std::string_view> conflict) const {
    // `validation` and `conflict` reach classify_store_error unchanged, so each caller decides
    // which store refusals keep their own codes.
    if (!result) {
      const StoreAnswer mapped = classify_store_error(result.error(), validation, conflict);
      return error(mapped.code, key, mapped.category);
    }
    return build_ok_response_envelope(request_id, json::to_value(*result));
  }
  // Read from the host's clock, so that the time handed to the store comes from the same source as
  // the rest of the host.
  std::string now() const { return tasks.clock->format_now_rfc3339_millis(); }
};

constexpr std::string_view kRecordRemovalKey = "errors.library.recordRemovalFailed";
constexpr std::string_view kMetadataKey = "errors.library.metadataFailed";

// Converts the parameters and the command id first and checks them together with the kind, so that
// any of the three faults gives the same refusal and the store is not touched.
json::Value remove_cards(const RecordRequest& r) {
  auto command = json::from_value<zov_store::RemoveLibraryCards>(r.params);
  const auto command_id = non_empty_command_id(r.payload);
  if (!request_kind_is(r.payload, "command") || !command || !command_id) return r.error("invalid_params", kRecordRemovalKey);
  return r.answer(zov_store::remove_library_cards(*r.service.library, *command, *command_id, r.now()),
                  kRecordRemovalKey, {"card_not_found"}, {"record_conflict"});
}

// "library.entryMetadata", "library.removeLocalEntries" and
// "library.updateEntryMetadata": the common checks of the kind the row
// names and the schema version; none when they pass.
std::optional<json::Value> entry_record_refusal(const RecordRequest& r, MethodKind kind) {
  // The kind comes from the caller as an argument, not from the table row, so the two have to be
  // kept in agreement.
  const bool query = kind == MethodKind::Query;
  if (!request_kind_is(r.payload, query ? "query" : "command") || !has_schema_version(r.params, "0.1")) {
    return r.error("invalid_params", kMetadataKey);
  }
  return std::nullopt;
}

json::Value entry_metadata(const RecordRequest& r) {
  // Runs before the conversion, so a wrong kind or schema version is refused whatever the other
  // parameters hold.
  if (auto refusal = entry_record_refusal(r, MethodKind::Query)) return std::move(*refusal);
  auto params = json::from_value<library::EntryParams>(r.params);
  // An empty id is refused here and never reaches the store as an unknown entry.
  if (!params || params->entry_id.empty()) return r.error("invalid_params", kMetadataKey);
  return r.answer(zov_store::read_library_entry_metadata(*r.service.library, params->entry_id),
                  kMetadataKey, {"entry_not_local"}, {"metadata_conflict"});
}

json::Value remove_local_entries(const RecordRequest& r) {
  if (auto refusal = entry_record_refusal(r, MethodKind::Command)) return std::move(*refusal);
  const auto command_id = non_empty_command_id(r.payload);
  auto command = json::from_value<zov_store::RemoveLocalEntries>(r.params);
  // A missing command id is refused like malformed parameters, since the store call below needs
  // it.
  if (!command || !command_id) return r.error("invalid_params", kMetadataKey);
  return r.answer(zov_store::remove_local_entries(*r.service.library, *command, *command_id, r.now()),
                  kRecordRemovalKey, {"entry_not_local"}, {"record_conflict"});
}

json::Value update_entry_metadata(const RecordRequest& r) {
  if (auto refusal = entry_record_refusal(r, MethodKind::Command)) return std::move(*refusal);
  const auto command_id = non_empty_command_id(r.payload);
  // Both nullable members must be sent, null or not.
  if (r.params.size() != 6 || !r.params.contains("productId") || !r.params.contains("thumbnailRef")) {
    return r.error("invalid_params", kMetadataKey);
  }
  // Converted after the presence test, because the converted value need not show whether a
  // nullable member was null or left out.
  auto update = json::from_value<zov_store::LibraryEntryMetadataUpdate>(r.params);
  if (!update || !command_id) return r.error("invalid_params", kMetadataKey);
  return r.answer(zov_store::update_library_entry_metadata(*r.service.library, *update, *command_id, r.now()),
                  kMetadataKey, {"entry_not_local"}, {"metadata_conflict"});
}

// The import methods: kind, schema version `schema` and the key set with
// the source list `list_key`; then the import routes.
std::optional<json::Value> import_refusal(const RecordRequest& r, std::string_view schema_version,
                                          std::string_view list_key) {
  // Imports answer malformed requests with the warehouse error and not with a library key, the
  // same as the import route does for its own checks.
  const auto invalid = [&] { return warehouse_invalid_params_response(r.request_id, r.correlation_id); };
  if (!request_kind_is(r.payload, "command") || !has_schema_version(r.params, schema_version)) return invalid();
  // `list_key` is the one name that differs between the import methods; a request that carries
  // another method's list is refused here.
  for (const auto& item : r.params.items()) {
    if (item.key() != "schemaVersion" && item.key() != "autoGenerate" && item.key() != list_key) return invalid();
  }
  return std::nullopt;
}

// The outer checks cover the kind, the version and the key names; the list itself, the flag and
// the command id are left to the import route.
json::Value import_folders(const RecordRequest& r) {
  if (auto refusal = import_refusal(r, "0.1", "sourceFolders")) return std::move(*refusal);
  return handle_library_import_request(r.service, ImportMethod::LibraryImportFolders, r.payload, r.request_id,
                                       r.correlation_id);
}

// Differs from the folder import in the schema version as well as in the list key: a "sourcePaths"
// request marked "0.1" is refused.
json::Value import_paths(const RecordRequest& r) {
  if (auto refusal = import_refusal(r, "0.2", "sourcePaths")) return std::move(*refusal);
  return handle_library_import_request(r.service, ImportMethod::LibraryImportPaths, r.payload, r.request_id,
                                       r.correlation_id);
}

// Shares the outer checks with the other imports but goes on to the migration groups route, which
// takes the payload whole.
json::Value import_groups(const RecordRequest& r) {
  if (auto refusal = import_refusal(r, "0.1", "groups")) return std::move(*refusal);
  return handle_migration_groups_request(r.service, r.payload, r.request_id, r.correlation_id);
}

// Gives a reference into the payload, or to a lasting null value when "params" is absent, so
// callers can pass it on without a copy. It is valid as long as the payload is.
const json::Value& params_or_null(const json::Value& payload) {
  static const json::Value kNoParams;
  auto params_it = payload.find("params");
  return params_it == payload.end() ? kNoParams : *params_it;
}

json::Value library_unavailable(const MethodCall& call) {
  return family_unavailable_response(MethodFamily::Library, call.request_id, call.correlation_id);
}

// The record methods need the library database; the imports its task
// runtime as well.
template <json::Value (*serve)(const RecordRequest&), bool needs_runtime>
json::Value record_arm(const LibraryRouteServices& services, const MethodCall& call) {
  const AcquisitionService* acquisition = services.acquisition;
  // The order matters: each test relies on the one before it. The runtime is looked at only for
  // handlers marked as needing it, so record methods still work while no task runtime is there.
  if (acquisition == nullptr || !acquisition->library || (needs_runtime && !acquisition->runtime)) {
    return library_unavailable(call);
  }
  // The bundle is a temporary that lives until `serve` returns, which is why the functions must
  // answer before returning and keep nothing of it.
  return serve(RecordRequest{services.tasks, *acquisition, call.method, call.payload, params_or_null(call.payload),
                             call.request_id, call.correlation_id});
}

// The removal methods: the kind the row names, then the removal dispatcher
// with the reference stores that exist (the recipe drafts, and the saved
// recipes of the production service); the impact on references is complete
// only when both are there.
template <MethodKind kind>
json::Value removal_arm(const LibraryRouteServices& services, const MethodCall& call) {
  const AcquisitionService* acquisition = services.acquisition;
  // Removals need the library downloads as well as the database, because the dispatcher below
  // works through that service.
  if (acquisition == nullptr || !acquisition->library || services.library_downloads == nullptr) {
    return library_unavailable(call);
  }
  constexpr std::string_view kRemovalKey = "errors.library.removalFailed";
  // The kind is a template argument, so it has to agree with the kind in the method's table row.
  if (!request_kind_is(call.payload, kind == MethodKind::Query ? "query" : "command")) {
    return group_error(call.request_id, call.correlation_id, "invalid_params", kRemovalKey, "validation");
  }
  acquisition::removal::ReferenceStores stores;
  // May be null, which tells the dispatcher that there are no drafts to look through.
  stores.drafts = acquisition->recipe_drafts.get();
  // Declared outside the branch because `stores` keeps a pointer to its content, which must stay
  // valid until the dispatcher has returned.
  std::optional<orchestrator::StoredRecipeStore> saved_recipes;
  if (services.yox_production != nullptr) {
    saved_recipes = orchestrator::saved_recipe_store(*services.yox_production);
    stores.saved_recipes = &*saved_recipes;
  }
  // With the drafts but no production service, for example, this is false, so the dispatcher is
  // told that the references it finds may not be all of them.
  stores.full_coverage = stores.drafts != nullptr && stores.saved_recipes != nullptr;
  auto result = acquisition::removal::route_library_removal_method(*services.library_downloads, call.method,
                                                                   params_or_null(call.payload), stores);
  if (result) return build_ok_response_envelope(call.request_id, std::move(result).value());
  const std::string& code = result.error();
  // Tested before the categories, so that this code keeps its own error and does not fall into the
  // "validation" default below.
  if (code == orchestrator::task_errors::kJournalRecoveryRequiredCode) {
    return build_error_response_envelope(call.request_id, call.correlation_id,
                                         orchestrator::task_errors::journal_recovery_required());
  }
  // Three codes are conflicts and two are internal; any other code counts as validation, so a new
  // internal failure has to be named here.
  const std::string_view category =
      code == "file_busy" || code == "preview_changed" || code == "removal_conflict" ? "conflict"
      : code == "store_failed" || code == "reference_read_failed"                 ? "internal"
                                                                                  : "validation";
  return group_error(call.request_id, call.correlation_id, code, kRemovalKey, category);
}

// The download methods; all but the status query need the browser
// downloads beside the library downloads.
template <MethodKind kind>
json::Value download_arm(const LibraryRouteServices& services, const MethodCall& call) {
  // The test for the library downloads keeps the errors apart: when that service is absent the
  // request goes on to the download handler, which answers "unavailable". Only when it is there
  // and the browser downloads are not does the request end as "invalid_params".
  if (kind != MethodKind::Query && services.library_downloads != nullptr && !services.browser_downloads) {
    return library_error(call.request_id, call.correlation_id, "invalid_params");
  }
  return handle_library_download_request(services, kind, call);
}

// The library views: the library list and a product's files.
template <bool list>
json::Value view_arm(const LibraryRouteServices& services, const MethodCall& call) {
  const LibraryViewService* service = services.library_views;
  // list_library relies on these tests and dereferences both pointers without looking again.
  if (service == nullptr || !service->downloads || !service->downloads->library_store) {
    return library_unavailable(call);
  }
  // Both views are queries, so the kind is fixed here and not a template argument.
  if (!request_kind_is(call.payload, "query")) return library_error(call.request_id, call.correlation_id, "invalid_params");
  const json::Value& params = params_or_null(call.payload);
  // The template argument picks the view, so the table needs no further function for each of the
  // two.
  if (list) return answer(call.request_id, call.correlation_id, list_library(*service, params));
  return answer(call.request_id, call.correlation_id,
                view::handle_library_product_files(params, *service->downloads->library_store, service->managed_root,
                                                   service->marketplace_host));
}

constexpr auto kLibraryQuery = MethodKind::Query;
constexpr auto kLibraryCommand = MethodKind::Command;
using S = HostService;

// Each row ties a method name to its kind, the host service it belongs to and its handler. The
// kind is repeated in the template argument of the removal and download arms, and inside the
// record functions and import checks: change them together. A new method that works on the
// database alone takes record_arm with false, one that starts a task takes it with true.
constexpr LibraryMethodRow kLibraryMethods[] = {
    {"library.removeCards", kLibraryCommand, S::LibraryRecords, "library.removeCards",
     record_arm<remove_cards, false>},
    {"library.entryMetadata", kLibraryQuery, S::LibraryRecords, "library.entryMetadata",
     record_arm<entry_metadata, false>},
    {"library.updateEntryMetadata", kLibraryCommand, S::LibraryRecords, "library.updateEntryMetadata",
     record_arm<update_entry_metadata, false>},
    {"library.removeLocalEntries", kLibraryCommand, S::LibraryRecords, "library.removeLocalEntries",
     record_arm<remove_local_entries, false>},
    {"library.importFolders", kLibraryCommand, S::LibraryImports, "library.importFolders",
     record_arm<import_folders, true>},
    {"library.importPaths", kLibraryCommand, S::LibraryImports, "library.importPaths", record_arm<import_paths, true>},
    {"library.importGroups", kLibraryCommand, S::LibraryImports, "", record_arm<import_groups, true>},
    {"library.removalPreview", kLibraryQuery, S::LibraryRemoval, "library.removalPreview",
     removal_arm<kLibraryQuery>},
    {"library.removeFiles", kLibraryCommand, S::LibraryRemoval, "library.removeFiles", removal_arm<kLibraryCommand>},
    {"library.removalStatus", kLibraryQuery, S::LibraryRemoval, "library.removalStatus", removal_arm<kLibraryQuery>},
    {"library.pendingRemovals", kLibraryQuery, S::LibraryRemoval, "library.pendingRemovals",
     removal_arm<kLibraryQuery>},
    {"library.resolveRemoval", kLibraryCommand, S::LibraryRemoval, "library.resolveRemoval",
     removal_arm<kLibraryCommand>},
    {"library.beginDownload", kLibraryCommand, S::LibraryDownloads, "library.beginDownload",
     download_arm<kLibraryCommand>},
    {"library.observeDownload", kLibraryCommand, S::LibraryDownloads, "library.observeDownload",
     download_arm<kLibraryCommand>},
    {"library.downloadStatus", kLibraryQuery, S::LibraryDownloadStatus, "library.downloadStatus",
     download_arm<kLibraryQuery>},
    {"library.list", kLibraryQuery, S::LibraryViews, "library.list", view_arm<true>},
    {"library.productFiles", kLibraryQuery, S::LibraryViews, "library.productFiles", view_arm<false>},
};

}  // namespace detail_library_routes

// The span points at a constant array with static lifetime, so it may be kept.
std::span<const LibraryMethodRow> library_method_table() { return detail_library_routes::kLibraryMethods; }

json::Value handle_library_request(const LibraryRouteServices& services, std::string_view method,
                                   const json::Value& payload, std::string_view request_id,
                                   std::string_view correlation_id) {
  // A known method is answered wholly by its row, including the case that its services are not
  // there.
  if (const LibraryMethodRow* row = find_method_row(library_method_table(), method)) {
    return row->handle(services, method_call(method, payload, request_id, correlation_id));
  }
  const AcquisitionService* acquisition = services.acquisition;
  // An unknown name still answers "unavailable" while the library does not run, and
  // "invalid_params" once it does.
  if (acquisition == nullptr || !acquisition->library) {
    return family_unavailable_response(MethodFamily::Library, request_id, correlation_id);
  }
  // Any other name is a download method that the download service does not know.
  return detail_library_routes::library_error(request_id, correlation_id, "invalid_params");
}

}  // namespace kiv::provider_host
