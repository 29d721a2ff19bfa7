// The "tools." methods: "tools.actInstaller" and "tools.observeInstaller"
// for the tools installed from their own installers, "tools.actConnection"
// and "tools.observeConnection" for the tools installed through Steam. The
// two handlers are twins: they check the whole request strictly, find the
// tool's session and answer with its snapshot, under "installerTool" or
// "toolConnection".
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::project_manager {
class InstallerToolService;
class ExternalToolService;
}  // namespace kiv::project_manager

namespace kiv::provider_host {

// One session per catalogue row, by tool id; built at start-up.
struct ToolSessionTables {
  std::map<std::string, std::shared_ptr<project_manager::InstallerToolService>, std::less<>> installer_tools;
  std::map<std::string, std::shared_ptr<project_manager::ExternalToolService>, std::less<>> external_tools;
};

// The two families' methods, an act (command) and an observe (query) each,
// over the session tables (which may be absent).
using ToolSessionsPtr = std::shared_ptr<const ToolSessionTables>;
using ToolMethodRow = MethodRow<const ToolSessionsPtr, json::Value>;
std::span<const ToolMethodRow> installer_tool_method_table();
std::span<const ToolMethodRow> external_tool_method_table();

// The response envelope. Errors, all with the message key
// "errors.externalTool.unavailable": "kiv.installer_tool.invalid_params"
// (resp. "kiv.external_tool.") for a request that is not exactly the
// method's members in their forms, or a tool id of the other table;
// "invalid_command" for a command id the session refuses; "unavailable"
// without the tool's session or when the session cannot answer.
json::Value handle_installer_tool_request(const std::shared_ptr<const ToolSessionTables>& tables,
                                          const json::Value& payload, std::string_view request_id,
                                          std::string_view correlation_id);
json::Value handle_external_tool_request(const std::shared_ptr<const ToolSessionTables>& tables,
                                         const json::Value& payload, std::string_view request_id,
                                         std::string_view correlation_id);

}  // namespace kiv::provider_host
