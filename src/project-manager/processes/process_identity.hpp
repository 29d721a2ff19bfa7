// Telling processes and executables apart.
//
// A process id alone is never trusted, since the system reuses ids: two
// identities denote the same process only when their ids, creation times and
// image paths agree. Executables found on disk are matched against running
// processes by a looser comparison of normalised path texts, which ignores
// the "\\?\" prefix, the kind of separator and letter case.
#pragma once

#include <string>
#include <string_view>

#include "orchestrator/environment/environment_defaults.hpp"
#include "platform/process_table.hpp"

namespace kiv::project_manager {

using platform::ProcessIdentity;

// Whether two image paths name the same file component by component: letter
// case counts; repeated and trailing separators do not. Windows paths take
// both '\' and '/' as separators (and ignore the case of a drive letter);
// POSIX paths take only '/'.
bool same_image_path(std::string_view a, std::string_view b,
                     orchestrator::PathStyle style = orchestrator::native_path_style());

// Same id, same creation time and same image path (above).
bool same_process(const ProcessIdentity& a, const ProcessIdentity& b,
                  orchestrator::PathStyle style = orchestrator::native_path_style());

// The comparison form of an executable path: invalid UTF-8 replaced, every
// leading "\\?\" removed, '/' turned into '\', and the text lower-cased by
// the full Unicode rules.
std::string normalize_process_path(std::string_view path);

// Whether two paths are the same executable: equal normalised forms.
bool same_normalized_path(std::string_view a, std::string_view b);

// The full Unicode lower-case form of a text (invalid UTF-8 replaced).
std::string lower_case_text(std::string_view text);

}  // namespace kiv::project_manager
