// The Unity Editors a release hand-off may open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv::orchestrator {

// One Editor the release hand-off may open. `candidate` is set on entries
// listed from the host's editor setting and clear on an Editor that the
// Editor locator identified.
struct ReleaseHandoffEditor {
  std::string executable_path;
  std::string version;
  bool candidate = false;
  // A flag of the entry, carried unchanged to the Editor launcher.
  std::uint8_t flag = 0;

  bool operator==(const ReleaseHandoffEditor&) const = default;
};

// The entries whose candidate mark is set, in order.
std::vector<const ReleaseHandoffEditor*> select_candidate_editor_entries(const std::vector<ReleaseHandoffEditor>& entries);

}  // namespace kiv::orchestrator
