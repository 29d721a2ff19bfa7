// 64-bit FNV-1a, written as 16 lower-case hex digits. Names repository
// cache files and makes the change-set digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::project_manager {

std::uint64_t fnv1a64(std::string_view bytes);
std::string format_fnv1a64_hex(std::string_view bytes);

}  // namespace kiv::project_manager
