// The process entry: mode selection, the failure line and the exit code.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace kiv::provider_host {

inline constexpr std::string_view kFailurePrefix = "KIV host provider failed: ";
// Names a legacy combined task database to import once at start-up.
inline constexpr const char* kLegacyTaskDatabaseVariable = "KIV_LEGACY_TASK_DB";
inline constexpr std::string_view kNoStdinLine = "KIV provider: no stdin handle available\n";

// Runs the mode that `args` (program name first) selects on the standard
// streams. Every failure writes one line, the prefix and the failure's
// text, to standard error. Returns the exit code: 0 on success, else 1.
int run_process_entry(const std::vector<std::string>& args);

// The serving mode: checks the database argument, joins the kill-on-close
// job, checks standard input, then runs the host. The job is ended after the
// failure line, as the process ends.
int run_serving_mode(const std::vector<std::string>& args);

// Writes the failure line for `text` to standard error and returns 1.
int report_entry_failure(std::string_view text);

}  // namespace kiv::provider_host
