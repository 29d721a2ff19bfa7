#include "orchestrator/records/release_handoff_editor.hpp"

namespace kiv::orchestrator {

std::vector<const ReleaseHandoffEditor*> select_candidate_editor_entries(const std::vector<ReleaseHandoffEditor>& entries) {
  std::vector<const ReleaseHandoffEditor*> out;
  for (const ReleaseHandoffEditor& entry : entries) {
    if (entry.candidate) out.push_back(&entry);
  }
  return out;
}

}  // namespace kiv::orchestrator
