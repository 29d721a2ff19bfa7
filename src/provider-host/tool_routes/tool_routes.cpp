/*
 * Serves two families of tool methods along one shared path. An entry point picks the row for the
 * payload's method, and the row's template instance fixes the family, the session map and whether
 * the call acts or observes. handle_tool_request then checks the request, looks up the session and
 * calls it, and tool_answer wraps the outcome. What differs between the families sits in
 * ToolFamily, so a change to the shared functions affects both. The request is checked before the
 * lookup, so a malformed one is reported as such even without tables.
 */
#include "provider-host/tool_routes/tool_routes.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "common/codec_io.hpp"
#include "project-manager/installers/tool_catalogue.hpp"
#include "project-manager/play_session/play_session_state.hpp"
#include "project-manager/tool_sessions/tool_session.hpp"
#include "provider-host/host/environment_service.hpp"
#include "provider-host/params/tool_params.hpp"
#include "provider-host/params/request_fields.hpp"
#include "provider-host/play_routes/play_route_checks.hpp"
#include "provider-host/protocol/envelopes.hpp"

namespace kiv::provider_host {

namespace {

using project_manager::ToolAction;

constexpr std::string_view kToolMessageKey = "errors.externalTool.unavailable";

// What differs between the two method pairs.
struct ToolFamily {
  std::string_view code_prefix;  // "kiv.installer_tool." or "kiv.external_tool."
  // The member of the success value that holds the snapshot.
  std::string_view result_key;
  bool steam_actions;  // also "install" and "reinstall"
  // Looks in the family's own catalogue, which is how a tool id of the other family comes to be
  // refused.
  bool (*known_tool)(std::string_view tool_id);
};

const ToolFamily kInstallerFamily{
    "kiv.installer_tool.", "installerTool",
    false,
    [](std::string_view id) { return project_manager::lookup_installer_tool_entry(id) != nullptr; }};

const ToolFamily kExternalFamily{
    "kiv.external_tool.", "toolConnection",
    true,
    [](std::string_view id) { return project_manager::lookup_external_tool_entry(id) != nullptr; }};

// Joins the family's prefix and a short code: "kiv.external_tool." and "unavailable" give
// "kiv.external_tool.unavailable".
json::Value tool_error(const ToolFamily& family, std::string_view request_id, std::string_view correlation_id,
                       std::string_view code, std::string_view category) {
  return build_error_response_envelope(request_id, correlation_id, std::string(family.code_prefix) + std::string(code),
                                       kToolMessageKey, category, {});
}

// A checked request: the tool and, for a command, the action and its id.
struct ToolRequest {
  std::string tool_id;
  // Empty for a query. handle_tool_request chooses between command and observe by this field.
  std::optional<ToolAction> action;
  std::string command_id;
};

// Returns nothing on the first rule broken, and the caller turns that into invalid_params without
// saying which rule it was.
std::optional<ToolRequest> check_tool_request(const ToolFamily& family, const json::Value& payload, bool command) {
  // The two forms differ by commandId: a query that carries one is refused, as is a command
  // without it.
  const bool members =
      command ? has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method",
                                              "params", "commandId"})
              : has_exactly_members(payload, {"contractVersion", "requestId", "correlationId", "kind", "method", "params"});
  if (!members || !member_is_text(payload, "contractVersion", "0.1") ||
      !member_is_text(payload, "kind", command ? "command" : "query") ||
      !member_is_non_empty_text(payload, "requestId") || !member_is_non_empty_text(payload, "correlationId")) {
    return std::nullopt;
  }
  // Indexing a const JSON object by a missing key is undefined in nlohmann::json, so the
  // exact-members check has to come before this line.
  const json::Value& params = payload["params"];
  if (!command) {
    auto query = json::from_value<tools::ToolQueryParams>(params);
    if (!query || !family.known_tool(query->tool_id)) return std::nullopt;
    return ToolRequest{std::move(query->tool_id), std::nullopt, {}};
  }
  auto read = json::from_value<tools::ToolCommandParams>(params);
  if (!read || !family.known_tool(read->tool_id)) return std::nullopt;
  ToolRequest request{std::move(read->tool_id), std::nullopt, {}};
  request.action = project_manager::parse_tool_action(read->action);
  if (!request.action) return std::nullopt;
  // The action parser is shared by both families, so an action it recognises can still be refused
  // here: "install" passes for a connection but not for an installer tool.
  if (!family.steam_actions && (*request.action == ToolAction::Install || *request.action == ToolAction::Reinstall)) {
    return std::nullopt;
  }
  auto command_id = request_command_id(payload);
  // A command id that is badly formed ends as invalid_params. The separate code invalid_command is
  // for an id that passes here and is then refused by the session.
  if (!command_id || !project_manager::is_valid_play_command_id(*command_id)) return std::nullopt;
  request.command_id = std::move(*command_id);
  return request;
}

// Answers a session's result: the snapshot, or the family's error.
template <typename Snapshot>
json::Value tool_answer(const ToolFamily& family, Result<Snapshot, std::string> answer, std::string_view request_id,
                        std::string_view correlation_id) {
  if (!answer) {
    // This is the one session error passed on by name. Any other error text becomes "unavailable"
    // and does not reach the caller.
    if (answer.error() == "invalid_command") {
      return tool_error(family, request_id, correlation_id, "invalid_command", "validation");
    }
    return tool_error(family, request_id, correlation_id, "unavailable", "unavailable");
  }
  json::Value value = json::Value::object();
  value[std::string(family.result_key)] = to_json_value(*answer);
  return build_ok_response_envelope(request_id, std::move(value));
}

