// The Unity Editors a release hand-off may open, from the plan service's
// production editor state: the confirmed production editor, located again
// through the editor verification, or a detected editor that still awaits
// its first-use confirmation (which only opens a build of its own version).
#pragma once

#include <vector>

#include "common/result.hpp"
#include "orchestrator/records/release_handoff_editor.hpp"
#include "provider-host/unity_license/editor_verifier.hpp"

namespace kiv::provider_host {

struct PlanService;

// No plan service, or no usable editor: the empty list. A confirmed editor
// gives one entry with the located path and version (candidate clear), or
// the verification's failure; an awaiting editor gives one entry with the
// detected path, version and flag (candidate set).
Result<std::vector<orchestrator::ReleaseHandoffEditor>, EditorVerifyFailure> list_release_handoff_editors(
    const PlanService* plans, const EditorVerifier* verifier);

}  // namespace kiv::provider_host
