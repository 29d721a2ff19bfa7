#include "provider-host/params/tool_params.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host::tools {

using json::field;

namespace {
constexpr auto kToolQueryParams =
    json::record<ToolQueryParams>("ToolQueryParams", json::Unknown::Refuse,
                                  field("toolId", &ToolQueryParams::tool_id))
        .objects_only();
constexpr auto kToolCommandParams =
    json::record<ToolCommandParams>("ToolCommandParams", json::Unknown::Refuse,
                                    field("toolId", &ToolCommandParams::tool_id),
                                    field("action", &ToolCommandParams::action))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(ToolQueryParams, kToolQueryParams)
KIV_JSON_RECORD(ToolCommandParams, kToolCommandParams)

}  // namespace kiv::provider_host::tools
