// Paths as UTF-8 text on Windows: the UTF-16 of the wide calls, converted by
// the file layer's pair.
#include "common/path_text.hpp"

#include "common/unicode.hpp"
#include "common/windows/os_path.hpp"
#include "common/winpath.hpp"

namespace kiv::common {
namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) { return fs::path(windows::wide_from_utf8(text)); }

std::string path_to_utf8(const fs::path& path) { return windows::utf8_from_wide(path.native()); }

std::string path_to_utf8_lossy(const fs::path& path) { return path_to_utf8(path); }

bool native_paths_are_windows() noexcept { return true; }

bool is_absolute_path_text(std::string_view text) { return winpath::is_absolute(text); }

std::string generic_path_to_utf8(const fs::path& path) { return windows::utf8_from_wide(path.generic_wstring()); }

bool path_is_valid_utf8(const fs::path& path) {
  const std::wstring& wide = path.native();
  return is_valid_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace kiv::common
