#include "orchestrator/records/unity_editor_step.hpp"

namespace kiv::orchestrator {

const DeploymentStep* find_next_unity_editor_entry(DeploymentStepCursor& cursor, DeploymentStepCursor end) {
  while (cursor != end) {
    const DeploymentStep& step = *cursor++;
    if (step.component == kUnityEditorComponent) return &step;
  }
  return nullptr;
}

}  // namespace kiv::orchestrator
