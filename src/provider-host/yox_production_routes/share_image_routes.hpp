// The share-image methods of the production family:
// "yox.production.exportShareImage" (command) renders a share image of a
// line from its baked turntable (one PNG frame or an animated GIF) and
// stores it in the share-image folder; "yox.production.readShareImage"
// (query) reads the share code out of a picture the front end placed in
// that folder and stores a 480 x 480 PNG preview of it. Both run to the end
// on the calling thread (in the serving process a production worker, not
// the frame loop) and answer the stored file's name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"
#include "provider-host/yox_production_routes/production_routes_state.hpp"

namespace kiv::orchestrator {
class ProductionService;
}

namespace kiv::provider_host {

inline constexpr std::string_view kExportShareImageMethod = "yox.production.exportShareImage";
inline constexpr std::string_view kReadShareImageMethod = "yox.production.readShareImage";

// The PNG bytes of one frame (0 to 59) of a line's baked turntable, or the
// turntable's own error.
using ShareTurntableFrameReader = std::function<Result<std::string, orchestrator::AppErrorV1>(
    const orchestrator::ProductionService& service, std::string_view run_id, int index)>;

// The answer of one of the two methods, or none for any other method.
std::optional<ProductionRouteOutcome> handle_yox_share_image_request(const YoxProductionRoutes& routes,
                                                                     const ShareTurntableFrameReader& frames,
                                                                     std::string_view method,
                                                                     const json::Value& payload);

// The frame reader of the serving process: the line's baked turntable.
ShareTurntableFrameReader share_turntable_frame_reader();

// The two methods as a sibling route of the production router, reading
// turntable frames through `frames`.
SiblingProductionRoute make_share_image_route(ShareTurntableFrameReader frames);

}  // namespace kiv::provider_host
