// Pure rules for the commands the process runner starts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/winpath.hpp"

namespace kiv::orchestrator {

// The Windows command line of a program and its arguments, and the quoting
// of one argument (common/winpath).
using winpath::build_command_line;
using winpath::quote_command_line_argument;

// Whether `text` holds a double quote or a control character (U+0000 to
// U+001F, U+007F to U+009F). `text` is UTF-8.
bool has_quote_or_control(std::string_view text);

// An NSIS installation folder: at least 3 characters, a drive letter, ':'
// and '\' or '/', then no double quote or control character.
bool is_valid_nsis_install_dir(std::string_view text);

// The NSIS folder argument for `dir`: "/D=" and the folder, never quoted.
std::string nsis_install_dir_argument(std::string_view dir);

// The child's environment: `inherited` (NAME=value entries) without the
// names in `removed` and the names in `set`, then the entries of `set`.
// Names compare without regard to ASCII letter case, as on Windows.
std::vector<std::string> build_child_environment(
    const std::vector<std::string>& inherited, const std::vector<std::string>& removed,
    const std::vector<std::pair<std::string, std::string>>& set);

}  // namespace kiv::orchestrator
