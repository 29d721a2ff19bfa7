// The checks a `DeploymentIntent` must pass before anything plans, observes
// or installs for it: how many purposes and tools it names, no repeats,
// reinstall tools among the tools, and an editor location that is a plain
// absolute drive path Windows can create.
#pragma once

#include <string_view>

#include "common/result.hpp"
#include "orchestrator/records/deployment_records.hpp"

namespace kiv::orchestrator {

inline constexpr std::string_view kDeploymentInvalidIntentCode = "kiv.deployment.invalid_intent";
inline constexpr std::string_view kDeploymentInvalidLocationCode = "kiv.deployment.invalid_location";

// Nothing when the intent is valid, else the code of the first rule it
// breaks, in this order: more than 4 purposes; neither purposes nor tools;
// more than 4 tools or reinstall tools; a tool or reinstall tool twice; a
// reinstall tool not among the tools; a purpose twice (all
// "kiv.deployment.invalid_intent"); then the editor root: 4 to 240 bytes, a
// drive letter, ':' and '\' or '/', no forbidden character, no further ':'
// and no reserved component after the drive prefix
// ("kiv.deployment.invalid_location"). The intent is never changed.
Result<void, std::string_view> validate_deployment_intent(const DeploymentIntent& intent);

// A code point below U+0020 or from U+007F to U+009F, or one of " * < > ? |.
bool has_forbidden_path_character(std::string_view text);

// Splits at every '\' and '/' (empty pieces count, a trailing one too); a
// piece is reserved when the Windows name rule refuses it
// (winpath::portable_file_name_fault): empty, "." or "..", ending in a space
// or '.', holding a reserved or control character, or a device name.
bool has_reserved_path_component(std::string_view text);

// 1 to 100 bytes, each an ASCII letter, digit, '_' or '-'.
bool is_plain_identifier(std::string_view text);

}  // namespace kiv::orchestrator
