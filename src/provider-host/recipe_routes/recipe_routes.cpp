#include "provider-host/recipe_routes/recipe_routes.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "common/unicode.hpp"
#include "orchestrator/runtime/task_runtime.hpp"
#include "provider-host/host/host_services.hpp"
#include "provider-host/params/recipe_params.hpp"
#include "provider-host/plan_routes/plan_service.hpp"
#include "provider-host/protocol/envelopes.hpp"
#include "provider-host/recipe_routes/recipe_resolve_task.hpp"

namespace kiv::provider_host {

namespace detail_recipe_routes {

constexpr std::uint64_t kDefaultListLimit = 50;
constexpr std::uint64_t kMaxListLimit = 200;

json::Value recipe_error(std::string_view request_id, std::string_view correlation_id, std::string_view code,
                         std::string_view message_key, std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, code, message_key, category, {});
}

json::Value recipe_invalid_params(std::string_view request_id, std::string_view correlation_id) {
  return recipe_error(request_id, correlation_id, "kiv.recipe.invalid_params", "errors.recipe.invalidParams",
                      "validation");
}

json::Value recipe_store_failed(std::string_view request_id, std::string_view correlation_id) {
  return recipe_error(request_id, correlation_id, "kiv.recipe.store_failed", "errors.recipe.storeFailed", "internal");
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> non_negative_integer(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const json::Value* recipe_params(const json::Value& payload) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find("params");
  return it == payload.end() ? nullptr : &*it;
}

// The "recipeId" of params that must hold a non-empty text there.
std::optional<std::string> required_recipe_id(const json::Value* params) {
  if (params == nullptr) return std::nullopt;
  auto read = json::from_value<recipe::RecipeIdParams>(*params);
  if (!read || read->recipe_id.empty()) return std::nullopt;
  return std::move(read->recipe_id);
}

json::Value handle_get(const orchestrator::StoredRecipeStore& store, const json::Value& payload,
                       std::string_view request_id, std::string_view correlation_id) {
  const json::Value* params = recipe_params(payload);
  const json::Value empty = json::Value::object();
  if (params == nullptr) params = &empty;
  auto recipe_id = required_recipe_id(params);
  if (!recipe_id || params->size() != 1) return recipe_invalid_params(request_id, correlation_id);
  auto read = orchestrator::read_stored_recipe_document(store, *recipe_id);
  if (!read) return recipe_store_failed(request_id, correlation_id);
  if (!read->has_value()) {
    return recipe_error(request_id, correlation_id, "kiv.recipe.not_found", "errors.recipe.notFound", "validation");
  }
  json::Value value = json::Value::object();
  value["recipeId"] = *recipe_id;
  value["revision"] = (*read)->revision;
  value["updatedAt"] = (*read)->updated_at;
  value["recipeDocument"] = std::move((*read)->recipe);
  return build_ok_response_envelope(request_id, std::move(value));
}

json::Value handle_list(const orchestrator::StoredRecipeStore& store, const json::Value& payload,
                        std::string_view request_id, std::string_view correlation_id) {
  const json::Value* params = recipe_params(payload);
  std::string text;
  std::uint64_t limit = kDefaultListLimit;
  std::uint64_t offset = 0;
  if (params != nullptr && params->is_object()) {
    for (const auto& [key, value] : params->items()) {
      if (key != "text" && key != "limit" && key != "offset") return recipe_invalid_params(request_id, correlation_id);
    }
    if (const auto it = params->find("text"); it != params->end() && it->is_string()) text = it->get<std::string>();
    if (const auto it = params->find("limit"); it != params->end()) {
      if (auto given = non_negative_integer(*it)) limit = std::clamp<std::uint64_t>(*given, 1, kMaxListLimit);
    }
    if (const auto it = params->find("offset"); it != params->end()) offset = non_negative_integer(*it).value_or(0);
  }
  auto listed = orchestrator::list_stored_recipe_documents(store);
  if (!listed) return recipe_store_failed(request_id, correlation_id);
  const std::string needle = common::to_lower_full(text);
  std::vector<const orchestrator::StoredRecipeEntry*> kept;
  for (const auto& entry : *listed) {
    if (needle.empty() || common::to_lower_full(entry.title).find(needle) != std::string::npos) kept.push_back(&entry);
  }
  json::Value entries = json::Value::array();
  for (std::uint64_t i = offset; i < kept.size() && entries.size() < limit; ++i) {
    json::Value row = json::Value::object();
    row["recipeId"] = kept[i]->id;
    row["revision"] = kept[i]->revision;
    row["title"] = kept[i]->title;
    row["updatedAt"] = kept[i]->updated_at;
    entries.push_back(std::move(row));
  }
  json::Value value = json::Value::object();
  value["total"] = static_cast<std::uint64_t>(kept.size());
  value["entries"] = std::move(entries);
  return build_ok_response_envelope(request_id, std::move(value));
}

json::Value handle_save(const orchestrator::StoredRecipeStore& store, const json::Value& payload,
                        std::string_view request_id, std::string_view correlation_id) {
  const json::Value* params = recipe_params(payload);
  if (params == nullptr || !params->is_object()) return recipe_invalid_params(request_id, correlation_id);
  for (const auto& [key, value] : params->items()) {
    if (key != "baseRevision" && key != "recipeDocument") return recipe_invalid_params(request_id, correlation_id);
  }
  const auto document = params->find("recipeDocument");
  const auto base = params->find("baseRevision");
  if (document == params->end() || !document->is_object() || base == params->end()) {
    return recipe_invalid_params(request_id, correlation_id);
  }
  const auto base_revision = non_negative_integer(*base);
  const auto id = document->find("recipeId");
  if (!base_revision || id == document->end() || !id->is_string()) {
    return recipe_invalid_params(request_id, correlation_id);
  }
  const std::string recipe_id = id->get<std::string>();
  auto saved = orchestrator::save_stored_recipe_document(store, recipe_id, *document, *base_revision);
  if (!saved) {
    if (saved.error().kind != orchestrator::StoredRecipeStoreError::Kind::RevisionConflict) {
      return recipe_store_failed(request_id, correlation_id);
    }
    json::Value envelope = recipe_error(request_id, correlation_id, "kiv.recipe.revision_conflict",
                                        "errors.recipe.revisionConflict", "conflict");
    envelope["error"]["currentRevision"] = saved.error().current_revision;
    return envelope;
  }
  json::Value value = json::Value::object();
  value["recipeId"] = recipe_id;
  value["revision"] = saved->revision;
  value["updatedAt"] = saved->updated_at;
  return build_ok_response_envelope(request_id, std::move(value));
}

json::Value handle_resolve(const ProductionRecordsService& orchestration, const AcquisitionService* acquisition,
                           const json::Value& payload, std::string_view request_id,
                           std::string_view correlation_id) {
  auto recipe_id = required_recipe_id(recipe_params(payload));
  if (!recipe_id) return recipe_invalid_params(request_id, correlation_id);
  const PlanService& plans = *orchestration.plans;
  // The acquisition services' runtime when the host has one, else the plan
  // service's own, whose events reach the frame loop the same way.
  const orchestrator::TaskRuntimePtr runtime =
      orchestration.acquisition_runtime ? orchestration.acquisition_runtime : plans.task_runtime;
  if (!runtime || acquisition == nullptr || !acquisition->library) {
    return recipe_error(request_id, correlation_id, "kiv.recipe.resolve_unavailable",
                        "errors.recipe.resolveUnavailable", "unavailable");
  }
  RecipeResolveInputs inputs{recipe_resolve_library_over(acquisition->library),
                             plans.recipes,
                             plans.plans,
                             plans.production_evidence_folder,
                             acquisition->default_artifact_mode_generate_vpm,
                             *recipe_id,
                             std::string(correlation_id)};
  orchestrator::TaskCommand command;
  command.correlation_id = std::string(correlation_id);
  command.body = [inputs = std::move(inputs)](orchestrator::TaskContext&) -> orchestrator::TaskBodyOutcome {
    auto outcome = run_recipe_resolve_task(inputs);
    if (!outcome) return Err(std::move(outcome).error());
    return std::optional<json::Value>(std::move(outcome).value());
  };
  auto accepted = orchestrator::accept_task_command(runtime, std::move(command));
  if (!accepted) {
    if (auto answer = journal_recovery_response(request_id, correlation_id, accepted.error())) return std::move(*answer);
    return recipe_store_failed(request_id, correlation_id);
  }
  json::Value value = json::Value::object();
  value["schemaVersion"] = "0.5";
  value["operation"] = "recipe.resolve";
  value["task"] = accepted->task_id;
  value["correlationId"] = std::string(correlation_id);
  return build_ok_response_envelope(request_id, std::move(value));
}

constexpr RecipeMethodRow kRecipeMethods[] = {
    {"recipe.get", MethodKind::Query, HostService::RecipeDocuments, "production.recipes",
     [](const RecipeRouteServices& services, const MethodCall& call) {
       return handle_get(*services.orchestration.plans->recipes, call.payload, call.request_id, call.correlation_id);
     }},
    {"recipe.list", MethodKind::Query, HostService::RecipeDocuments, "production.recipes",
     [](const RecipeRouteServices& services, const MethodCall& call) {
       return handle_list(*services.orchestration.plans->recipes, call.payload, call.request_id, call.correlation_id);
     }},
    {"recipe.save", MethodKind::Command, HostService::RecipeDocuments, "production.recipes",
     [](const RecipeRouteServices& services, const MethodCall& call) {
       return handle_save(*services.orchestration.plans->recipes, call.payload, call.request_id, call.correlation_id);
     }},
    {"recipe.resolve", MethodKind::Command, HostService::RecipeDocuments, "",
     [](const RecipeRouteServices& services, const MethodCall& call) {
       return handle_resolve(services.orchestration, services.acquisition, call.payload, call.request_id,
                             call.correlation_id);
     }},
};

}  // namespace detail_recipe_routes

std::span<const RecipeMethodRow> recipe_method_table() { return detail_recipe_routes::kRecipeMethods; }

json::Value handle_recipe_request(const ProductionRecordsService* orchestration, const AcquisitionService* acquisition,
                                  std::string_view method, const json::Value& payload, std::string_view request_id,
                                  std::string_view correlation_id) {
  using namespace detail_recipe_routes;
  if (orchestration == nullptr || !orchestration->plans || !orchestration->plans->recipes) {
    return recipe_error(request_id, correlation_id, "kiv.recipe.unavailable", "errors.recipe.unavailable",
                        "unavailable");
  }
  const RecipeMethodRow* row = find_method_row(recipe_method_table(), method);
  if (row == nullptr) {
    return recipe_error(request_id, correlation_id, "kiv.provider.unknown_method", "errors.provider.unknownMethod",
                        "validation");
  }
  const RecipeRouteServices services{*orchestration, acquisition};
  return row->handle(services, method_call(method, payload, request_id, correlation_id));
}

}  // namespace kiv::provider_host
