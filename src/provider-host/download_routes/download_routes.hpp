// The "download." methods. The front end performs marketplace downloads in
// its browser and reports each step as a download event:
// "download.ingest" records the events in the download histories of the
// library database and mirrors each attempt on its transfer task;
// "download.retry" decides from a download's history whether it may be
// attempted again and asks the front end to resume or restart it with a
// download-intent event. Problems with single events never fail an ingest:
// they become its "rejected" entries.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"
#include "provider-host/host/host_tasks.hpp"
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct DownloadIntentService;

// What the family's handlers are given: the browser downloads, and the
// host's tasks, whose transfer tasks mirror the download events.
struct DownloadRouteServices {
  HostTasks tasks;
  DownloadIntentService& downloads;
};
using DownloadMethodRow = MethodRow<const DownloadRouteServices, json::Value>;
std::span<const DownloadMethodRow> download_method_table();

// Without the host's download service every name answers
// "kiv.download.unavailable".
json::Value handle_download_request(const HostTasks& tasks, DownloadIntentService* downloads, std::string_view method,
                                    const json::Value& payload, std::string_view request_id,
                                    std::string_view correlation_id);

}  // namespace kiv::provider_host
