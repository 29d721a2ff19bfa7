// How a tool session matches a running process with the tool's executable.
// This comparison is deliberately looser than process identity and simpler
// than the play sessions' path normalisation: only ASCII letters fold.
#pragma once

#include <string>
#include <string_view>

namespace kiv::project_manager {

// Invalid UTF-8 replaced, one leading "\\?\" removed, '/' turned into '\',
// then trailing '\' removed while more than three characters remain (so a
// drive root such as "C:\" keeps its separator).
std::string normalize_tool_path(std::string_view path);

// Equal normalised texts under ASCII case folding (A-Z equal a-z, every
// other byte compared exactly).
bool same_tool_path(std::string_view a, std::string_view b);

}  // namespace kiv::project_manager
