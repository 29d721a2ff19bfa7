// The running programs' names on Windows: the process snapshot is not read
// yet, so the list cannot be taken.
#include "platform/process_names.hpp"

namespace kiv::platform {

std::optional<std::vector<std::string>> list_running_process_names() { return std::nullopt; }

}  // namespace kiv::platform
