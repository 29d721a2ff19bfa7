#include "provider-host/params/request_fields.hpp"

#include "common/codec_impl.hpp"

namespace kiv::provider_host {

namespace {
constexpr auto kRequestKind =
    json::record<RequestKind>("RequestKind", json::Unknown::Ignore, json::field("kind", &RequestKind::kind))
        .objects_only();
constexpr auto kRequestCommandId =
    json::record<RequestCommandId>("RequestCommandId", json::Unknown::Ignore,
                                   json::field("commandId", &RequestCommandId::command_id))
        .objects_only();
}  // namespace

KIV_JSON_RECORD(RequestKind, kRequestKind)
KIV_JSON_RECORD(RequestCommandId, kRequestCommandId)

bool request_kind_is(const json::Value& payload, std::string_view kind) {
  auto read = json::from_value<RequestKind>(payload);
  return read && read->kind == kind;
}

std::optional<std::string> request_command_id(const json::Value& payload) {
  auto read = json::from_value<RequestCommandId>(payload);
  if (!read) return std::nullopt;
  return std::move(read->command_id);
}

std::optional<std::string> non_empty_command_id(const json::Value& payload) {
  auto id = request_command_id(payload);
  if (!id || id->empty()) return std::nullopt;
  return id;
}

}  // namespace kiv::provider_host