// Checks the request, finds the tool's session in `sessions` (none without
// tables) and calls it.
template <typename Map, typename Command, typename Observe>
json::Value handle_tool_request(const ToolFamily& family, const Map* sessions, bool act, const json::Value& payload,
                                std::string_view request_id, std::string_view correlation_id, Command command,
                                Observe observe) {
  const auto request = check_tool_request(family, payload, act);
  if (!request) return tool_error(family, request_id, correlation_id, "invalid_params", "validation");
  // The value-initialised iterator just gives both branches one type. It is not compared with
  // anything, because the null test in the next condition comes first and short-circuits.
  const auto found = sessions ? sessions->find(request->tool_id) : typename Map::const_iterator();
  // An entry whose pointer is null counts as no session, the same as a missing entry.
  if (sessions == nullptr || found == sessions->end() || !found->second) {
    return tool_error(family, request_id, correlation_id, "unavailable", "unavailable");
  }
  // The tables are const, but a const shared_ptr still gives access to a non-const object, so a
  // command can change the session. The reference relies on the tables staying alive during the
  // call.
  auto& service = *found->second;
  // The test agrees with act, since check_tool_request sets an action for each command it accepts
  // and for no query.
  if (request->action) {
    return tool_answer(family, command(service, *request->action, request->command_id), request_id, correlation_id);
  }
  return tool_answer(family, observe(service), request_id, correlation_id);
}

// One method of a pair: its tool's act (a command) or observe (a query).
template <bool act>
json::Value installer_tool_method(const ToolSessionsPtr& tables, const MethodCall& call) {
  // Absent tables become a null map pointer, which handle_tool_request reports as unavailable once
  // the request itself has passed.
  return handle_tool_request(kInstallerFamily, tables ? &tables->installer_tools : nullptr, act, call.payload,
                             call.request_id, call.correlation_id, project_manager::handle_installer_tool_command,
                             project_manager::snapshot_installer_tool_session);
}

template <bool act>
json::Value external_tool_method(const ToolSessionsPtr& tables, const MethodCall& call) {
  // The family, the map and both session functions must belong together; mixing them would check
  // ids against one catalogue and look them up in the other's sessions.
  return handle_tool_request(kExternalFamily, tables ? &tables->external_tools : nullptr, act, call.payload,
                             call.request_id, call.correlation_id, project_manager::handle_external_tool_command,
                             project_manager::snapshot_external_tool_session);
}

// The template flag, not the row's kind, decides which request form is checked, so the two must
// agree: true with Command, false with Query.
constexpr ToolMethodRow kInstallerToolMethods[] = {
    {"tools.actInstaller", MethodKind::Command, HostService::ToolSessions, "tools.actInstaller",
     installer_tool_method<true>},
    {"tools.observeInstaller", MethodKind::Query, HostService::ToolSessions, "tools.observeInstaller",
     installer_tool_method<false>},
};

constexpr ToolMethodRow kExternalToolMethods[] = {
    {"tools.actConnection", MethodKind::Command, HostService::ToolSessions, "tools.actConnection",
     external_tool_method<true>},
    {"tools.observeConnection", MethodKind::Query, HostService::ToolSessions, "tools.observeConnection",
     external_tool_method<false>},
};

// The row of the payload's method; any other name is read as an observation.
json::Value serve_tool_method(std::span<const ToolMethodRow> rows, ToolMethodRow::Handler observe,
                              const ToolSessionsPtr& tables, const json::Value& payload, std::string_view request_id,
                              std::string_view correlation_id) {
  const std::string method = json::text_member(payload, "method");
  const ToolMethodRow* row = find_method_row(rows, method);
  // The fallback expects the query form, so an unlisted method sent as a command ends in
  // invalid_params.
  const auto handle = row != nullptr ? row->handle : observe;
  return handle(tables, method_call(method, payload, request_id, correlation_id));
}

}  // namespace

// Both spans refer to constant tables with static storage, so callers may keep them.
std::span<const ToolMethodRow> installer_tool_method_table() { return kInstallerToolMethods; }
std::span<const ToolMethodRow> external_tool_method_table() { return kExternalToolMethods; }

json::Value handle_installer_tool_request(const std::shared_ptr<const ToolSessionTables>& tables,
                                          const json::Value& payload, std::string_view request_id,
                                          std::string_view correlation_id) {
  // The rows and the fallback must come from the same family, or an unlisted method would be
  // answered with the other family's codes and result key.
  return serve_tool_method(installer_tool_method_table(), installer_tool_method<false>, tables, payload, request_id,
                           correlation_id);
}

json::Value handle_external_tool_request(const std::shared_ptr<const ToolSessionTables>& tables,
                                         const json::Value& payload, std::string_view request_id,
                                         std::string_view correlation_id) {
  return serve_tool_method(external_tool_method_table(), external_tool_method<false>, tables, payload, request_id,
                           correlation_id);
}

}  // namespace kiv::provider_host
