// "downloads.listCompleted": the downloads whose transfer finished, from the
// download histories of the library database, for example to offer them for
// adoption into the warehouse. The method takes no parameters.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct AcquisitionService;

// The family's method over the acquisition services with their library.
using DownloadsMethodRow = MethodRow<const AcquisitionService, json::Value>;
std::span<const DownloadsMethodRow> downloads_method_table();

json::Value handle_downloads_request(const AcquisitionService* service, std::string_view method,
                                     const json::Value& payload, std::string_view request_id,
                                     std::string_view correlation_id);

}  // namespace kiv::provider_host
