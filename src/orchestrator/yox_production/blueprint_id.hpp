// The form of a VRChat avatar id the SDK reports after an upload.
#pragma once

#include <string_view>

namespace kiv::orchestrator {

// "avtr_" then five hyphen-separated groups of 8, 4, 4, 4 and 12 hexadecimal
// digits (either case): 41 characters in all.
bool is_avatar_blueprint_id(std::string_view text);

}  // namespace kiv::orchestrator
