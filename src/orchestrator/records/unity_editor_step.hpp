// Picking the Unity Editor step out of a deployment plan's ordered steps.
#pragma once

#include <string_view>
#include <vector>

#include "orchestrator/records/deployment_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kUnityEditorComponent = "unity_editor";

using DeploymentStepCursor = std::vector<DeploymentStep>::const_iterator;

// The next step from `cursor` whose component is exactly "unity_editor"
// (no case folding, no trimming); the cursor moves past it, or to `end`
// when there is none.
const DeploymentStep* find_next_unity_editor_entry(DeploymentStepCursor& cursor, DeploymentStepCursor end);

}  // namespace kiv::orchestrator
