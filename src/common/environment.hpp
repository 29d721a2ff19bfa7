// The process's environment variables as UTF-8 text (on Windows read wide
// and converted, never through the narrow code page).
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

#ifdef _WIN32
// The arguments of wmain as UTF-8 (the narrow argv of Windows is in the ANSI
// code page and loses what it cannot hold).
std::vector<std::string> arguments_from_wide(int argc, wchar_t** argv);
#endif

}  // namespace kiv::common
