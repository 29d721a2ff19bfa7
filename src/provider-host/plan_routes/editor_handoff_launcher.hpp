// The release hand-off's Editor launcher: starts the chosen Unity Editor on
// the managed project as a program of its own (it stays open for the user
// after this process ends) with the bridge's handshake method, and waits for
// the handshake: the file named after "-kivResult", in the project's
// ".kiv/bridge", that the bridge writes once the project is loaded. It
// refuses at once while an Editor holds the project, and first rewrites the
// core bridge files that differ from the embedded package.
#pragma once

#include <chrono>
#include <memory>

#include "project-manager/tool_sessions/tool_handoff.hpp"
#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"

namespace kiv::platform {
class EditorLockProbe;
}

namespace kiv::provider_host {

inline constexpr std::chrono::seconds kDefaultHandoffHandshakeLimit{120};

// `spawn` starts the Editor (tests record it); `limit` bounds the wait for
// the handshake; `lock_probe` tells whether an Editor holds the project
// (none: the system's).
std::shared_ptr<ReleaseHandoffLauncher> make_editor_handoff_launcher(
    std::chrono::milliseconds limit = kDefaultHandoffHandshakeLimit,
    project_manager::ToolSpawn spawn = project_manager::spawn_detached_tool,
    std::shared_ptr<const platform::EditorLockProbe> lock_probe = nullptr);

}  // namespace kiv::provider_host
