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
#include "provider-host/host/method_table.hpp"

namespace kiv::provider_host {

struct LibraryRouteServices;

json::Value handle_library_download_request(const LibraryRouteServices& services, MethodKind kind,
                                            const MethodCall& call);

}  // namespace kiv::provider_host
