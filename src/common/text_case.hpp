// Unicode lower-casing of UTF-8 text (simple case mapping of each code
// point, as the C library's UTF-8 locale tables give it).
#pragma once

#include <string>
#include <string_view>

namespace kiv::common {

// Lower-cases every code point that has a lower-case mapping; invalid UTF-8
// bytes are copied unchanged.
std::string to_lower(std::string_view text);

}  // namespace kiv::common
