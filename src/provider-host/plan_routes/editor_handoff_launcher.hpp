// The release hand-off's Editor launcher: starts the chosen Unity Editor on
// the managed project as a program of its own (it stays open for the user
// after this process ends) and waits for its handshake: the Editor bridge
// writes the file named after "-kivResult" once the project is loaded.
#pragma once

#include <chrono>
#include <memory>

#include "project-manager/tool_sessions/tool_handoff.hpp"
#include "provider-host/packages_routes/inspection_handoff_bodies.hpp"

namespace kiv::provider_host {

inline constexpr std::chrono::seconds kDefaultHandoffHandshakeLimit{120};

// `spawn` starts the Editor (tests record it); `limit` bounds the wait for
// the handshake.
std::shared_ptr<ReleaseHandoffLauncher> make_editor_handoff_launcher(
    std::chrono::milliseconds limit = kDefaultHandoffHandshakeLimit,
    project_manager::ToolSpawn spawn = project_manager::spawn_detached_tool);

}  // namespace kiv::provider_host
