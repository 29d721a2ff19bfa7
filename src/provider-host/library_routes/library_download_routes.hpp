// The "library." methods of download batches: "library.beginDownload" and
// "library.observeDownload" (commands) and "library.downloadStatus" (a
// query). Each answers the batch status value in the success envelope, or
// "kiv.library." and the short code with the message key
// "errors.library.downloadFailed" (category "internal" for "store_failed",
// "validation" otherwise). Without the library download service they answer
// the family's "unavailable" error.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/json.hpp"

namespace kiv::provider_host {

struct HostState;

bool is_library_download_method(std::string_view method);

// The response envelope of one download batch request (`payload` is the
// whole request payload).
json::Value handle_library_download_request(HostState& state, std::string_view method, const json::Value& payload,
                                   std::string_view request_id, std::string_view correlation_id);

}  // namespace kiv::provider_host
