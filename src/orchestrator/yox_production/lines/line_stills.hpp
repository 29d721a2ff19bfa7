// A line's stills: the system's own copies of the preview images the editor
// renders into the line's work project, kept in "stills/<runId>" of the
// production data folder under the preview path with every "/" turned into
// "_" (`build_still_image_path`), so the front end can still show them after
// the work project changed, was restored or was deleted. The folder belongs
// to the line and holds nothing else.
#pragma once

#include "orchestrator/yox_production/lines/production_run.hpp"

namespace kiv::orchestrator {

class ProductionService;

// Brings the line's stills in step with the previews its latest facts
// report, after a production task of the line succeeded. Without reported
// previews nothing changes. Otherwise each reported preview (of the preview
// path form) without a still gets one copied from the work project, when
// `check_bridge_preview_file` accepts the file, through a ".pending" file
// renamed into place; an existing still is kept as it is, also when the
// preview changed. Every other entry of the folder is deleted. Best effort:
// never fails, never changes the line; what could not be copied is copied
// by a later successful task.
void sync_line_stills(const ProductionService& service, const ProductionRun& line);

}  // namespace kiv::orchestrator
