// The release hand-off over the plan service: "release.openForHandoff" and
// "release.openForInspection" open the managed project of a finished plan
// build in a Unity Editor. The preparation reads the build record, applies
// the state rule (hand-off only) and picks the Editor; the task asks the
// plan service's launcher to open it and records the hand-off document.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "orchestrator/records/release_handoff_editor.hpp"
#include "provider-host/host/host_services.hpp"

namespace kiv::orchestrator {
class Clock;
}

namespace kiv::provider_host {

struct PlanService;
class EditorVerifier;

enum class HandoffRecordState { Allowed, Blocked, Unrecognised };
// "succeeded"/"succeeded_with_warnings" allowed; "failed", "cancelled",
// "recovered", "rolled_back" blocked; anything else unrecognised.
HandoffRecordState classify_record_state_for_handoff(const json::Value& record);

// The member's text when it is a non-empty string.
std::optional<std::string> read_record_project_id(const json::Value& record);
std::optional<std::string> read_record_unity_editor_version(const json::Value& record);

// The first confirmed entry whatever its version; else the first awaiting
// entry whose trimmed version equals the trimmed wanted version; none when
// nothing fits.
const orchestrator::ReleaseHandoffEditor* choose_release_handoff_editor(
    const std::vector<orchestrator::ReleaseHandoffEditor>& editors, std::string_view wanted_version);

std::shared_ptr<ReleaseHandoff> make_plan_release_handoff(std::shared_ptr<const PlanService> plans,
                                                          std::shared_ptr<const EditorVerifier> verifier,
                                                          std::shared_ptr<const orchestrator::Clock> clock);

}  // namespace kiv::provider_host
