/*
 * Checks a request to import material from disk and has the warehouse accept it as a task,
 * answering with the task's id without waiting for the import. One function serves three methods,
 * whose differences are the name of the list key, the extra rules of the library family and the
 * accepting function. The checks run from the shape of the parameters to each source, then the
 * automatic generation option and the command id, so nothing is accepted until all have passed.
 * Malformed input gets the same error code throughout, with a reason where one can be named.
 */
#include "provider-host/library_routes/library_import_routes.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "common/path_text.hpp"
#include "orchestrator/time/clock.hpp"
#include "provider-host/catalog_routes/operation_results.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/path_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/protocol/method_routes.hpp"

namespace kiv::provider_host {

namespace detail_library_import_routes {

namespace warehouse = acquisition::warehouse;

// Inclusive: 200 sources pass and 201 are refused.
inline constexpr std::size_t kMaxLibrarySources = 200;

// Null stands both for a value that is not an object and for an absent key; a key present with
// JSON null gives a pointer to that null. The pointer leads into `object` and is valid no longer
// than it.
const json::Value* import_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The schema version written into the answer, one for each method. The warehouse case leaves the
// switch and shares the final return, so every path yields a value.
std::string_view schema_of(ImportMethod method) {
  switch (method) {
    case ImportMethod::LibraryImportPaths: return "0.2";
    case ImportMethod::LibraryImportFolders: return "0.1";
    case ImportMethod::WarehouseImport: break;
  }
  return "0.5";
}

// The operation name written into the answer; it must match the method the request was routed by.
std::string_view operation_of(ImportMethod method) {
  switch (method) {
    case ImportMethod::LibraryImportPaths: return "library.importPaths";
    case ImportMethod::LibraryImportFolders: return "library.importFolders";
    case ImportMethod::WarehouseImport: break;
  }
  return "warehouse.import";
}

}  // namespace detail_library_import_routes

json::Value warehouse_invalid_params_response(std::string_view request_id, std::string_view correlation_id,
                                              std::optional<std::string> reason) {
  return build_error_response_envelope(request_id, correlation_id, "kiv.warehouse.invalid_params",
                                       "errors.warehouse.invalidParams", "validation",
                                       reason ? reason_params(std::move(*reason)) : EnvelopeParams{});
}

json::Value handle_library_import_request(const AcquisitionService& service, ImportMethod method,
                                          const json::Value& payload, std::string_view request_id,
                                          std::string_view correlation_id) {
  using namespace detail_library_import_routes;
  // For faults of shape, which are answered without a reason.
  const auto invalid = [&] { return warehouse_invalid_params_response(request_id, correlation_id); };
  const bool library_family = method != ImportMethod::WarehouseImport;
  const bool paths = method == ImportMethod::LibraryImportPaths;
  // Both folder imports, of the library and of the warehouse, read "sourceFolders".
  const char* list_key = paths ? "sourcePaths" : "sourceFolders";

  const json::Value* params = import_member(payload, "params");
  if (params == nullptr || !params->is_object()) return invalid();
  for (const auto& [key, value] : params->items()) {
    (void)value;
    // Unknown keys are refused, not ignored. "schemaVersion" is known to the library family alone,
    // so a "warehouse.import" request that sends it is refused.
    const bool allowed = key == list_key || key == "autoGenerate" || (library_family && key == "schemaVersion");
    if (!allowed) return invalid();
  }
  const json::Value* list = import_member(*params, list_key);
  if (list == nullptr || !list->is_array()) return invalid();
  // Told apart from a missing list so that the answer can give a reason.
  if (list->empty()) {
    return warehouse_invalid_params_response(request_id, correlation_id, "\"" + std::string(list_key) + "\" is empty");
  }
  // The faults name the member: "sourceFolders[1]" is empty.
  const auto member_of = [&](std::size_t index) { return std::string(list_key) + "[" + std::to_string(index) + "]"; };
  std::vector<std::string> sources;
  sources.reserve(list->size());
  for (std::size_t index = 0; index < list->size(); ++index) {
    const json::Value& element = (*list)[index];
    const std::string member = member_of(index);
    if (!element.is_string()) {
      return warehouse_invalid_params_response(request_id, correlation_id, "\"" + member + "\" is not text");
    }
    // Safe to take as a string reference because the type was tested just above.
    const std::string& text = element.get_ref<const std::string&>();
    // The first faulty source ends the request: the sources are taken all together or not at all.
    if (auto fault = path_param_fault(member, text)) {
      return warehouse_invalid_params_response(request_id, correlation_id, std::move(fault));
    }
    sources.push_back(text);
  }
  // The limit and the ban on repeats hold for the library methods; "warehouse.import" passes its
  // list on without either.
  if (library_family) {
    if (sources.size() > kMaxLibrarySources) {
      return warehouse_invalid_params_response(
          request_id, correlation_id,
          "\"" + std::string(list_key) + "\" holds " + std::to_string(sources.size()) + " entries, more than " +
              std::to_string(kMaxLibrarySources));
    }
    // The keys are views into the strings of `sources`, which must therefore not change while the
    // map is in use.
    std::map<std::string_view, std::size_t> seen;
    for (std::size_t index = 0; index < sources.size(); ++index) {
      // emplace keeps the earlier entry on a repeat, so its index can be named: for a, b, a the
      // answer says that entry [2] repeats entry [0]. The texts are compared exactly, so two
      // spellings of one folder count as distinct.
      const auto [earlier, fresh] = seen.emplace(sources[index], index);
      if (!fresh) {
        return warehouse_invalid_params_response(
            request_id, correlation_id,
            "\"" + member_of(index) + "\" repeats \"" + member_of(earlier->second) + "\"");
      }
    }
  }

  // Left empty when the flag is absent or false, and that is how the accepting function learns
  // that nothing is to be generated.
  std::optional<warehouse::AutoGenerateOption> auto_generate;
  if (const json::Value* flag = import_member(*params, "autoGenerate")) {
    if (flag->is_null()) {
      // An explicit null is refused for the library methods and means the same as an absent flag
      // for "warehouse.import".
      if (library_family) return invalid();
    } else if (!flag->is_boolean()) {
      return invalid();
    } else if (flag->get<bool>()) {
      // Only a request that asks for generation needs this service; the others go on without it.
      if (!service.vpm_generation) {
        return family_unavailable_response(MethodFamily::Warehouse, request_id, correlation_id);
      }
      auto_generate = warehouse::AutoGenerateOption{
          service.vpm_generation, service.default_artifact_mode_generate_vpm
                                      ? zov_store::ArtifactMode::GenerateVpm
                                      : zov_store::ArtifactMode::UseOriginalUnitypackage};
    }
  }
  std::string command_id;
  if (library_family) {
    // Required for the library methods before anything is accepted, since it is what lets a
    // repeated command be recognised.
    auto id = non_empty_command_id(payload);
    if (!id) return invalid();
    command_id = std::move(*id);
  }

  warehouse::WarehouseImportRequest request;
  request.correlation_id = std::string(correlation_id);
  request.warehouse_root = service.data_root;
  // The texts are UTF-8: made into paths as such (a narrow text is the ANSI
  // code page on Windows, where a Japanese folder name would not be found).
  for (const std::string& source : sources) request.sources.push_back(common::path_from_utf8(source));
  // The request and the option are moved in each branch, but just one branch runs, so neither is
  // used after its move.
  auto accepted = !library_family ? warehouse::accept_warehouse_import_task(service.runtime, service.library,
                                                                             service.clock, std::move(request),
                                                                             std::move(auto_generate))
                  : paths ? warehouse::handle_import_paths(service.runtime, service.library, service.clock,
                                                           std::move(request), std::move(auto_generate), command_id)
                          : warehouse::handle_import_folders(service.runtime, service.library, service.clock,
                                                             std::move(request), std::move(auto_generate),
                                                             command_id);
  if (!accepted) return warehouse_import_refused_response(request_id, correlation_id, accepted.error());
  // Acceptance is all this answer tells; the outcome of the import has to be followed through the
  // task id.
  json::Value value = json::Value::object();
  value["schemaVersion"] = std::string(schema_of(method));
  value["operation"] = std::string(operation_of(method));
  value["taskId"] = accepted->task_id;
  value["correlationId"] = std::string(correlation_id);
  return build_ok_response_envelope(request_id, std::move(value));
}

}  // namespace kiv::provider_host
