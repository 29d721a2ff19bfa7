// The Unity asset paths the production analyses accept for the textures and
// materials they read or change: "Assets/" and then "/"-separated segments,
// 7 to 4096 bytes, none of < > * : ? \ | " nor a control character, no
// segment empty, "." or "..", or ending with "." or a space.
#pragma once

#include <string_view>

namespace kiv::orchestrator {

bool is_valid_analysis_asset_path(std::string_view path);

// The rule above, and not a ".meta" file (any case).
bool is_valid_texture_asset_path(std::string_view path);

// The rule above, ending ".mat" in any case.
bool is_valid_material_asset_path(std::string_view path);

}  // namespace kiv::orchestrator
