// The product name of a copied Unity project: every "productName:" line of
// its ProjectSettings/ProjectSettings.asset gets the new project's name. The
// file is edited line by line and never parsed as YAML.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/task_records.hpp"

namespace kiv::project_manager {

// The settings text with every "productName:" line replaced (keeping its
// leading white space) by "productName: " and the quoted name; line ends
// become single line feeds. None when no line matched.
std::optional<std::string> replace_product_name_lines(std::string_view text, std::string_view product_name);

// Rewrites the file at `settings_path`. A file that is missing, unreadable
// or not UTF-8 is left alone (success), as is one without a productName
// line. The new text replaces the file atomically, so a failed write leaves
// the old file whole. A failed write is "kiv.vpm.template_missing" with the
// system's error text as parameter "reason".
Result<void, orchestrator::AppErrorV1> rewrite_project_product_name(const std::filesystem::path& settings_path,
                                                                    std::string_view product_name);

}  // namespace kiv::project_manager
