// The editor verifier the host uses when its start-up configuration names
// none: the Unity Editor verification with this system's file-version
// reader, its answer passed on unchanged.
#pragma once

#include <memory>

#include "provider-host/unity_license/editor_verifier.hpp"

namespace kiv::provider_host {

std::shared_ptr<const EditorVerifier> make_system_editor_verifier();

}  // namespace kiv::provider_host
