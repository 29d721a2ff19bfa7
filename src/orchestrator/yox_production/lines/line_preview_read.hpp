// Reading one preview image a line reports, for the front end to show.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

class ProductionService;

// The PNG bytes of the preview `preview_path` of the line `run_id`. The
// path must be one the line reports (preview_unknown "This run reports
// another set of previews. Read the run again."). The work project's file
// is read when it passes `check_bridge_preview_file` (a failed read:
// preview_missing with the system's text); otherwise, for a path of the
// preview form only, the line's stored still of that preview, and when there
// is none the check's error. The
// bytes must be 8 to 655360 bytes beginning with the PNG signature
// (preview_invalid "The preview file is not a bounded PNG image."). Reads
// only.
Result<std::string, AppErrorV1> read_line_preview_image(const ProductionService& service, std::string_view run_id,
                                                        std::string_view preview_path);

}  // namespace kiv::orchestrator
