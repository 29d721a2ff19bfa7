// What a deployment check saw of one requested software component, and the
// release hand-off's list entry of a Unity Editor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiv::orchestrator {

enum class ComponentPresence : std::uint8_t { Verified, Missing, Unsuitable, DetectionFailed };

struct DeploymentObservation {
  std::string component;
  ComponentPresence presence = ComponentPresence::DetectionFailed;
  std::optional<std::string> location;
  std::optional<std::string> version;

  bool operator==(const DeploymentObservation&) const = default;
};

// One Editor the release hand-off may open. `candidate` is set on entries
// listed from the host's editor setting and clear on an Editor that the
// Editor locator identified.
struct ReleaseHandoffEditor {
  std::string executable_path;
  std::string version;
  bool candidate = false;

  bool operator==(const ReleaseHandoffEditor&) const = default;
};

}  // namespace kiv::orchestrator
