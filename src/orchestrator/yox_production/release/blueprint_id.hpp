// The form of a VRChat avatar id the SDK reports after an upload.
#pragma once

#include <string_view>

namespace kiv::orchestrator {

// "avtr_" then five hyphen-separated groups of 8, 4, 4, 4 and 12 hexadecimal
// digits (either case): 41 characters in all.
bool is_avatar_blueprint_id(std::string_view text);

// The same test under the name the upload steps use.
inline bool is_vrchat_avatar_id(std::string_view text) { return is_avatar_blueprint_id(text); }

}  // namespace kiv::orchestrator
