// Parameters of the "tools." methods. Every member is required and unknown
// members are refused; the object form only. The route checks the tool id
// and the action against its family.
#pragma once

#include <string>

#include "common/codec.hpp"

namespace kiv::provider_host::tools {

// {"toolId"}: the queries.
struct ToolQueryParams {
  std::string tool_id;

  bool operator==(const ToolQueryParams&) const = default;
};
KIV_JSON_CODEC(ToolQueryParams);

// {"toolId", "action"}: the commands.
struct ToolCommandParams {
  std::string tool_id;
  std::string action;

  bool operator==(const ToolCommandParams&) const = default;
};
KIV_JSON_CODEC(ToolCommandParams);

}  // namespace kiv::provider_host::tools
