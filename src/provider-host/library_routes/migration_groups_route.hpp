// "library.importGroups": takes over files that already lie in the user's
// own folders. Every group and file is checked against the file system (the
// files must still be exactly as the front end listed them, reached without
// any link) and against the data root (a group may neither be it, contain
// it, nor lie inside it); then the migration import starts as a task.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct AcquisitionService;

// The comparison form of a path text: every "\" turned into "/", and every
// trailing "/" removed.
std::string normalize_path_to_forward_slashes(std::string_view path);

// The library route has already required kind "command" and a params object
// whose key set and schema version fit.
json::Value handle_migration_groups_request(const AcquisitionService& service, const json::Value& payload,
                                            std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
