// The running programs' names on Windows: the executable file names of one
// tool-help process snapshot (process_table_windows.cpp).
#include "platform/process_names.hpp"
#include "platform/process_table.hpp"

namespace kiv::platform {

std::optional<std::vector<std::string>> list_running_process_names() {
  auto entries = system_process_table()->snapshot();
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (auto& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace kiv::platform
