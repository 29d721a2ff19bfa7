// Checks of what the editor bridge reports before a line stores it: the two
// preview errors and the metrics objects of the optimizer report.
#pragma once

#include <string_view>
#include <system_error>

#include "common/json.hpp"
#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::orchestrator {

// preview_invalid naming a preview path outside the preview folder.
AppErrorV1 new_preview_outside_folder_error(std::string_view path);

// preview_missing "<path>: <error text>".
AppErrorV1 new_preview_missing_error(std::string_view path, const std::error_code& error);

// Checks one "before" or "after" metrics object of the optimizer report;
// `metrics` is null when the member is missing. `measured` is true only for a
// report in state "measured". Failures are receipt_invalid.
Result<void, AppErrorV1> parse_optimizer_report(const json::Value* metrics, bool measured);

}  // namespace kiv::orchestrator
