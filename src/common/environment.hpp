// The process's environment variables as UTF-8 text (on Windows read wide
// and converted, never through the narrow code page): common/posix and
// common/windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::common {

// The variable's value (the empty text for a variable set empty), or nothing
// when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

// Every variable as "NAME=value", in the system's order.
std::vector<std::string> environment_entries();

}  // namespace kiv::common
