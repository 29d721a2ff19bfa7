/*
 * Returns the bytes of one preview after passing the requested path through a series of gates. The
 * path must match one the line reports; then the work project's file is tried, and the stored
 * still serves as fallback when that file fails its check. Both sources meet at the same PNG test.
 */
#include "orchestrator/yox_production/lines/line_preview_read.hpp"

#include <algorithm>

#include "common/fs_safe.hpp"
#include "common/path_text.hpp"
#include "orchestrator/yox_production/lines/line_previews.hpp"
#include "orchestrator/yox_production/lines/run_store.hpp"
#include "orchestrator/yox_production/production_error.hpp"
#include "orchestrator/yox_production/production_service.hpp"
#include "orchestrator/yox_production/recipes/recipe_stills.hpp"

namespace kiv::orchestrator {

Result<std::string, AppErrorV1> read_line_preview_image(const ProductionService& service, std::string_view run_id,
                                                        std::string_view preview_path) {
  KIV_TRY(ProductionRun line, read_production_run(service, run_id));
  const std::vector<std::string> reported = read_line_facts_previews(line);
  if (std::find(reported.begin(), reported.end(), preview_path) == reported.end()) {
    return Err(new_yox_production_error("preview_unknown",
                                        "This run reports another set of previews. Read the run again."));
  }
  std::string bytes;
  auto checked = check_bridge_preview_file(common::path_from_utf8(line.project_root), preview_path);
  if (checked) {
    auto read = common::read_file_bounded(*checked, kMaxPreviewFileBytes);
    // Once the check has passed, a failed read ends the call; the still is not tried.
    if (!read) return Err(yox_production_error_from_io_error("preview_missing", read.error()));
    bytes = std::move(read).value();
  } else {
    // A still exists only for a path of the preview form; any other text
    // would name a file outside the line's stills.
    if (!is_valid_preview_path(preview_path)) return Err(std::move(checked).error());
    auto still = common::read_file_bounded(build_still_image_path(service.data_folder(), run_id, preview_path),
                                           kMaxPreviewFileBytes);
    // The still's own read error is dropped, so the caller learns why the project's file was
    // refused.
    if (!still) return Err(std::move(checked).error());
    bytes = std::move(still).value();
  }
  // The file check looks at kind and size but not content: a file of 5 bytes passes there and
  // fails here.
  if (!is_bounded_png_image(bytes)) {
    return Err(new_yox_production_error("preview_invalid", "The preview file is not a bounded PNG image."));
  }
  return bytes;
}

}  // namespace kiv::orchestrator
