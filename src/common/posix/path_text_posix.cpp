// Paths as UTF-8 text on POSIX: a path is its bytes.
#include "common/path_text.hpp"

#include "common/unicode.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

// The bytes are copied unchecked, so text that is not valid UTF-8 still gives a path.
fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

// Hands back the raw bytes, which need not be UTF-8; `path_is_valid_utf8` tells.
std::string path_to_utf8(const fs::path& path) { return path.native(); }

std::string path_to_utf8_lossy(const fs::path& path) { return to_utf8_lossy(path.native()); }

bool native_paths_are_windows() noexcept { return false; }

// Empty text counts as relative.
bool is_absolute_path_text(std::string_view text) { return text.starts_with('/'); }

std::string generic_path_to_utf8(const fs::path& path) { return path.generic_string(); }

bool path_is_valid_utf8(const fs::path& path) { return is_valid_utf8(path.native()); }

}  // namespace kiv::common
